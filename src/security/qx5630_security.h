#pragma once
// QX5630 OTP writes, the root-key-hash check, the AES-key lock and the QXAESRDM
// (AES read-protected) mode, and the command-line eFuse/OTP specifications.
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

class Download;
struct DownloadSettings;
struct FileEntry;

constexpr uint32_t kQx5630EfuseCtrl = 0x44880010;
constexpr int kQx5630EfuseEnableBit = 31;
constexpr uint32_t kAesKeyFirstWord = 0x4B100460;
constexpr int kAesKeyWords = 8;
constexpr uint32_t kRotpkFirstWord = 0x4B100528;
constexpr uint32_t kRotpkLastWord = 0x4B100564;
constexpr int kAesKeyEnableByte = 3;
constexpr uint8_t kAesKeyEnableBit = 0x20;
constexpr int kReadProtectByte = 0;
constexpr uint8_t kReadProtectBits = 0x49;

// The RDM record at flash 0x44: magic "QXAESRDM", then the protected region.
constexpr uint32_t kRdmRecordAddress = 0x44;
constexpr int kRdmRecordLength = 16;
// The part of the protected region that stays writable: 0x1000..0x2FFF.
constexpr uint32_t kRdmOpenStart = 0x1000;
constexpr uint32_t kRdmOpenEnd = 0x3000;

// Writes length/4 OTP words from `address` (data most significant byte first, or least
// significant first with the settings' big_endian); words already programmed are left.
bool OtpWrite(Download& d, uint32_t address, const uint8_t* data, uint32_t length,
              const DownloadSettings& settings);
// True when every one of the length/4 words from `address` is an OTP word.
bool otp_words_exist(uint32_t address, uint32_t length);
// 1 when a root-key-hash word holds data, 0 when none does, negative when the OTP could
// not be powered.
int OtpRotpkCheck(Download& d, const DownloadSettings& settings);
// Locks the eight AES-key OTP words (permission "na").
bool SetAesKeyPermissionNa(Download& d);
// Chip identification: decides the QXAESRDM mode from eFuse and flash and hands images in
// the protected region to the BL2 upgrade. 1, or 0 when the run must stop.
int CheckRdmMode(Download& d);
// In QXAESRDM mode only images wholly inside 0x1000..0x2FFF or at or above the protected
// end reach the flash.
bool rdm_allows_image(const Download& d, uint32_t start, uint32_t length);

// The read run's look at eFuse bytes 0-3 after a fast-eFuse read; false when they could not
// be read (logged).
bool ReadEfuseAfterFastOp(Download& d);

// The command-line specifications, checked whole before anything is written.
struct EfuseBitRequest {
    int index = 0;
    int bit = 0;
};
struct OtpWriteRequest {
    uint32_t address = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data;
};
constexpr uint32_t kOtpRequestMaxLength = 4096;
// "INDEX-BIT,..." (hexadecimal; index 0..0x3F, bit 0..7).
bool parse_efuse_requests(const std::string& text, std::vector<EfuseBitRequest>& requests);
// "DATA@ADDRESS-LENGTH,..." (hexadecimal; 1..4096 bytes, data at least that long, every
// word in an OTP area).
bool parse_otp_requests(const std::string& text, std::vector<OtpWriteRequest>& requests);

}  // namespace qx

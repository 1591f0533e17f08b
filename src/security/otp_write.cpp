// QX5630 OTP words from the command line and from OTP images, and the root-key-hash check.
// The OTP is powered only around each operation, and powered down again on every path.
#include <cstddef>

#include "app/log.h"
#include "controller/download.h"
#include "platform/clock.h"
#include "security/otp.h"
#include "security/provisioning.h"
#include "security/qx5630_security.h"

namespace qx {

namespace {

constexpr uint32_t kWordPauseMs = 50;
constexpr int kProvisioningOk = 1;
constexpr int kProvisioningFailed = 0;

uint32_t assemble_word(const uint8_t* bytes, bool first_byte_least_significant) {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        const int shift = first_byte_least_significant ? 8 * i : 8 * (3 - i);
        word |= uint32_t{bytes[i]} << shift;
    }
    return word;
}

// One word: a blank word is written and checked, a programmed one is left alone.
bool write_word(Download& d, uint32_t address, uint32_t word) {
    if (!check_otp_permission(d, "OTP write", address, "wr", true)) {
        d.log(kLogWarning, "name : OTP write, check_otp_permission fail!\n");
        return false;
    }
    d.log(kLogInfo, "=============== otp_addr : 0x%08x , reg_v : 0x%08x\n", address, word);
    uint32_t current = 0;
    if (d.ReadRegister(address, current) != 1) return false;
    d.log(kLogInfo, "====== current sta : 0x%08x\n", current);
    if (current == 0) {
        uint32_t read_back = 0;
        if (d.WriteRegister(address, word) != 1 || d.ReadRegister(address, read_back) != 1 ||
            read_back != word) {
            d.log(kLogWarning, "name: OTP write , Write data is different with Read!\n");
            return false;
        }
    } else if (current != word) {
        d.log(kLogWarning,
              "name: OTP write , Write data is different with Read! raw data : 0x%08x , "
              "reg_v : 0x%08x \n",
              current, word);
    }
    platform::sleep_ms(kWordPauseMs);
    return true;
}

// 1 when a hash word holds data, 0 otherwise (or when a word cannot be read).
int scan_rotpk_words(Download& d) {
    int result = 0;
    for (uint32_t address = kRotpkFirstWord; address <= kRotpkLastWord; address += 4) {
        if (!check_otp_permission(d, "OTP read", address, "ro", false)) {
            d.log(kLogWarning, "name : OTP read, check_otp_permission fail!\n");
            return 0;
        }
        d.log(kLogInfo, "=============== otp_addr : 0x%08x\n", address);
        uint32_t word = 0;
        if (d.ReadRegister(address, word) != 1) return 0;
        d.log(kLogInfo, "====== current sta : 0x%08x\n", word);
        if (word != 0) {
            d.log(kLogInfo, "name: OTP read , OTP address: 0x%08x, raw data : 0x%08x\n", address,
                  word);
            result = 1;
        }
        platform::sleep_ms(kWordPauseMs);
    }
    return result;
}

}  // namespace

bool otp_words_exist(uint32_t address, uint32_t length) {
    if (address % 4 != 0) return false;
    for (uint32_t i = 0; i < length / 4; ++i) {
        uint32_t reg = 0;
        int nibble = 0;
        if (!otp_permission_location(address + 4 * i, reg, nibble)) return false;
    }
    return true;
}

bool OtpWrite(Download& d, uint32_t address, const uint8_t* data, uint32_t length,
              const DownloadSettings& settings) {
    // A failed power-on touches no OTP word (and leaves nothing powered that it raised).
    if (otp_power_on(d, kQx5630OtpRegisters) != 1) {
        otp_power_off(d, kQx5630OtpRegisters);
        return false;
    }
    bool ok = true;
    for (uint32_t i = 0; ok && i < length / 4; ++i)
        ok = write_word(d, address + 4 * i, assemble_word(data + 4 * i, settings.big_endian));
    // Powered down by setting the power-down bit, on failure as well.
    const bool off = otp_power_off(d, kQx5630OtpRegisters) == 1;
    return ok && off;
}

int OtpRotpkCheck(Download& d, const DownloadSettings&) {
    const int on = otp_power_on(d, kQx5630OtpRegisters);
    if (on != 1) {
        otp_power_off(d, kQx5630OtpRegisters);
        return on;
    }
    const int result = scan_rotpk_words(d);
    const int off = otp_power_off(d, kQx5630OtpRegisters);
    return off == 1 ? result : off;
}

int write_otp_image(Download& d, DownloadSettings& settings, const FileEntry& entry) {
    const std::vector<FileEntry>& list = settings.file_list;
    const auto index = &entry - list.data();
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(list.size()) || index >= kImageSlots)
        return kProvisioningFailed;
    const ImageBuffer& buffer = d.image_buffer(static_cast<int>(index));
    if (!buffer.valid() || entry.file_length > buffer.capacity()) return kProvisioningFailed;
    // An image reaching past the OTP area is refused before its first word is written.
    if (!otp_words_exist(entry.file_startAddr, entry.file_length)) {
        d.log(kLogWarning, "Invalid address  : 0x%08x\n", entry.file_startAddr);
        return kProvisioningFailed;
    }
    return OtpWrite(d, entry.file_startAddr, buffer.data(), entry.file_length, settings)
               ? kProvisioningOk
               : kProvisioningFailed;
}

}  // namespace qx

// The QXAESRDM (AES read-protected) mode of the QX5630: the record at flash 0x44 names the
// protected region; the AES key must be enabled in eFuse for the mode to count.
#include <array>
#include <cstring>

#include "app/log.h"
#include "boot/boot_intf.h"
#include "boot/chip_kind.h"
#include "chips/wifi_5630.h"
#include "controller/download.h"
#include "security/efuse.h"
#include "security/otp.h"
#include "security/provisioning.h"
#include "security/qx5630_security.h"
#include "security/secure_boot.h"

namespace qx {

namespace {

// Used twice: read_rdm_record_retrying makes up to three record reads, and CheckRdmMode makes up
// to three rounds of the AES-enable read followed by the record read.
constexpr int kRecordAttempts = 3;
// Per protected image, UpgradeBl2 is called again while it returns 1. The loop ends at the first 0
// or after ten calls, and any negative status ends the whole hand-over.
constexpr int kBl2UpgradeAttempts = 10;
// Only its eight characters are compared; the array's trailing NUL is not part of the record.
constexpr char kRdmMagic[] = "QXAESRDM";
constexpr std::size_t kRdmMagicLength = 8;
// Status values returned by check_qxaesrdm.
constexpr int kProvisioningOk = 1;
constexpr int kProvisioningFailed = 0;

// Start and end of the protected region, taken from record bytes 8-11 and 12-15. The end is
// compared as an exclusive bound.
struct RdmRecord {
    uint32_t start = 0;
    uint32_t end = 0;
};

// Little-endian: the bytes 00 10 00 00 give 0x00001000.
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// One read of the record: true when it carries the magic.
bool read_rdm_record(Download& d, RdmRecord& record) {
    std::array<uint8_t, kRdmRecordLength> bytes{};
    CBootIntf boot(&d.m_uart);
    // A failed flash read and a missing magic both give false, and callers retry both the same
    // way.
    if (boot.FlashRead(kRdmRecordAddress, bytes.data(), kRdmRecordLength) != kBootOk) return false;
    if (std::memcmp(bytes.data(), kRdmMagic, kRdmMagicLength) != 0) return false;
    // The record is written only after the magic matches, so a failed read leaves the caller's
    // values as they were.
    record.start = le32(bytes.data() + 8);
    record.end = le32(bytes.data() + 12);
    return true;
}

bool read_rdm_record_retrying(Download& d, RdmRecord& record) {
    for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
        if (read_rdm_record(d, record)) return true;
    }
    return false;
}

// 1 set, 0 clear, negative when the byte could not be read.
int aes_key_enabled(Download& d) {
    uint8_t value = 0;
    const int ret = read_efuse_byte(d, kQx5630EfuseCtrl, kAesKeyEnableByte, value);
    // Any status other than 1 from the eFuse read is returned unchanged.
    if (ret != 1) return ret;
    return (value & kAesKeyEnableBit) != 0 ? 1 : 0;
}

bool lock_aes_key_word(Download& d, uint32_t address) {
    uint32_t reg = 0;
    int nibble = 0;
    // otp_permission_location gives the permission register holding this word's 4-bit field and
    // the field's index. A word without one fails here.
    if (!otp_permission_location(address, reg, nibble)) return false;
    uint32_t value = 0;
    if (d.ReadRegister(reg, value) != 1) return false;
    // The no-access value is only ORed into this word's nibble (nibble 3 shifts it left by 12), so
    // the other words' fields keep the values just read.
    return write_otp_permission_word(d, reg, value | (kOtpPermissionNoAccess << (4 * nibble))) == 1;
}

bool in_protected_region(uint32_t start, uint32_t length, uint32_t protect_end) {
    // The sum is taken in 64 bits so an image ending at the top of the address space does not
    // wrap. Example: start 0x1000 with length 0x2000 ends at 0x3000 and stays in the open part, so
    // the result is false. Start 0x2800 with length 0x1000 ends at 0x3800, past 0x2FFF, so the
    // result is true when 0x2800 is below protect_end.
    const uint64_t end = uint64_t{start} + length;
    return start < protect_end && (start < kRdmOpenStart || end > kRdmOpenEnd);
}

// Images the protected region would swallow reach the chip through the BL2 upgrade.
bool hand_protected_images_to_bl2(Download& d, uint32_t protect_end) {
    // Only the first kImageSlots entries are looked at, and each entry's image buffer is fetched
    // by the same index i.
    for (std::size_t i = 0; i < d.m_file_list.size() && i < std::size_t{kImageSlots}; ++i) {
        FileEntry& entry = d.m_file_list[i];
        // Unselected entries, OTP images, and images wholly in the open part or at or above the
        // protected end are left alone.
        if (!entry.selected || entry.otp_image ||
            !in_protected_region(entry.file_startAddr, entry.file_length, protect_end))
            continue;
        d.log(kLogInfo, "bin info : start_addr = 0x%08x", entry.file_startAddr);
        d.log(kLogInfo, "flash info : start_addr = 0x%08x,end_addr = 0x%08x",
              d.m_engine.rdm_protect_start.load(), protect_end);
        d.log(kLogInfo, ">>> SKIP <<< current bin file : %s in flash protect region",
              entry.file_path.c_str());
        const uint8_t* image = d.image_buffer(static_cast<int>(i)).data();
        for (int attempt = 0; attempt < kBl2UpgradeAttempts; ++attempt) {
            const int ret = UpgradeBl2(d, entry, image, entry.file_length, false);
            if (ret < 0) return false;
            if (ret == 0) break;
        }
        // Cleared whether the loop stopped at 0 or ran out of tries; only a negative status leaves
        // the entry selected.
        entry.selected = 0;
    }
    return true;
}

}  // namespace

// With the mode off every image passes. With it on, the stored protected end decides, using the
// same test as the BL2 hand-over.
bool rdm_allows_image(const Download& d, uint32_t start, uint32_t length) {
    if (d.m_engine.qxaesrdm_mode == 0) return true;
    return !in_protected_region(start, length, d.m_engine.rdm_protect_end);
}

// Locks the words from 0x4B100460 to 0x4B10047C in 4-byte steps. It stops at the first failing
// word, and the words locked before it are not undone.
bool SetAesKeyPermissionNa(Download& d) {
    for (int i = 0; i < kAesKeyWords; ++i) {
        const uint32_t address = kAesKeyFirstWord + 4 * static_cast<uint32_t>(i);
        if (!lock_aes_key_word(d, address)) {
            d.log(kLogWarning, "set otp permission fail: 0x%08x\n", address);
            return false;
        }
    }
    return true;
}

int CheckRdmMode(Download& d) {
    // Other chips have no QXAESRDM mode and the run goes on as normal.
    if (d.m_chip_kind != SOC_QX5630) return 1;
    RdmRecord record;
    int enabled = -1;
    bool found = false;
    // The loop stops early once the record is found or the enable bit reads clear (0). A failed
    // eFuse read gives another round, and the record is read only while the bit reads set.
    for (int attempt = 0; attempt < kRecordAttempts && !found && enabled != 0; ++attempt) {
        enabled = aes_key_enabled(d);
        found = enabled == 1 && read_rdm_record(d, record);
    }
    // Neither case is an error: the run goes on with the mode off.
    if (enabled != 1) {
        d.log(kLogInfo, "check aes key not enable in efuse.\n");
        return 1;
    }
    if (!found) return 1;
    d.log(kLogInfo, "current mode is \"QXAESRDM\"");
    // The mode is set before the permission lock. A lock failure therefore returns 0 with the mode
    // already on but no protected range stored.
    d.m_engine.qxaesrdm_mode = 1;
    if (d.m_fast_aeskey_pm) {
        d.log(kLogInfo, "set aeskey otp permission(na).");
        if (!SetAesKeyPermissionNa(d)) {
            d.log(kLogWarning, "set aeskey otp permission(na) fail.");
            return 0;
        }
        d.log(kLogInfo, "set aeskey otp permission(na) OK, cannot read aeskey anymore");
    }
    d.m_engine.rdm_protect_start = record.start;
    d.m_engine.rdm_protect_end = record.end;
    // Only a chipset object of type CQX_WIFI_5630 gets its own copy of the protected end.
    if (auto* family = dynamic_cast<CQX_WIFI_5630*>(d.m_chipset.get()))
        family->m_rdm_protect_end = record.end;
    // Only a download carries images; the ranges of an erase or read are not handed over.
    if (d.m_operation != kOperationDownload) return 1;
    // Returns 0 when any hand-over upgrade returned a negative status.
    return hand_protected_images_to_bl2(d, record.end) ? 1 : 0;
}

bool ReadEfuseAfterFastOp(Download& d) {
    constexpr int kBytes = 4;
    EfuseByteMap map;
    // Each of bytes 0-3 is entered with mode "read"; values holds zeros for the same four bytes.
    for (int i = 0; i < kBytes; ++i) map[i] = {.mode = "read", .flag = "true"};
    const std::array<uint8_t, kBytes> values{};
    const int ret = write_efuse_bytes(d, kQx5630EfuseCtrl, kQx5630EfuseCtrl, kQx5630EfuseEnableBit,
                                      0, kBytes, values.data(), map);
    if (ret == 1) return true;
    d.log(kLogWarning, "Read & Write EFuse Fail! iRet = %d\n", ret);
    return false;
}

int check_qxaesrdm(Download& d, DownloadSettings& settings) {
    RdmRecord record;
    // The record gets up to three reads, while the AES-enable bit and the root-key hash are each
    // checked once.
    if (!read_rdm_record_retrying(d, record)) {
        d.log(kLogWarning, "RDM invalid in flash");
        return kProvisioningFailed;
    }
    d.log(kLogInfo, "current mode is \"QXAESRDM\"");
    if (aes_key_enabled(d) != 1) {
        d.log(kLogWarning, "check aes key enable in efuse failed");
        return kProvisioningFailed;
    }
    if (OtpRotpkCheck(d, settings) != 1) {
        d.log(kLogWarning, "check bl1_rotpk_hash&&bl2_rotpk_hash in OTP failed, data not exist.");
        return kProvisioningFailed;
    }
    // This eFuse write comes last, after the record, the AES enable and a root-key-hash word have
    // all been found; any earlier failure returns before it.
    if (EfuseWriteByte(d, kQx5630EfuseCtrl, kQx5630EfuseCtrl, kQx5630EfuseEnableBit,
                       kReadProtectByte, kReadProtectBits) != 1) {
        d.log(kLogWarning, "write efuse info from commanline failed");
        return kProvisioningFailed;
    }
    d.log(kLogInfo, "write efuse info success.");
    return kProvisioningOk;
}

}  // namespace qx

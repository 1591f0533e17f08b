// OTP power and the QX5630 OTP access permissions: every OTP word has a 4-bit
// permission nibble (0 read/write, 3 read only, 15 no access) in a permission register.
#include "security/otp.h"

#include <algorithm>
#include <array>

#include "boot/chip_kind.h"
#include "controller/download.h"
#include "platform/clock.h"
#include "security/efuse.h"
#include "security/register_bits.h"

namespace qx {

namespace {

// On QX5630, otp_power_off writes 0 here before it changes the power register.
constexpr uint32_t kOtpStatusClear = 0x4B1002C8;
// This is bit 3 of the QX5630 power register; otp_power_on and otp_power_off pass it to
// modify_register in swapped argument positions.
constexpr uint32_t kOtpPowerDownBit = 1u << 3;
constexpr uint32_t kOtpBusyBit = 1u << 0;
constexpr uint32_t kQx5760OtpPowerBit = 1u << 0;
constexpr uint32_t kEnablePauseMs = 50;
constexpr uint32_t kPowerPauseMs = 100;
constexpr uint32_t kPowerOffPollMs = 5;
constexpr uint32_t kStatusClearPauseMs = 10;
constexpr uint32_t kPermissionPauseMs = 10;

// Each permission register from kWindowPermissions covers 32 bytes of OTP, one nibble per word, so
// the window 0x4B100400..0x4B1007FC uses 32 registers.
constexpr uint32_t kWindowStart = 0x4B100400;
constexpr uint32_t kWindowLast = 0x4B1007FC;
constexpr uint32_t kWindowPermissions = 0x4B100080;
// The low area spans offsets 0..3068 from its start; each of the three registers covers 1024 bytes
// and each nibble covers 128 bytes.
constexpr uint32_t kLowAreaStart = 0x4B010000;
constexpr uint32_t kLowAreaLastOffset = 3068;
constexpr std::array<uint32_t, 3> kLowAreaPermissions = {0x4B100010, 0x4B100014, 0x4B100018};
constexpr uint32_t kNibbleMask = 0xF;

struct PermissionName {
    const char* text;
    uint32_t value;
};
constexpr std::array<PermissionName, 3> kPermissionNames = {{
    {.text = "wr", .value = kOtpPermissionReadWrite},
    {.text = "ro", .value = kOtpPermissionReadOnly},
    {.text = "na", .value = kOtpPermissionNoAccess},
}};

// power-on / power-off statuses.
constexpr int kEnableReadFailed = -2;
constexpr int kEnableWriteFailed = -3;
constexpr int kPowerReadFailed = -4;
constexpr int kPowerWriteFailed = -5;
constexpr int kReadyReadFailed = -6;
constexpr int kReadyTimeout = -7;
constexpr int kDisableReadFailed = -26;
constexpr int kDisableWriteFailed = -27;
constexpr int kPowerOffReadFailed = -28;
constexpr int kPowerOffWriteFailed = -29;

// set_otp_permission statuses.
constexpr int kPermissionRefused = 0;
constexpr int kPermissionInvalidAddress = -3;
constexpr int kPermissionWriteFailed = -10;
constexpr int kPermissionReadFailed = -11;
constexpr int kPermissionDiffers = -12;

// Polls the OTP status until its busy bit drops, at most the retry count times.
int wait_otp_ready(Download& d, const char* what, uint32_t pause_ms) {
    // At least one poll runs even when the retry count is zero or negative.
    const int attempts = std::max(1, d.m_retry_count);
    uint32_t value = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (d.ReadRegister(kOtpStatusRegister, value) != 1) return kReadyReadFailed;
        if ((value & kOtpBusyBit) == 0) return 1;
        // There is no pause after the last poll, and a pause of 0, as power-on passes, polls back
        // to back.
        if (pause_ms != 0 && attempt + 1 < attempts) platform::sleep_ms(pause_ms);
    }
    d.log(kLogWarning, "%s , Addr = 0x4b1002c4,value = 0x%08x", what, value);
    return kReadyTimeout;
}

bool permission_value(const std::string& text, uint32_t& value) {
    for (const PermissionName& name : kPermissionNames) {
        if (text == name.text) {
            value = name.value;
            return true;
        }
    }
    return false;
}

uint32_t nibble_of(uint32_t reg_value, int nibble) {
    return (reg_value >> (4 * nibble)) & kNibbleMask;
}

}  // namespace

bool otp_permission_location(uint32_t address, uint32_t& reg, int& nibble) {
    if (address >= kWindowStart && address <= kWindowLast) {
        // For example, 0x4B100424 is 36 bytes in, which gives register 0x4B100084; 0x424 / 4 = 265
        // and 265 % 8 = 1, which gives nibble 1. The absolute address gives the same nibble as the
        // offset because the window start is a multiple of 32.
        reg = kWindowPermissions + (address - kWindowStart) / 32 * 4;
        nibble = static_cast<int>(address / 4 % 8);
        return true;
    }
    // Addresses below the low area wrap to a huge offset and are refused with it.
    const uint32_t offset = address - kLowAreaStart;
    if (offset > kLowAreaLastOffset) return false;
    // For example, 0x4B010480 is offset 1152, which gives register 0x4B100014 (1152 / 1024 = 1)
    // and nibble 1 (1152 / 128 = 9, 9 % 8 = 1). The area start is a multiple of 1024, so address
    // and offset give the same nibble.
    reg = kLowAreaPermissions[offset / 1024];
    nibble = static_cast<int>(address / 128 % 8);
    return true;
}

// Raises OTP power for the controller's chip kind in this order: the eFuse enable bit where the
// kind uses one, a pause for every kind, then the QX5760 power bit or the QX5630 power-down bit.
// The first failing step returns its status and leaves the earlier steps in force, which is why
// OtpWrite calls otp_power_off after such a failure.
int otp_power_on(Download& d, const OtpRegisters& regs) {
    const uint8_t kind = d.m_chip_kind;
    if (uses_efuse_enable_bit(kind)) {
        const int ret = modify_register(d, regs.efuse_ctrl_reg, 1u << regs.efuse_enable_bit, 0,
                                        kEnableReadFailed, kEnableWriteFailed);
        if (ret != 1) return ret;
    }
    platform::sleep_ms(kEnablePauseMs);
    if (kind == SOC_QX5760) {
        const int ret = modify_register(d, regs.otp_power_reg, kQx5760OtpPowerBit, 0,
                                        kPowerReadFailed, kPowerWriteFailed);
        if (ret != 1) return ret;
        platform::sleep_ms(kPowerPauseMs);
    }
    if (kind == SOC_QX5630) {
        int ret = modify_register(d, regs.otp_power_reg, 0, kOtpPowerDownBit, kPowerReadFailed,
                                  kPowerWriteFailed);
        // QX5630 waits for the busy bit to drop, with no pause between polls, before it settles.
        if (ret == 1) ret = wait_otp_ready(d, "Power on", 0);
        if (ret != 1) return ret;
        platform::sleep_ms(kPowerPauseMs);
    }
    return 1;
}

// Undoes otp_power_on for the same chip kind by giving modify_register each mask in the other
// position, with no pause after the eFuse step.
int otp_power_off(Download& d, const OtpRegisters& regs) {
    const uint8_t kind = d.m_chip_kind;
    if (uses_efuse_enable_bit(kind)) {
        const int ret = modify_register(d, regs.efuse_ctrl_reg, 0, 1u << regs.efuse_enable_bit,
                                        kDisableReadFailed, kDisableWriteFailed);
        if (ret != 1) return ret;
    }
    if (kind == SOC_QX5760) {
        const int ret = modify_register(d, regs.otp_power_reg, 0, kQx5760OtpPowerBit,
                                        kPowerOffReadFailed, kPowerOffWriteFailed);
        if (ret != 1) return ret;
    }
    if (kind == SOC_QX5630) {
        // Any QX5630 busy cycle, polled every 5 ms, must finish before the status register is
        // cleared and the power register is changed.
        const int ready = wait_otp_ready(d, "Power off", kPowerOffPollMs);
        if (ready != 1) return ready;
        // This write reports the same -5 as the power-register write below; the -28/-29 statuses
        // come only from the QX5760 branch.
        if (d.WriteRegister(kOtpStatusClear, 0) != 1) return kPowerWriteFailed;
        platform::sleep_ms(kStatusClearPauseMs);
        return modify_register(d, regs.otp_power_reg, kOtpPowerDownBit, 0, kPowerReadFailed,
                               kPowerWriteFailed);
    }
    return 1;
}

// Finds the word's permission register and nibble, then compares that nibble with the request. An
// address outside the OTP areas, an unknown permission text or a failed register read gives false,
// and the read failure is not logged.
bool check_otp_permission(Download& d, const std::string& name, uint32_t address,
                          const std::string& permission, bool write) {
    uint32_t reg = 0;
    int nibble = 0;
    if (!otp_permission_location(address, reg, nibble)) {
        d.log(kLogWarning, "name : %s,Invalid address  : 0x%08x\n", name.c_str(), address);
        return false;
    }
    uint32_t requested = 0;
    if (!permission_value(permission, requested)) {
        d.log(kLogWarning, "name : %s,Invalid mode:%s ,address : 0x%08x\n", name.c_str(),
              permission.c_str(), address);
        return false;
    }
    uint32_t reg_value = 0;
    if (d.ReadRegister(reg, reg_value) != 1) return false;
    const uint32_t current = nibble_of(reg_value, nibble);
    if (write) {
        // A write needs the current nibble to be 0, whatever permission was asked for.
        if (current == kOtpPermissionReadWrite) return true;
        d.log(kLogWarning,
              "name = %s, addr = 0x%08x,mode = write,permission_reg_address = 0x%08x,"
              "u32Permission = 0x%08x,but u32CurrPermission = 0x%08x\n",
              name.c_str(), address, reg, requested, current);
        return false;
    }
    // A read passes when the current nibble is not 15 and the request is at least that nibble: a
    // current 3 passes "ro" (3) and "na" (15) but not "wr" (0).
    if (current != kOtpPermissionNoAccess && requested >= current) return true;
    d.log(kLogWarning,
          "name = %s, permission_reg_address is 0x%08x,u32Permission is : 0x%08x,"
          "but u32CurrPermission is : 0x%08x\n",
          name.c_str(), reg, requested, current);
    return false;
}

// Replaces one nibble of a permission register, and the nibble may only rise from 0 to 3 to 15; an
// equal value is written again. forbid_change also limits the change to words whose nibble is
// still 0.
int set_otp_permission(Download& d, const std::string& name, uint32_t address,
                       const std::string& permission, bool forbid_change) {
    uint32_t requested = 0;
    if (!permission_value(permission, requested)) {
        d.log(kLogWarning, "Invalid mode:%s ,address : 0x%08x\n", permission.c_str(), address);
        return kPermissionRefused;
    }
    uint32_t reg = 0;
    int nibble = 0;
    if (!otp_permission_location(address, reg, nibble)) {
        d.log(kLogWarning, "Invalid address  : 0x%08x\n", address);
        return kPermissionInvalidAddress;
    }
    uint32_t reg_value = 0;
    if (d.ReadRegister(reg, reg_value) != 1) return kPermissionReadFailed;
    const uint32_t current = nibble_of(reg_value, nibble);
    if (requested < current) {
        d.log(kLogWarning,
              "permission_reg_address is 0x%08x,u32Permission is : 0x%08x,"
              "but u32CurrPermission is : 0x%08x\n",
              reg, requested, current);
        return kPermissionRefused;
    }
    if (forbid_change && current != kOtpPermissionReadWrite) {
        d.log(kLogWarning,
              "name = %s, addr = 0x%08x,mode = write,permission_reg_address = 0x%08x,"
              "u32Permission = 0x%08x,but u32CurrPermission = 0x%08x\n",
              name.c_str(), address, reg, requested, current);
        return kPermissionRefused;
    }
    // For example, with register value 0x00000030, nibble 1 (now 3) and "na": the mask clears bits
    // 4..7 and 15 << 4 gives 0x000000F0, and the other nibbles are kept.
    const uint32_t shift = 4 * static_cast<uint32_t>(nibble);
    return write_otp_permission_word(d, reg,
                                     (reg_value & ~(kNibbleMask << shift)) | (requested << shift));
}

// Compares the whole register after the read-back, and the pause follows only a match.
int write_otp_permission_word(Download& d, uint32_t reg, uint32_t wanted) {
    if (d.WriteRegister(reg, wanted) != 1) return kPermissionWriteFailed;
    uint32_t read_back = 0;
    if (d.ReadRegister(reg, read_back) != 1) return kPermissionReadFailed;
    if (read_back != wanted) {
        d.log(kLogWarning,
              "Write data is different with Read!Address : 0x%08x,Write data is 0x%08x,"
              "read data is 0x%08x\n",
              reg, wanted, read_back);
        return kPermissionDiffers;
    }
    platform::sleep_ms(kPermissionPauseMs);
    return 1;
}

}  // namespace qx

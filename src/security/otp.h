#pragma once
// OTP power and the OTP access permissions (QX5630 permission nibbles).
#include <cstdint>
#include <string>

namespace qx {

class Download;

// The chip's register parameters that OTP power uses.
struct OtpRegisters {
    uint32_t efuse_ctrl_reg = 0;
    int efuse_enable_bit = 0;
    uint32_t otp_power_reg = 0;
};

constexpr OtpRegisters kQx5630OtpRegisters = {
    .efuse_ctrl_reg = 0x44880010, .efuse_enable_bit = 31, .otp_power_reg = 0x44010040};

// QX5630: bit 0 reads 1 while the OTP is powering up or down.
constexpr uint32_t kOtpStatusRegister = 0x4B1002C4;

// Permission nibble values ("wr", "ro", "na").
constexpr uint32_t kOtpPermissionReadWrite = 0;
constexpr uint32_t kOtpPermissionReadOnly = 3;
constexpr uint32_t kOtpPermissionNoAccess = 15;

// The permission register and nibble (0..7) of the QX5630 OTP word at `address`; false
// for an address outside the OTP areas.
bool otp_permission_location(uint32_t address, uint32_t& reg, int& nibble);

// 1, or the negative status of the failed step.
int otp_power_on(Download& d, const OtpRegisters& regs);
int otp_power_off(Download& d, const OtpRegisters& regs);

// True when `permission` ("wr", "ro", "na") allows the read (`write` false) or write of the
// OTP word at `address`; a refusal is logged with `name`.
bool check_otp_permission(Download& d, const std::string& name, uint32_t address,
                          const std::string& permission, bool write);
// 1 set, 0 refused, or a negative status. `forbid_change` refuses a non-zero current nibble.
int set_otp_permission(Download& d, const std::string& name, uint32_t address,
                       const std::string& permission, bool forbid_change);
// Writes the permission register `reg` and reads it back (a difference is logged), then
// lets it settle: 1, or -10 (write failed), -11 (read failed), -12 (read back differs).
int write_otp_permission_word(Download& d, uint32_t reg, uint32_t wanted);

}  // namespace qx

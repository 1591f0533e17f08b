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

}  // namespace qx

#pragma once
// The provisioning steps a download calls at their place. Callers invoke them only
// when the settings ask for the step.
#include <cstdint>

namespace qx {

class Download;
struct DownloadSettings;
struct FileEntry;
struct UserOperateConfig;

// The register parameters a family puts into UserOperateConfig before user_operate.
struct UserOperateRegisters {
    const char* efuse_byte_count;
    const char* efuse_enable_bit;
    const char* efuse_ctrl_reg;
    const char* efuse_enable_reg;
    const char* otp_power_reg;
};

// The four enable texts of UserOperateConfig, each true when it reads "true".
struct UserOperateEnables {
    bool user_operate = false;
    bool efuse = false;
    bool security_ctrl = false;
    bool security_data = false;

    bool any() const { return user_operate || efuse || security_ctrl || security_data; }
};
UserOperateEnables user_operate_enables(const UserOperateConfig& config);

// Puts the family's register parameters into the settings copy's UserOperateConfig and
// writes that record back into the controller's settings.
void apply_user_operate_registers(Download& d, DownloadSettings& settings,
                                  const UserOperateRegisters& registers);

// The eFuse image from `efuse_file` or --efuse-key, burnt by the family's writer.
int write_efuse(Download& d, DownloadSettings& settings);
int write_public_key(Download& d, DownloadSettings& settings);
// The eFuse/OTP description of the settings copy: 1, or a negative status (logged). Non-null
// `registers` are applied first (apply_user_operate_registers); null keeps those the copy has.
int user_operate(Download& d, DownloadSettings& settings, const UserOperateRegisters* registers);
int user_operate_qx5630(Download& d, DownloadSettings& settings,
                        const UserOperateRegisters* registers);
int user_operate_qx5850(Download& d, DownloadSettings& settings,
                        const UserOperateRegisters* registers);
int write_otp_keys(Download& d, DownloadSettings& settings);
int enable_secure_boot(Download& d, DownloadSettings& settings);
// QX5760 safe-mode loader: 1 when it takes the download, kSecureWriterRestart when it asks
// for the download sequence again (the link is re-acquired), else 0.
constexpr int kSecureWriterRestart = 2;
int StartSecureCode(Download& d, DownloadSettings& settings);
// The QXAESRDM record at flash 0x44 and the key checks that go with it.
int check_qxaesrdm(Download& d, DownloadSettings& settings);
int write_efuse_from_command_line(Download& d, DownloadSettings& settings);
int write_otp_from_command_line(Download& d, DownloadSettings& settings);
// The data of an OTP image entry, written to the OTP area instead of flash.
int write_otp_image(Download& d, DownloadSettings& settings, const FileEntry& entry);

}  // namespace qx

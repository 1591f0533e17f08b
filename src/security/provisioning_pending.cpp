/*
 * Gives each provisioning step defined here a body that logs a warning naming the step and returns
 * kProvisioningNotBuilt, without reading the settings or touching the chip. user_operate_enables
 * reports all four enables false, so their any() is false.
 */
#include "security/provisioning_pending.h"

#include "app/log.h"
#include "controller/download.h"

namespace qx {

namespace {

// Every step here ends in this one path: a warning "<operation> is not built yet" and
// kProvisioningNotBuilt, whose value comes from provisioning_pending.h.
int not_built(Download& d, const char* operation) {
    d.log(kLogWarning, "%s is not built yet", operation);
    return kProvisioningNotBuilt;
}

}  // namespace

// UserOperateConfig has no fields yet (the JSON description is not parsed), so every
// enable text reads "false".
UserOperateEnables user_operate_enables(const UserOperateConfig&) { return {}; }

int write_efuse(Download& d, DownloadSettings&) { return not_built(d, "write_efuse"); }

int write_public_key(Download& d, DownloadSettings&) { return not_built(d, "write_public_key"); }

// The registers pointer is not applied, so the settings' UserOperateConfig stays as it is.
int user_operate(Download& d, DownloadSettings&, const UserOperateRegisters*) {
    return not_built(d, "user_operate");
}

int user_operate_qx5630(Download& d, DownloadSettings&, const UserOperateRegisters*) {
    return not_built(d, "user_operate_qx5630");
}

int user_operate_qx5850(Download& d, DownloadSettings&, const UserOperateRegisters*) {
    return not_built(d, "user_operate_qx5850");
}

int write_otp_keys(Download& d, DownloadSettings&) { return not_built(d, "write_otp_keys"); }

int enable_secure_boot(Download& d, DownloadSettings&) {
    return not_built(d, "enable_secure_boot");
}

int StartSecureCode(Download& d, DownloadSettings&) { return not_built(d, "StartSecureCode"); }

int check_qxaesrdm(Download& d, DownloadSettings&) { return not_built(d, "check_qxaesrdm"); }

int write_efuse_from_command_line(Download& d, DownloadSettings&) {
    return not_built(d, "write_efuse_from_command_line");
}

int write_otp_from_command_line(Download& d, DownloadSettings&) {
    return not_built(d, "write_otp_from_command_line");
}

int write_otp_image(Download& d, DownloadSettings&, const FileEntry&) {
    return not_built(d, "write_otp_image");
}

}  // namespace qx

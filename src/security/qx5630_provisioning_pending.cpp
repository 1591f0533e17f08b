// The QX5630 command-line eFuse/OTP writes, OTP images and QXAESRDM checks are not built
// yet: each logs and fails, so no download reports provisioning it did not do.
#include "app/log.h"
#include "controller/download.h"
#include "security/provisioning.h"

namespace qx {

namespace {

int not_built(Download& d, const char* operation) {
    d.log(kLogWarning, "%s is not built yet", operation);
    return kProvisioningNotBuilt;
}

}  // namespace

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

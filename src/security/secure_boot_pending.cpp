// Secure-boot provisioning is not built yet: each step logs and fails, so no download
// reports provisioning it did not do.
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

int write_efuse(Download& d, DownloadSettings&) { return not_built(d, "write_efuse"); }

int write_public_key(Download& d, DownloadSettings&) { return not_built(d, "write_public_key"); }

int write_otp_keys(Download& d, DownloadSettings&) { return not_built(d, "write_otp_keys"); }

int enable_secure_boot(Download& d, DownloadSettings&) {
    return not_built(d, "enable_secure_boot");
}

int StartSecureCode(Download& d, DownloadSettings&) { return not_built(d, "StartSecureCode"); }

}  // namespace qx

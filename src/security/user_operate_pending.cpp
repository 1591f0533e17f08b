// The JSON eFuse/OTP executors are not built yet: each logs and fails, so no download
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

// UserOperateConfig has no fields yet (the JSON description is not parsed), so every
// enable text reads "false".
UserOperateEnables user_operate_enables(const UserOperateConfig&) { return {}; }

int user_operate(Download& d, DownloadSettings&, const UserOperateRegisters*) {
    return not_built(d, "user_operate");
}

int user_operate_qx5630(Download& d, DownloadSettings&, const UserOperateRegisters*) {
    return not_built(d, "user_operate_qx5630");
}

int user_operate_qx5850(Download& d, DownloadSettings&, const UserOperateRegisters*) {
    return not_built(d, "user_operate_qx5850");
}

}  // namespace qx

// The QX5630's pass after the user-operate list: the OTP words that an entry wrote get
// the entry's permission.
#include "controller/download.h"
#include "platform/clock.h"
#include "security/user_operate_internal.h"
#include "security/user_operate_text.h"

namespace qx {

namespace {

constexpr uint32_t kPermissionPassPauseMs = 50;

// An entry qualifies only when its status is "true", it writes, it carries a permission text, its
// name contains "otp" and it targets a register on the QX5630. Every other entry is skipped.
bool sets_permission(const UserOperateEntry& entry) {
    return entry.status == "true" && writes(entry.mode) && !entry.permission.empty() &&
           contains(entry.name, "otp") &&
           target_of(entry, UserOperateFlavour::Qx5630) == EntryTarget::Register;
}

int set_entry_permission(const UserOperateRun& run, const UserOperateEntry& entry) {
    const EntryNumbers n = numbers_of(entry);
    // Bytes round up to words, so a length of 5 sets permission on 2 words, at start and start +
    // 4.
    const uint32_t words = (n.len + 3) / 4;
    for (uint32_t i = 0; i < words; ++i) {
        const int result =
            set_otp_permission(run.d, entry.name, n.start + 4 * i, entry.permission, false);
        if (result != 1) {
            run.d.log(kLogWarning, "set_otp_permission failed ,error = %d\n", result);
            return kUserOperateFailed;
        }
    }
    return kUserOperateOk;
}

}  // namespace

int set_qx5630_permissions(const UserOperateRun& run) {
    platform::sleep_ms(kPermissionPassPauseMs);
    for (const UserOperateEntry& entry : run.config.user_operate) {
        if (!sets_permission(entry)) continue;
        // OTP is powered on and off around each qualifying entry. Power-off runs even after a
        // failed word, but the word's failure is returned before any power-off failure.
        const int on = otp_power_on(run.d, run.otp());
        if (on != 1) return on;
        const int result = set_entry_permission(run, entry);
        const int off = otp_power_off(run.d, run.otp());
        if (result != kUserOperateOk) return result;
        if (off != 1) return off;
    }
    return kUserOperateOk;
}

}  // namespace qx

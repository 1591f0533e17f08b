// Re-linking after a reboot or a slow link, and the CBUS clock step.
#include "chips/flash_engine_internal.h"
#include "platform/clock.h"

namespace qx::engine {

// True only when ReconnectAndGetBus returns 1.
bool reacquire(Download& d) {
    return d.ReconnectAndGetBus(d.m_getbus_timeout, d.m_settings, true) == 1;
}

void mark_rebooted(Download& d) {
    // Sets the flag and logs; nothing here clears the flag.
    d.m_engine.rebooted = 1;
    d.log(kLogInfo, "+++++++++ reboot");
}

// One acquisition, then up to m_retry_count SetBaudRate attempts. The results of the acquisitions
// between attempts are ignored.
bool relink_simple(Download& d) {
    if (!reacquire(d)) {
        d.log(kLogInfo, "QX_SWDL_ConnectRetry");
        return false;
    }
    CBootIntf boot(&d.m_uart);
    for (int attempt = 0; attempt < d.m_retry_count; ++attempt) {
        if (boot.SetBaudRate(d.EffectiveBaud(kCrystalClock), d.m_fast_link) == kBootOk) return true;
        if (attempt == d.m_retry_count - 1) break;
        reacquire(d);
    }
    d.log(kLogInfo, "SetBR5410N fail!");
    return false;
}

// The result of SetCbusHighFrequency is ignored. Success means one of up to m_retry_count
// Bl2LinkCheck polls answered.
bool cbus_step(Download& d) {
    CBootIntf boot(&d.m_uart);
    boot.SetCbusHighFrequency();
    for (int attempt = 0; attempt < d.m_retry_count; ++attempt) {
        if (boot.Bl2LinkCheck(kBl2PollSeconds) == kBootOk) {
            d.log(kLogInfo, "set cbus high frequency ok.");
            return true;
        }
    }
    d.log(kLogWarning, "set cbus high frequency fail.");
    return false;
}

namespace {

constexpr int kFastRelinkAttempts = 3;
constexpr uint32_t kRelinkSettleMs = 10;

// One attempt of the fast re-link on an acquired bus.
RelinkResult fast_attempt(Download& d, const FileEntry& entry, bool& restarted) {
    CBootIntf boot(&d.m_uart);
    if (d.m_high_speed != 1) {
        if (boot.SetBaudRate(d.EffectiveBaud(kCrystalClock), d.m_fast_link) != kBootOk)
            return RelinkResult::Failed;
        d.log(kLogInfo, "QX_SWDL_ConnectRetry ->pass");
        platform::sleep_ms(kRelinkSettleMs);
        return RelinkResult::Ok;
    }
    d.EffectiveBaud(kFastClock);
    bool clocked = false;
    if (d.m_chip_kind == kChipQx5760) {
        clocked = d.set_high_baudrate_qx5760(d.m_baudrate);
    } else if (entry.keep == 0 && d.m_secure_images != 0) {
        // SecureFailed stops relink_fast at once, with no further attempts.
        if (!enterSecureBootMode(d, entry)) return RelinkResult::SecureFailed;
        if (d.m_high_freq != kCbusHighFreq) return RelinkResult::Failed;
        boot.SetCbusHighFrequency();
        if (boot.Bl2LinkCheck(kBl2PollSeconds) != kBootOk) return RelinkResult::Failed;
        d.log(kLogInfo, "set cbus high frequency ok.");
        return RelinkResult::Ok;
    } else {
        clocked = d.sys_hal_early_init(d.m_baudrate);
    }
    if (!clocked) return RelinkResult::Failed;
    // Set only on the two clock-raising paths, never on the baud-rate or secure paths.
    restarted = true;
    d.log(kLogInfo, "use_apll_set_baudrate success");
    return RelinkResult::Ok;
}

}  // namespace

// Up to three attempts, and a failed acquisition uses one up. Ok and SecureFailed are returned at
// once; only Failed tries again.
RelinkResult relink_fast(Download& d, const FileEntry& entry, bool& restarted) {
    restarted = false;
    for (int attempt = 0; attempt < kFastRelinkAttempts; ++attempt) {
        if (!reacquire(d)) continue;
        const RelinkResult result = fast_attempt(d, entry, restarted);
        if (result != RelinkResult::Failed) return result;
    }
    d.log(kLogWarning, "use_apll_set_baudrate failed");
    return RelinkResult::Failed;
}

}  // namespace qx::engine

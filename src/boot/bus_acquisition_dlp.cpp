// DLP set-up of the Bluetooth flavour: the bridge is told to enter download mode
// (optionally through its emergency mode after a hardware reset) before the link checks.
#include "boot/boot_intf.h"
#include "controller/download.h"
#include "platform/clock.h"

namespace qx {

namespace {

constexpr int kDlpBaud = 115200;
constexpr uint32_t kDlpSettleMs = 10;
constexpr uint32_t kDlpConnectSettleMs = 2500;

}  // namespace

bool Download::set_dlp_mode(const DownloadSettings& record) {
    CBootIntf boot(&m_uart);
    auto fails = [this](int result, const char* message) {
        if (result == kBootOk) return false;
        log(kLogInfo, "%s", message);
        return true;
    };

    if (m_uart.CurrentBaud() != kDlpBaud) m_uart.ConfigurePort(kDlpBaud, m_fast_link);
    platform::sleep_ms(kDlpSettleMs);
    log(kLogInfo, "Set DLP mode enable.");
    if (fails(boot.DlpModeSet(1), "Set DLP mode enable fail.")) return false;

    // Options 2 and 3 cleared, option 1 set; the bridge's answers do not matter.
    boot.DlpOptionSet(2, 0);
    boot.DlpOptionSet(3, 0);
    boot.DlpOptionSet(1, 1);

    if (record.dlp_em) {
        log(kLogInfo, "Waiting for %ds to hardware reset.", record.dlp_em_waittime);
        if (fails(boot.DlpConnectSet(0), "Set DLP disconnect fail.")) return false;
        platform::sleep_ms(record.dlp_em_waittime * 1000u);
        if (fails(boot.DlpModeSet(0), "Set DLP mode disable fail.")) return false;
        platform::sleep_ms(kDlpSettleMs);
        if (fails(boot.DlpModeSet(1), "Set DLP mode enable fail.")) return false;
        if (fails(boot.DlpEmergencyMode(DlpEmergencyCode(record.dlp_em_baudrate)),
                  "Set DLP emergency mode fail.")) {
            return false;
        }
    }
    if (fails(boot.DlpConnectSet(1), "Set DLP connect fail.")) return false;
    if (!record.dlp_em) platform::sleep_ms(kDlpConnectSettleMs);
    return true;
}

}  // namespace qx

// Getting the bus: reset the chip into its boot loader and poll with link checks
// until it answers or the time budget is spent.
#include <algorithm>
#include <string>

#include "boot/boot_intf.h"
#include "controller/download.h"
#include "platform/clock.h"

namespace qx {

namespace {

// Link checks always run at this rate; firmware requests and text commands go out at
// m_getbus_baudrate.
constexpr int kLinkCheckBaud = 115200;
constexpr double kFirstTrySeconds = 1.0;
// With 1 the reset lines are pulsed before the firmware boot request, with 0 only the request is
// sent, and any other value sends neither.
constexpr int kFastLinkPulse = 1;
constexpr int kFastLinkRequestOnly = 0;
// A first selected file of this stage makes the quiet first try use the BL2 flavour.
constexpr uint32_t kStageSecondLoader = 1;

// What differs between the ROM and the second-stage loader (BL2) flavours.
struct LoaderFlavour {
    const char* getting_bus;
    // Stored into Download::m_bl2_link, so ReconnectAndGetBus later retries with the same flavour.
    int bl2_link;
    int (CBootIntf::*link_check)(double);
    // Link checks between two text commands.
    int polls_per_text;
    // Counter of failed acquisitions: at 0 the reset and getting-bus lines are logged, and after
    // that a time-out logs a warning.
    int Download::*failures;
    // The second-stage loader needs a moment after its first answer.
    uint32_t settle_ms;
};

constexpr LoaderFlavour kRomFlavour = {
    .getting_bus = "Getting Bus...",
    .bl2_link = 0,
    .link_check = &CBootIntf::LinkCheck,
    .polls_per_text = 80,
    .failures = &Download::m_getbus_rom_failures,
    .settle_ms = 0,
};

constexpr LoaderFlavour kBl2Flavour = {
    .getting_bus = "BL2 Getting Bus...",
    .bl2_link = 1,
    .link_check = &CBootIntf::Bl2LinkCheck,
    .polls_per_text = 500,
    .failures = &Download::m_getbus_bl2_failures,
    .settle_ms = 300,
};

constexpr char kRebootText[] = "reboot\r\n";
constexpr char kDownloadModeText[] = "uartdwld\r\n";

double seconds_since(uint64_t start_us) {
    return static_cast<double>(platform::clock().now_us() - start_us) / 1e6;
}

// The user's text is typed with literal "\r\n" sequences; the chip needs CR LF.
void expand_line_breaks(std::string& text) {
    // Each replacement shortens the text by two and at += 2 steps past the inserted CR LF, so
    // typed `ab\r\nc` (7 characters) becomes "ab", CR, LF, "c" (5 bytes).
    std::string::size_type at = 0;
    while ((at = text.find("\\r\\n", at)) != std::string::npos) {
        text.replace(at, 4, "\r\n");
        at += 2;
    }
}

void send_text(CBootIntf& boot, const std::string& text) {
    boot.SendRaw(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
}

// Owns a CBootIntf bound to the download's UART and refers to a flavour constant, so an instance
// is built and run within one call.
class LoaderAcquisition {
public:
    LoaderAcquisition(Download& download, const LoaderFlavour& flavour)
        : d_(download), flavour_(flavour), boot_(&download.m_uart) {}

    int Run(double timeout_s, bool announce) {
        int& failures = d_.*flavour_.failures;
        if (failures == 0) {
            d_.log(kLogInfo, "do_reset_signal");
            d_.log(kLogInfo, "%s", flavour_.getting_bus);
        }
        if (announce) d_.log(kLogInfo, "%s", flavour_.getting_bus);
        // Set before polling, so even a failed attempt leaves the flavour that ReconnectAndGetBus
        // will reuse.
        d_.m_bl2_link = flavour_.bl2_link;

        // The budget starts before the reset pulse and the firmware request, so both count against
        // timeout_s.
        const uint64_t start_us = platform::clock().now_us();
        if (d_.m_fast_link == kFastLinkPulse) d_.m_uart.PulseResetLines();
        if (d_.m_fast_link == kFastLinkPulse || d_.m_fast_link == kFastLinkRequestOnly) {
            ReopenAt(d_.m_getbus_baudrate);
            boot_.FirmwareBootRequest();
        }

        bool reboot_next = false;
        int polls = 0;
        for (;;) {
            // Every poll uses a 1 ms link check at 115200; ReopenAt makes this a no-op unless a
            // text command moved the port.
            ReopenAt(kLinkCheckBaud);
            if ((boot_.*flavour_.link_check)(kLinkCheckPollSeconds) == kBootOk) break;
            if (seconds_since(start_us) > timeout_s) {
                if (failures != 0) d_.log(kLogWarning, "LinkCheck Timeout");
                ++failures;
                return 0;
            }
            // A text command is sent after polls_per_text + 1 failed polls, 81 for the ROM
            // flavour, and the count restarts.
            if (++polls <= flavour_.polls_per_text) continue;
            // reboot_next starts false, so the first text is the download-mode command, then the
            // reboot command, alternating.
            const bool send_reboot = reboot_next;
            reboot_next = !reboot_next;
            polls = 0;
            ReopenAt(d_.m_getbus_baudrate);
            SendRebootText(send_reboot);
        }
        d_.log(kLogInfo, "Gotten Bus...");
        boot_.PurgePort();
        if (flavour_.settle_ms) platform::sleep_ms(flavour_.settle_ms);
        return 1;
    }

private:
    // The port is reopened only when its rate differs from the wanted one.
    void ReopenAt(int baud) {
        if (d_.m_uart.CurrentBaud() == baud) return;
        d_.m_uart.ClosePort();
        d_.connect(d_.m_port, baud);
    }

    void SendRebootText(bool send_reboot) {
        // A user text wins over the built-in ones and is sent whatever m_fast_link is. It is
        // expanded in place, so later calls find no more sequences to expand.
        if (!d_.m_swrst.empty()) {
            expand_line_breaks(d_.m_swrst);
            send_text(boot_, d_.m_swrst);
            return;
        }
        const std::string text = send_reboot ? kRebootText : kDownloadModeText;
        if (d_.m_fast_link == kFastLinkPulse) {
            d_.m_uart.PulseResetLines();
        } else if (d_.m_fast_link != kFastLinkRequestOnly) {
            return;
        }
        boot_.FirmwareBootRequest();
        send_text(boot_, text);
    }

    Download& d_;
    const LoaderFlavour& flavour_;
    CBootIntf boot_;
};

}  // namespace

int Download::GetBusRom(double timeout_s, bool announce) {
    return LoaderAcquisition(*this, kRomFlavour).Run(timeout_s, announce);
}

int Download::GetBusBl2(double timeout_s, bool announce) {
    return LoaderAcquisition(*this, kBl2Flavour).Run(timeout_s, announce);
}

int Download::GetBusBt(double timeout_s, const DownloadSettings& record, bool announce,
                       bool dlp_allowed) {
    // DLP setup is tried only when the caller allows it and the record asks for it; its failure
    // ends the attempt before any reset.
    if (dlp_allowed && record.bt_dlp) {
        log(kLogInfo, "set_dlp_mode");
        if (!set_dlp_mode(record)) {
            log(kLogInfo, "set_dlp_mode fail.");
            return 0;
        }
    }
    if (m_getbus_bt_failures == 0) {
        log(kLogInfo, "do_reset_signal");
        log(kLogInfo, "Getting Bus...");
    }
    if (announce) log(kLogInfo, "Getting Bus...");

    CBootIntf boot(&m_uart);
    // A non-zero m_hard_reset pulses the reset lines instead of sending the firmware boot request.
    if (m_hard_reset != 0) {
        m_uart.PulseResetLines();
    } else {
        boot.FirmwareBootRequest();
    }
    const uint64_t start_us = platform::clock().now_us();
    // Unlike the ROM and BL2 paths, the port is never reopened and no text is sent between checks.
    for (;;) {
        if (boot.BtLinkCheck() == kBootOk) {
            log(kLogInfo, "Gotten Bus...");
            boot.PurgePort();
            return 1;
        }
        if (seconds_since(start_us) > timeout_s) {
            if (m_getbus_bt_failures != 0) log(kLogWarning, "LinkCheck Timeout");
            ++m_getbus_bt_failures;
            return 0;
        }
    }
}

bool Download::AcquireBusForRun(const DownloadSettings& record) {
    // With no selected file the quiet first try is skipped and the full-time-out attempts run at
    // once.
    const auto first_selected = std::find_if(record.file_list.begin(), record.file_list.end(),
                                             [](const FileEntry& e) { return e.selected != 0; });
    if (first_selected != record.file_list.end()) {
        // A quiet first try: its time-out is not worth a log line.
        int got;
        if (m_all_chip != 0) {
            got = GetBusBt(kFirstTrySeconds, record, false, true);
        } else if (first_selected->stage == kStageSecondLoader) {
            got = GetBusBl2(kFirstTrySeconds, false);
        } else {
            got = GetBusRom(kFirstTrySeconds, false);
        }
        if (got == 1) return true;
    }
    // The reconnect uses the flavour the first try left in m_bl2_link; a final BL2 attempt with
    // the full time-out follows if it fails.
    if (ReconnectAndGetBus(m_getbus_timeout, record, true) == 1) return true;
    return GetBusBl2(m_getbus_timeout, false) == 1;
}

int Download::ReconnectAndGetBus(double timeout_s, const DownloadSettings& record, bool announce) {
    // Closes and reopens at the link-check rate unconditionally, and DLP setup is never retried on
    // this path.
    m_uart.ClosePort();
    connect(m_port, kLinkCheckBaud);
    if (m_all_chip != 0) return GetBusBt(timeout_s, record, announce, false);
    if (m_bl2_link == 1) return GetBusBl2(timeout_s, announce);
    return GetBusRom(timeout_s, announce);
}

}  // namespace qx

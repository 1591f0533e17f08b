// The three device runs: one routine, told apart by a small table.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "boot/boot_intf.h"
#include "chips/wifi_chipset.h"
#include "controller/download.h"
#include "controller/run_steps.h"
#include "platform/clock.h"

namespace qx {

namespace {

constexpr int kRunBaud = 115200;
constexpr uint32_t kRunEndPauseMs = 10;
// The code of every failed run's result line.
constexpr int kRunFailureCode = 0;

bool download_flash(CQX_WIFI_CHIPSET& family) { return family.do_Download_Start(); }
bool erase_flash(CQX_WIFI_CHIPSET& family) { return family.do_Erase_Start(); }
bool read_flash(CQX_WIFI_CHIPSET& family) { return family.do_Read_Start(); }

// Adds up the selected entries (doubled) into m_total_bytes; the failure text, or null.
const char* check_file_list(Download& d, const DownloadSettings& record) {
    if (!record.has_file_list) return nullptr;
    if (record.file_list.empty()) return "No file is added!";
    int64_t total = d.m_total_bytes;
    bool any_selected = false;
    for (const FileEntry& entry : record.file_list) {
        if (!entry.selected) continue;
        any_selected = true;
        total += entry.file_length;
    }
    // Bounded so that an unusual list cannot wrap the progress total.
    d.m_total_bytes =
        static_cast<int>(std::min<int64_t>(total * 2, std::numeric_limits<int>::max()));
    return any_selected ? nullptr : "No file is selected!";
}

// What a run found before reporting.
struct RunOutcome {
    bool port_opened = false;
    bool ok = false;
    const char* failure = nullptr;  // logged failure text of the steps before the family operation
    bool timing = false;            // the measured time has started
    uint64_t start_ms = 0;
};

void start_timing(RunOutcome& outcome) {
    outcome.timing = true;
    outcome.start_ms = platform::now_ms();
}

// Steps from the connection to the family operation.
void run_steps(Download& d, const DownloadSettings& record, const RunKind& kind,
               RunOutcome& outcome) {
    if (d.connect(d.m_port, kRunBaud) != 1) {
        outcome.failure = "Connect device fail!";
        return;
    }
    outcome.port_opened = true;
    outcome.failure = check_file_list(d, record);
    if (outcome.failure) return;
    const bool acquired = d.AcquireBusForRun(record);
    start_timing(outcome);
    if (!acquired) {
        outcome.failure = "GetBus fail!";
        return;
    }
    // Identification leaves the family it created as the current one.
    CQX_WIFI_CHIPSET* family = d.get_chip_info(record) == 1 ? current_chipset() : nullptr;
    if (!family) {
        outcome.failure = "get_chip_info fail!";
        return;
    }
    outcome.ok = kind.operate(*family);
}

// Seconds of the run; 0 when the port never opened or the measured time never started.
double run_seconds(const RunOutcome& outcome, uint64_t end_ms) {
    if (!outcome.port_opened || !outcome.timing || end_ms < outcome.start_ms) return 0.0;
    return static_cast<double>(end_ms - outcome.start_ms) / 1000.0;
}

// After a failure the chip is rebooted out of the loader and the port released, whatever
// the reboot setting says.
void recover_chip(Download& d, CBootIntf& boot) {
    boot.Reboot();
    d.log(kLogInfo, "Boot_Reboot\n");
    d.m_uart.ClosePort();
    if (d.connect(d.m_port, kRunBaud) != 1) d.log(kLogInfo, "Connect device fail!");
    boot.Reboot();
    d.m_uart.ClosePort();
}

}  // namespace

const RunKind kDownloadRun = {
    .start_message = nullptr,
    .timed_from_start = true,
    .operate = download_flash,
    .ok_text = "Writing Flash OK                             \n",
    .failed_text = "Writing Flash Failed, code %d                \n",
};

const RunKind kEraseRun = {
    .start_message = "start download thread. ",
    .timed_from_start = false,
    .operate = erase_flash,
    .ok_text = "Erasing Flash OK                             \n",
    .failed_text = "Erasing Flash Failed, code %d                \n",
};

const RunKind kReadRun = {
    .start_message = "start Read thread.",
    .timed_from_start = false,
    .operate = read_flash,
    .ok_text = "Read Flash OK                             \n",
    .failed_text = "Read Flash Failed, code %d                \n",
};

int run_device_operation(Download& d, const DownloadSettings& record, const RunKind& kind) {
    if (kind.start_message) d.log(kLogInfo, "%s", kind.start_message);
    CBootIntf boot(&d.m_uart);
    RunOutcome outcome;
    if (kind.timed_from_start) start_timing(outcome);
    run_steps(d, record, kind, outcome);
    if (outcome.failure) d.log(kLogInfo, "%s", outcome.failure);

    if (d.m_stop == 1) d.log(kLogInfo, "----->User Force Stop<-----\n");
    d.m_stop = 1;
    d.m_run_done = 1;
    platform::sleep_ms(kRunEndPauseMs);
    d.log(kLogInfo, "Total Test Time : %.3f s", run_seconds(outcome, platform::now_ms()));

    if (!outcome.ok && outcome.port_opened) recover_chip(d, boot);
    if (outcome.ok)
        d.log(kLogInfo, "%s", kind.ok_text);
    else
        d.log(kLogWarning, kind.failed_text, kRunFailureCode);
    d.show_result_banner(outcome.ok);
    return outcome.ok ? 1 : 0;
}

int Download::run_download(const DownloadSettings& record) {
    return run_device_operation(*this, record, kDownloadRun);
}

int Download::run_erase(const DownloadSettings& record) {
    return run_device_operation(*this, record, kEraseRun);
}

int Download::run_read(const DownloadSettings& record) {
    return run_device_operation(*this, record, kReadRun);
}

}  // namespace qx

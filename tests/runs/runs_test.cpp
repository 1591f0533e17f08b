// The download, erase and read runs against the simulated chip in virtual time:
// each failing step, the recovery after a failure, the timing, the result lines and
// the banners.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "app/console_text.h"
#include "controller/run_steps.h"
#include "run_fixture.h"

namespace {

using runs_test::chip_config;
using runs_test::file_entry;
using runs_test::reboot_frame;
using runs_test::RunBench;
using runs_test::RunCapture;
using runs_test::silent_chip;

const std::string kConnectSuccess = "Current port : COM1 + BaudRate : 115200 connect success";
const std::string kConnectFailed = "Current port : COM1 + BaudRate : 115200 connect failed";
const std::string kWritingFailed = "Writing Flash Failed, code 0                \n";
const std::string kRule = std::string(62, '=');

// A record as the command driver prepares a download of one image.
qx::DownloadSettings one_image() {
    qx::DownloadSettings record;
    record.has_file_list = true;
    record.file_list = {file_entry(0x11000, 0x1000)};
    return record;
}

void expect_recovery(const RunBench& bench, const RunCapture& run) {
    EXPECT_EQ(run.count("Boot_Reboot\n"), 1);
    // Reboot sends its request three times; the recovery sends it twice.
    EXPECT_EQ(bench.sent(reboot_frame()), 6);
    EXPECT_FALSE(bench.port.is_open());
}

void expect_warning_banner(const RunCapture& run) {
    EXPECT_NE(run.console().find(qx::warning_banner()), std::string::npos);
    EXPECT_EQ(run.log().find(qx::done_banner()), std::string::npos);
}

TEST(Run, PortThatCannotBeOpened) {
    RunBench bench(chip_config("QX5410N"));
    bench.port.set_missing(true);
    RunCapture run;
    EXPECT_EQ(bench.d.run_download(one_image()), 0);
    run.finish();
    EXPECT_EQ(run.count(kConnectFailed), 1);
    EXPECT_EQ(run.count("Connect device fail!"), 1);
    EXPECT_EQ(run.count("Total Test Time : 0.000 s"), 1);
    EXPECT_EQ(run.count("Boot_Reboot\n"), 0);
    EXPECT_TRUE(bench.link->writes.empty());
    EXPECT_EQ(run.count(kWritingFailed), 1);
    expect_warning_banner(run);
}

// Failures after the port opened: each is reported once with its text, then the chip is
// rebooted out of the loader and the port released.
struct StepFailure {
    const char* name;
    qx::sim::ChipConfig chip;
    qx::DownloadSettings record;
    const char* text;
};

qx::DownloadSettings list_with(std::vector<qx::FileEntry> entries) {
    qx::DownloadSettings record;
    record.has_file_list = true;
    record.file_list = std::move(entries);
    return record;
}

TEST(Run, StepFailuresRecoverTheChip) {
    const StepFailure cases[] = {
        {"empty list", chip_config("QX5410N"), list_with({}), "No file is added!"},
        {"nothing selected", chip_config("QX5410N"),
         list_with({file_entry(0x11000, 0x1000, false), file_entry(0x20000, 0x100, false)}),
         "No file is selected!"},
        {"silent chip", silent_chip(), one_image(), "GetBus fail!"},
        // Identified, but no family serves this chip.
        {"no family", chip_config("QX5410A"), one_image(), "get_chip_info fail!"},
    };
    for (const StepFailure& c : cases) {
        SCOPED_TRACE(c.name);
        RunBench bench(c.chip);
        RunCapture run;
        EXPECT_EQ(bench.d.run_download(c.record), 0);
        run.finish();
        EXPECT_EQ(run.count(c.text), 1);
        EXPECT_EQ(run.count("Connect device fail!"), 0);
        expect_recovery(bench, run);
        EXPECT_LT(run.position(c.text), run.position("Boot_Reboot\n"));
        EXPECT_EQ(run.count(kWritingFailed), 1);
        expect_warning_banner(run);
    }
}

// The run's reconnection after a failure does not announce itself again.
TEST(Run, OnlyTheFirstConnectionIsAnnounced) {
    RunBench bench(chip_config("QX5410N"));
    RunCapture run;
    EXPECT_EQ(bench.d.run_download(list_with({})), 0);
    run.finish();
    EXPECT_EQ(bench.link->opens, 2);
    EXPECT_EQ(run.count(kConnectSuccess), 1);
    EXPECT_LT(run.position(kConnectSuccess), run.position("No file is added!"));
}

TEST(Run, FailedRecoveryReconnectIsReported) {
    RunBench bench(chip_config("QX5410N"));
    bench.link->max_opens = 1;
    RunCapture run;
    EXPECT_EQ(bench.d.run_download(list_with({})), 0);
    run.finish();
    EXPECT_EQ(run.count("No file is added!"), 1);
    EXPECT_EQ(run.count(kConnectFailed), 1);
    EXPECT_EQ(run.count("Connect device fail!"), 1);
    EXPECT_LT(run.position("Boot_Reboot\n"), run.position("Connect device fail!"));
    // The second reboot had no port to go out on.
    EXPECT_EQ(bench.sent(reboot_frame()), 3);
    EXPECT_EQ(run.count(kWritingFailed), 1);
}

// Erase and read measure nothing before the bus acquisition; a download measures from its start.
TEST(Run, FailureBeforeAcquisitionTimesOnlyTheDownload) {
    const std::pair<int (qx::Download::*)(const qx::DownloadSettings&), const char*> cases[] = {
        {&qx::Download::run_download, "Total Test Time : 0.010 s"},
        {&qx::Download::run_erase, "Total Test Time : 0.000 s"},
        {&qx::Download::run_read, "Total Test Time : 0.000 s"},
    };
    for (const auto& [run_member, time_line] : cases) {
        SCOPED_TRACE(time_line);
        RunBench bench(chip_config("QX5410N"));
        RunCapture run;
        EXPECT_EQ((bench.d.*run_member)(list_with({})), 0);
        run.finish();
        EXPECT_EQ(run.count(time_line), 1) << run.log();
    }
}

// The selected entries' lengths, doubled, are the run's byte total.
TEST(Run, TotalBytesCountSelectedEntriesTwice) {
    RunBench bench(silent_chip());
    RunCapture run;
    bench.d.run_download(list_with({file_entry(0x11000, 0x100), file_entry(0x20000, 0x400, false),
                                    file_entry(0x30000, 0x200)}));
    EXPECT_EQ(bench.d.m_total_bytes, 0x600);
}

// The measured time starts after the bus acquisition: a failed acquisition measures only
// the closing pause.
TEST(Run, TimeStartsAfterBusAcquisition) {
    for (auto run_member :
         {&qx::Download::run_download, &qx::Download::run_erase, &qx::Download::run_read}) {
        RunBench bench(silent_chip());
        RunCapture run;
        const uint64_t before = bench.clock.now_us();
        EXPECT_EQ((bench.d.*run_member)(one_image()), 0);
        run.finish();
        EXPECT_GT(bench.clock.now_us() - before, 1000000u);  // the acquisition took its time-outs
        EXPECT_EQ(run.count("Total Test Time : 0.010 s"), 1) << run.log();
    }
}

TEST(Run, StartersClearTheRunStateAndRunsEndStopped) {
    RunBench bench(chip_config("QX5410N"));
    bench.port.set_missing(true);
    bench.d.m_total_bytes = 99;
    bench.d.m_progress_done = 5;
    bench.d.m_progress_total = 7;
    {
        RunCapture run;
        EXPECT_EQ(bench.d.start_download(), 0);
        run.finish();
        EXPECT_EQ(run.count("----->User Force Stop<-----\n"), 0);
    }
    EXPECT_EQ(bench.d.m_total_bytes, 0);
    EXPECT_EQ(bench.d.m_progress_done, 0);
    EXPECT_EQ(bench.d.m_progress_total, 0);
    EXPECT_EQ(bench.d.m_stop, 1);
    EXPECT_EQ(bench.d.m_run_done, 1);
    // A run that finds the stop request set (as the last run left it) says so.
    RunCapture run;
    EXPECT_EQ(bench.d.run_download(one_image()), 0);
    run.finish();
    EXPECT_EQ(run.count("----->User Force Stop<-----\n"), 1);
}

// The identified family's operation decides the run: here it has nothing to write (the
// controller's own file list is empty), fails after its finishing step (reboot, port
// closed), and the run still recovers the chip.
TEST(Run, FamilyOperationFailureIsTheRunResult) {
    RunBench bench(chip_config("QX5410N"));
    bench.d.m_retry_count = 1;
    RunCapture run;
    EXPECT_EQ(bench.d.run_download(one_image()), 0);
    run.finish();
    EXPECT_EQ(run.count("Current Chip is : QX5410N"), 1);
    EXPECT_EQ(run.count("get_chip_info fail!"), 0);
    EXPECT_EQ(run.count("GetBus fail!"), 0);
    EXPECT_EQ(run.count("Boot_Reboot\n"), 2);
    // The family's three frames; the recovery's first Reboot meets the port the family
    // closed, its second sends three more.
    EXPECT_EQ(bench.sent(reboot_frame()), 6);
    EXPECT_FALSE(bench.port.is_open());
    EXPECT_EQ(run.count(kWritingFailed), 1);
}

// ---- Result lines and banners of the three runs ----

struct RunTexts {
    const char* name;
    int (qx::Download::*run)(const qx::DownloadSettings&);
    const qx::RunKind* kind;
    const char* start_message;  // or null
    const char* ok_line;
    const char* failed_line;
};

const RunTexts kRunTexts[] = {
    {"download", &qx::Download::run_download, &qx::kDownloadRun, nullptr,
     "Writing Flash OK                             \n",
     "Writing Flash Failed, code 0                \n"},
    {"erase", &qx::Download::run_erase, &qx::kEraseRun, "start download thread. ",
     "Erasing Flash OK                             \n",
     "Erasing Flash Failed, code 0                \n"},
    {"read", &qx::Download::run_read, &qx::kReadRun, "start Read thread.",
     "Read Flash OK                             \n", "Read Flash Failed, code 0                \n"},
};

TEST(RunResult, FailureLineAndWarningBanner) {
    for (const RunTexts& t : kRunTexts) {
        SCOPED_TRACE(t.name);
        RunBench bench(chip_config("QX5410N"));
        bench.port.set_missing(true);
        RunCapture run;
        EXPECT_EQ((bench.d.*t.run)(one_image()), 0);
        run.finish();
        EXPECT_EQ(run.count(t.failed_line), 1);
        EXPECT_EQ(run.count(t.ok_line), 0);
        if (t.start_message) {
            EXPECT_EQ(run.count(t.start_message), 1);
            EXPECT_LT(run.position(t.start_message), run.position(kConnectFailed));
        }
        // The banner follows the result line, framed by its rule of 62 "=".
        const std::size_t banner = run.log().find("\r\n" + kRule + "\r\n");
        ASSERT_NE(banner, std::string::npos);
        EXPECT_LT(run.position(t.failed_line), banner);
        EXPECT_NE(run.log().find("(warning)", banner), std::string::npos);
        expect_warning_banner(run);
    }
}

// The family operation is replaced by a stub step here: everything around it (connect,
// acquisition, identification against the simulated chip, timing, report) is the real run.
const qx::CQX_WIFI_CHIPSET* g_operated_family = nullptr;
int g_operations = 0;

bool stub_operation_succeeds(qx::CQX_WIFI_CHIPSET& family) {
    g_operated_family = &family;
    ++g_operations;
    return true;
}

TEST(RunResult, SuccessLineAndDoneBannerWithoutRecovery) {
    for (const RunTexts& t : kRunTexts) {
        SCOPED_TRACE(t.name);
        RunBench bench(chip_config("QX5410N"));
        qx::RunKind kind = *t.kind;
        kind.operate = stub_operation_succeeds;
        g_operations = 0;
        RunCapture run;
        EXPECT_EQ(qx::run_device_operation(bench.d, one_image(), kind), 1);
        run.finish();
        EXPECT_EQ(g_operations, 1);
        EXPECT_EQ(g_operated_family, bench.d.m_chipset.get());
        EXPECT_EQ(run.count(t.ok_line), 1);
        EXPECT_EQ(run.count(t.failed_line), 0);
        EXPECT_EQ(run.count("Boot_Reboot\n"), 0);
        EXPECT_EQ(bench.sent(reboot_frame()), 0);
        // A successful run leaves the port as the operation left it.
        EXPECT_TRUE(bench.port.is_open());
        const std::string done = qx::done_banner();
        EXPECT_EQ(done.rfind("\r\n" + kRule + "\r\n", 0), 0u);
        EXPECT_NE(done.find("(done)"), std::string::npos);
        EXPECT_NE(done.find("{All Finished Successfully}"), std::string::npos);
        EXPECT_NE(run.console().find(done), std::string::npos);
        EXPECT_LT(run.position(t.ok_line), run.log().find(done));
        EXPECT_EQ(run.log().find(qx::warning_banner()), std::string::npos);
    }
}

}  // namespace

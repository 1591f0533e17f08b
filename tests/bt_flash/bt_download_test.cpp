// The Bluetooth/generic download against the simulated chip in virtual time: sectors
// written and checked by CRC, blank sectors skipped, the last one padded; a sector that
// comes out wrong is rewritten after a reconnection; images refused before anything is
// erased; the QX2350's part; the DLP acquisition; an unknown flash part; the stop request.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/bt_bench.h"
#include "support/log_capture.h"

namespace {

using qx::test::bt::Bench;
using qx::test::bt::BenchOptions;
using qx::test::bt::Bytes;
using qx::test::bt::pattern;

const std::string kWritingOk = "Writing Flash OK                             \n";

// 0x3800 bytes for 0x10000 whose second sector is blank.
Bytes image_with_blank_sector() {
    Bytes image = pattern(0x3800, 1);
    std::fill(image.begin() + 0x1000, image.begin() + 0x2000, 0xFF);
    return image;
}

struct DownloadRun {
    explicit DownloadRun(BenchOptions options = {}, const std::string& name = "run")
        : bench(options), dir(qx::test::bt::scratch_dir(name)) {}

    // The image file of the run at `start`.
    void add_image(const Bytes& image, uint32_t start) {
        const std::string path = dir + "/app" + std::to_string(bench.d.m_file_list.size()) + ".bin";
        qx::test::write_file(path, image);
        bench.add_entry(path, start, static_cast<uint32_t>(image.size()));
    }

    ~DownloadRun() { std::filesystem::remove_all(dir); }

    Bench bench;
    std::string dir;
};

TEST(BtDownload, WritesCheckedSectorsSkipsBlankOnesAndPadsTheLast) {
    DownloadRun run({}, "plain");
    Bench& bench = run.bench;
    const Bytes before = pattern(0x20000, 7);
    bench.chip.flash().load(before.data(), before.size());
    const Bytes image = image_with_blank_sector();
    run.add_image(image, 0x10000);
    qx::test::LogCapture log;

    ASSERT_EQ(bench.d.start_download(), 1);

    EXPECT_EQ(bench.flash(0x10000, 0x3800), image);
    EXPECT_EQ(bench.flash(0x13800, 0x800), Bytes(0x800, 0xFF));
    EXPECT_EQ(bench.flash(0x14000, 0xC000), Bytes(before.begin() + 0x14000, before.end()));
    EXPECT_EQ(bench.flash(0x0, 0x10000), Bytes(before.begin(), before.begin() + 0x10000));
    EXPECT_EQ(bench.sector_writes(), (std::vector<uint32_t>{0x10000, 0x12000, 0x13000}));
    EXPECT_EQ(bench.commands("CheckCRC"), 3);
    EXPECT_EQ(log.count("Current Chip is : Generic Chip"), 1);
    EXPECT_EQ(log.count("Total sectors:4.\n"), 1);
    EXPECT_EQ(log.count("Unprotected Flash ->pass"), 1);
    EXPECT_EQ(log.count("Erase Flash ->pass"), 1);
    EXPECT_EQ(log.count("Download Flash ->pass"), 1);
    EXPECT_EQ(log.count("Enprotect flash ->pass"), 1);
    EXPECT_EQ(log.count("Boot_Reboot\n"), 1);
    EXPECT_EQ(log.count(kWritingOk), 1);
    EXPECT_TRUE(bench.chip.flash().is_protected());
    EXPECT_EQ(log.text().find("not built yet"), std::string::npos);
}

// The chip programs a wrong bit once (twice) into the sector at 0x12000: the CRC check
// catches it, the family reconnects and rewrites the sector (and gives up the second time).
TEST(BtDownload, SectorWithWrongCrcIsRewrittenAfterAReconnection) {
    for (const int corruptions : {1, 2}) {
        SCOPED_TRACE(corruptions);
        DownloadRun run(
            qx::test::bt::corrupting_options(std::vector<uint32_t>(corruptions, 0x12000)),
            "rewrite");
        Bench& bench = run.bench;
        const Bytes image = pattern(0x4000, 2);
        run.add_image(image, 0x10000);
        qx::test::LogCapture log;

        const int result = bench.d.start_download();

        const std::vector<uint32_t> writes = bench.sector_writes();
        EXPECT_EQ(std::count(writes.begin(), writes.end(), 0x12000u), 2);
        EXPECT_EQ(log.count("Check CRC32 @0x00012000,length:0x1000 fail.\n"), corruptions);
        EXPECT_EQ(log.count("QX_SWDL_ConnectRetry ->pass"), 1);
        EXPECT_EQ(log.count("Set baudrate:" + std::to_string(bench.d.m_baudrate) + " pass"), 1);
        if (corruptions == 1) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(bench.flash(0x10000, 0x4000), image);
            EXPECT_EQ(log.count(kWritingOk), 1);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(log.count("Download Flash ->pass"), 0);
            EXPECT_EQ(std::count(writes.begin(), writes.end(), 0x13000u), 0);
        }
    }
}

// After the images the configuration records named by the options are written; a JSON file
// that cannot be read ends the download with the record's read message before the erase.
TEST(BtDownload, ConfigurationRecordsFollowTheImages) {
    struct Case {
        const char* json;
        bool ok;
    } cases[] = {
        {R"({"BLE": {"enable": true, "basic address": "7E000", "BT": {"name": "abc"}}})", true},
        {R"({"BLE": {"enable": true, "basic address": "7E000",,}})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        DownloadRun run({}, "records");
        Bench& bench = run.bench;
        const Bytes image = pattern(0x2000, 5);
        run.add_image(image, 0x0);
        bench.d.m_settings.bt_ble = true;
        bench.d.m_settings.bt_cfg_file = run.dir + "/bt.json";
        qx::test::write_file(bench.d.m_settings.bt_cfg_file,
                             Bytes(c.json, c.json + std::string(c.json).size()));
        qx::test::LogCapture log;

        EXPECT_EQ(bench.d.start_download(), c.ok ? 1 : 0);

        if (c.ok) {
            EXPECT_EQ(bench.flash(0x0, 0x2000), image);
            EXPECT_EQ(bench.flash(0x7E008, 4), (Bytes{'a', 'b', 'c', 0x00}));
            EXPECT_EQ(bench.flash(0x7E028, 1), Bytes{3});
            EXPECT_EQ(log.count(kWritingOk), 1);
        } else {
            EXPECT_EQ(log.count("read ble config from json file fail."), 1);
            EXPECT_EQ(log.count(kWritingOk), 0);
            EXPECT_TRUE(bench.erases().empty());
            EXPECT_TRUE(bench.sector_writes().empty());
        }
    }
}

// Every image is checked before anything is erased or written.
TEST(BtDownload, ImagesThatDoNotFitAreRefusedBeforeTheErase) {
    struct Case {
        const char* name;
        uint32_t start;
        uint32_t size;
        const char* message;  // "%s": the image path
    } cases[] = {
        {"unaligned", 0x1800, 0x1000, "Error,start address @0x00001800 is not 4K aligned.\n"},
        {"one byte past the end", 0x1FF000, 0x1001,
         "bin file ( StartAddress + FileLength) too large ---> %s"},
        // start + size wraps in 32 bits to a small number.
        {"wrapping", 0xFFFFF000, 0x2000, "bin file ( StartAddress + FileLength) too large ---> %s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadRun run({}, "refused");
        Bench& bench = run.bench;
        run.add_image(pattern(c.size, 4), 0x0);
        run.add_image(pattern(c.size, 4), c.start);
        qx::test::LogCapture log;

        EXPECT_EQ(bench.d.start_download(), 0);

        char message[512];
        std::snprintf(message, sizeof message, c.message, bench.d.m_file_list[1].file_path.c_str());
        EXPECT_EQ(log.count(message), 1);
        EXPECT_TRUE(bench.erases().empty());
        EXPECT_TRUE(bench.sector_writes().empty());
        // The family's finishing step, then the run's recovery.
        EXPECT_EQ(log.count("Boot_Reboot\n"), 2);
    }
}

TEST(BtDownload, MissingImageFileFails) {
    DownloadRun run({}, "missing");
    run.bench.add_entry(run.dir + "/none.bin", 0x0, 0x100);
    qx::test::LogCapture log;

    EXPECT_EQ(run.bench.d.start_download(), 0);

    EXPECT_EQ(log.count("Read bin file:" + run.dir + "/none.bin fail.\n"), 1);
    EXPECT_TRUE(run.bench.erases().empty());
}

// --bt-nomid: sector erases only, no status register to unprotect or protect.
TEST(BtDownload, PartWithoutMid) {
    DownloadRun run(qx::test::bt::qx2350_options(), "nomid");
    Bench& bench = run.bench;
    const Bytes image = pattern(0x12345, 6);
    run.add_image(image, 0x20000);
    qx::test::LogCapture log;

    ASSERT_EQ(bench.d.start_download(), 1);

    EXPECT_EQ(bench.flash(0x20000, 0x12345), image);
    EXPECT_EQ(bench.commands("FlashErase"), 0);
    EXPECT_EQ(bench.commands("FlashErase4K"), 0x13);
    EXPECT_EQ(bench.commands("FlashGetMID") + bench.commands("FlashReadSR") +
                  bench.commands("FlashWriteSR"),
              0);
    EXPECT_EQ(log.count("Unprotecting Flash..."), 0);
    EXPECT_EQ(log.count(kWritingOk), 1);
}

// --bt-dlp: the bridge is put into download mode before the first link check.
TEST(BtDownload, DlpSetUpBeforeTheAcquisition) {
    DownloadRun run({}, "dlp");
    Bench& bench = run.bench;
    bench.d.m_settings.bt_dlp = true;
    const Bytes image = pattern(0x1000, 8);
    run.add_image(image, 0x0);
    qx::test::LogCapture log;

    ASSERT_EQ(bench.d.start_download(), 1);

    EXPECT_EQ(log.count("set_dlp_mode"), 1);
    EXPECT_EQ(log.count("Set DLP mode enable."), 1);
    EXPECT_EQ(bench.commands("DlpModeSet"), 1);
    EXPECT_EQ(bench.commands("DlpConnectSet"), 1);
    EXPECT_EQ(bench.flash(0x0, 0x1000), image);
}

// A flash part missing from the table: every operation fails before touching the flash and
// still ends with the finishing step.
TEST(BtFamily, UnknownFlashPartFailsEveryOperation) {
    DownloadRun run({}, "unknown");
    Bench& bench = run.bench;
    run.add_image(pattern(0x1000, 1), 0x0);
    bench.d.m_read_path = run.dir + "/dump.bin";
    ASSERT_TRUE(bench.identify());
    bench.d.m_flash_mid = 0x123456;
    qx::CQX_FLASH_COMMON& family = bench.family();
    using Operation = bool (qx::CQX_FLASH_COMMON::*)();
    for (const Operation operation :
         {&qx::CQX_FLASH_COMMON::do_Download_Start, &qx::CQX_FLASH_COMMON::do_Read_Start,
          &qx::CQX_FLASH_COMMON::do_Erase_Start}) {
        const std::size_t commands = bench.chip.command_log().size();
        qx::test::LogCapture log;

        EXPECT_FALSE((family.*operation)());

        EXPECT_EQ(log.count("ERR_CODE_NotSupportedFlash"), 1);
        EXPECT_EQ(log.count("Boot_Reboot\n"), 1);
        for (std::size_t i = commands; i < bench.chip.command_log().size(); ++i) {
            const std::string name = bench.chip.command_log()[i].name;
            EXPECT_EQ(name.rfind("Flash", 0), std::string::npos) << name;
        }
    }
    EXPECT_TRUE(qx::test::file_bytes(run.dir + "/dump.bin").empty());
}

TEST(BtDownload, StopRequestEndsTheWriteAtTheNextSector) {
    DownloadRun run(qx::test::bt::unprotected_options(), "stop");
    Bench& bench = run.bench;
    run.add_image(pattern(0x4000, 3), 0x0);
    ASSERT_TRUE(bench.identify());
    bench.family().m_settings = qx::DownloadSettings();
    int writes = 0;
    bench.chip.set_command_observer([&](const qx::sim::CommandRecord& r) {
        if (std::string(r.name) == "FlashWrite4K" && ++writes == 1) bench.d.m_stop = 1;
    });

    EXPECT_FALSE(bench.family().download_flash_common(bench.d.m_file_list[0]));

    EXPECT_EQ(writes, 1);
}

}  // namespace

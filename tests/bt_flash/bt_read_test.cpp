// Reading on the Bluetooth/generic family: the whole flash into the output file, the
// QX2350's NVR beside it, the NVR file name, a lost reply read again, failures and the
// stop request.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "boot/boot_command_table.h"
#include "support/boot_frames.h"
#include "support/bt_bench.h"
#include "support/log_capture.h"

namespace {

using qx::test::file_bytes;
using qx::test::bt::Bench;
using qx::test::bt::BenchOptions;
using qx::test::bt::Bytes;
using qx::test::bt::pattern;

// Includes the trailing spaces exactly as the log prints them.
const std::string kReadOk = "Read Flash OK                             \n";

// Sets the bench up as a read run into a scratch directory; the destructor removes that directory
// even when an ASSERT ends the test early.
struct ReadRun {
    ReadRun(BenchOptions options, const std::string& name)
        : bench(options), dir(qx::test::bt::scratch_dir(name)) {
        bench.d.m_operation = qx::kOperationRead;
        bench.d.m_read_path = dir + "/dump.bin";
        // The entry covers only 0x0 to 0x1000, yet the tests expect the full flash in the file, so
        // its length does not limit the dump.
        bench.add_entry(bench.d.m_read_path, 0x0, 0x1000);
    }
    ~ReadRun() { std::filesystem::remove_all(dir); }

    Bench bench;
    std::string dir;
};

TEST(BtRead, DumpsTheWholeFlash) {
    ReadRun run({}, "whole");
    const Bytes image = pattern(0x200000, 5);
    run.bench.chip.flash().load(image.data(), image.size());
    qx::test::LogCapture log;

    ASSERT_EQ(run.bench.d.start_read(), 1);

    EXPECT_EQ(file_bytes(run.dir + "/dump.bin"), image);
    EXPECT_FALSE(std::filesystem::exists(run.dir + "/dump_nvr.bin"));
    // 0x200000 / 0x1000 = 512 sectors of 4 KiB.
    EXPECT_EQ(log.count("Total sectors:512.\n"), 1);
    EXPECT_EQ(log.count(kReadOk), 1);
    EXPECT_EQ(log.count("Boot_Reboot\n"), 1);
}

// A 32 MiB part fills two of the 16 MiB read buffers.
TEST(BtRead, DumpsAPartLargerThanOneReadBuffer) {
    BenchOptions options;
    options.mid = 0x1940C8;  // GD25Q256E
    ReadRun run(options, "large");
    // 32u << 20 is 32 MiB, matching the part selected by the MID above.
    const Bytes image = pattern(32u << 20, 8);
    run.bench.chip.flash().load(image.data(), image.size());

    ASSERT_EQ(run.bench.d.start_read(), 1);

    // EXPECT_TRUE on == avoids printing two 32 MiB vectors when they differ.
    EXPECT_TRUE(file_bytes(run.dir + "/dump.bin") == image);
}

// With --bt-nomid the QX2350's 2 KiB NVR goes to dump_nvr.bin beside the flash image.
TEST(BtRead, PartWithoutMidAlsoDumpsTheNvr) {
    ReadRun run(qx::test::bt::qx2350_options(), "nvr");
    const Bytes image = pattern(0x80000, 6);
    run.bench.chip.flash().load(image.data(), image.size());
    qx::test::LogCapture log;

    ASSERT_EQ(run.bench.d.start_read(), 1);

    EXPECT_EQ(file_bytes(run.dir + "/dump.bin"), image);
    // Compared with the NVR content the simulated QX2350 holds.
    EXPECT_EQ(file_bytes(run.dir + "/dump_nvr.bin"), qx::sim::qx2350_nvr_contents());
    // FlashRead is the command the lost-reply test sees at NVR addresses; sixteen of them over the
    // 2 KiB NVR make 128 bytes each.
    EXPECT_EQ(run.bench.commands("FlashRead"), 16);
    EXPECT_EQ(log.count("Dump for NVR data.\n"), 1);
}

TEST(BtRead, NvrFileName) {
    struct Case {
        const char* output;
        const char* nvr;
    } cases[] = {
        {"dump.bin", "dump_nvr.bin"},
        {"/out/a.bin.bak", "/out/a_nvr.bin.bak"},
        {"/out/flash", "/out/flash_nvr.bin"},
        {"/x.bin/y.bin", "/x_nvr.bin/y.bin"},  // the first ".bin", wherever it is
    };
    // "_nvr" goes before the first ".bin" anywhere in the path; with no ".bin", "_nvr.bin" is
    // appended.
    for (const Case& c : cases) EXPECT_EQ(qx::nvr_path_of(c.output), c.nvr) << c.output;
}

// A lost sector reply is read again; a lost NVR block six times ends the read with failure.
TEST(BtRead, LostRepliesAreReadAgainWithinTheirBudget) {
    ReadRun run(qx::test::bt::qx2350_options(), "lost");
    const Bytes image = pattern(0x80000, 7);
    run.bench.chip.flash().load(image.data(), image.size());
    int lost_sector_reads = 0;
    // Returning true drops the frame; long_frame decodes the command code and address, and frames
    // it cannot decode pass.
    run.bench.link->tamper = [&](Bytes& frame) {
        uint8_t code = 0;
        uint32_t address = 0;
        if (!qx::test::long_frame(frame, code, address)) return false;
        // Only the first read of sector 0x3000 is lost, so its retry succeeds.
        if (code == qx::boot_commands::kFlashRead4K.code && address == 0x3000)
            return ++lost_sector_reads == 1;
        // The NVR block at 0xA8040080 is lost on every try, using up its budget.
        return code == qx::boot_commands::kFlashRead.code && address == 0xA8040080;
    };
    qx::test::LogCapture log;

    // Returns 0 because the NVR failed, though the flash image itself is written complete.
    EXPECT_EQ(run.bench.d.start_read(), 0);

    // Two: the lost first attempt and the retry that got through.
    EXPECT_EQ(lost_sector_reads, 2);
    EXPECT_EQ(file_bytes(run.dir + "/dump.bin"), image);
    EXPECT_EQ(log.count("Read sector @0xa8040080 fail.\n"), 1);
    EXPECT_EQ(log.count("dump flash nvr data fail."), 1);
    // A failed NVR read leaves no NVR file at all.
    EXPECT_FALSE(std::filesystem::exists(run.dir + "/dump_nvr.bin"));
}

TEST(BtRead, StopRequestEndsTheDumpWithoutAFile) {
    ReadRun run({}, "stop");
    ASSERT_TRUE(run.bench.identify());
    // Fresh default settings, since dump_flash_common is called directly instead of through
    // start_read.
    run.bench.family().m_settings = qx::DownloadSettings();
    int reads = 0;
    run.bench.chip.set_command_observer([&](const qx::sim::CommandRecord& r) {
        // The request is set on the third sector read, partway through the flash.
        if (std::string(r.name) == "FlashRead4K" && ++reads == 3) run.bench.d.m_stop = 1;
    });
    qx::test::LogCapture log;

    EXPECT_FALSE(run.bench.family().dump_flash_common(run.dir + "/dump.bin"));

    EXPECT_EQ(reads, 3);
    // An interrupted dump writes no partial file.
    EXPECT_FALSE(std::filesystem::exists(run.dir + "/dump.bin"));
}

TEST(BtRead, UnwritableOutputFails) {
    ReadRun run({}, "unwritable");
    // The parent directories do not exist, so the file cannot be created.
    run.bench.d.m_read_path = run.dir + "/no/such/dir/dump.bin";
    qx::test::LogCapture log;

    EXPECT_EQ(run.bench.d.start_read(), 0);

    EXPECT_EQ(log.count("Write file:" + run.bench.d.m_read_path + " fail.\n"), 1);
    EXPECT_EQ(log.count("dump whole flash fail."), 1);
}

}  // namespace

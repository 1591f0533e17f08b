// End to end: the built qx_loader against build/qx_chip_sim on a pseudo-terminal, on the
// system clock. Each case checks the exit code, the key console lines and the flash image
// the simulator writes out when it stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/loader_e2e_fixture.h"

namespace {

using namespace qx::test;

// The flash image and every expected image below are kFlashSize bytes long, so each sector loop
// and each whole-image comparison covers the full 2 MB part.
constexpr uint32_t kFlashSize = 0x200000;  // the GD25Q16B behind MID 0x1540C8

// Downloads that succeed: files at their addresses (padded with 0xFF to 256 bytes), MAC and
// device name patched in, and everything else keeping the bytes the flash held before.
TEST_F(LoaderE2e, DownloadsWriteTheirBytesAndKeepTheRest) {
    // Seeded inputs: first spans 0x11000–0x12234 and second starts at 0x20000, so the two-file
    // case has no overlap, while large covers 0x40000 bytes, sixty-four 4 KB sectors, which gives
    // the fault case many frames to drop or flip.
    const Bytes first = noise(0x1234, 1);
    const Bytes second = noise(0x2100, 2);
    const Bytes large = noise(0x40000, 3);
    struct Placement {
        const char* file;
        uint32_t address;
    };
    struct Patch {
        uint32_t address;
        Bytes bytes;
    };
    struct Case {
        const char* name;
        std::vector<std::string> sim_args;
        std::string arguments;
        std::vector<Placement> files;
        // Patches are copied over the expected image after the files. The MAC case expects the
        // bytes reversed from the command line: aabbccddeeff lands as ff ee dd cc bb aa at
        // 0x1E000.
        std::vector<Patch> patches;
        // Extra console lines a case must show on top of the success lines every case checks;
        // empty when nothing more is expected.
        std::vector<std::string> lines;
    } cases[] = {
        {"two files",
         {},
         "--mainBin-multi first.bin@11000,second.bin@20000 -b 2000000",
         {{"first.bin", 0x11000}, {"second.bin", 0x20000}},
         {},
         {}},
        {"unaligned start",
         {},
         "-i first.bin -s 11100 -b 2000000",
         {{"first.bin", 0x11100}},
         {},
         {}},
        {"MAC and device name",
         {},
         "-i first.bin -s 11000 --mac=aabbccddeeff@0x1e000-6 --dev-name=tovar@0x2e000-5",
         {{"first.bin", 0x11000}},
         {{0x1E000, {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA}}, {0x2E000, {'t', 'o', 'v', 'a', 'r'}}},
         {"MAC StartAddr : 0x0001e000", "MAC Info : ff ee dd cc bb aa ", "Write DeviceID -> pass",
          "DeviceName StartAddr : 0x0002e000", "DeviceName Info : tovar",
          "Write DeviceName -> pass"}},
        // Lost replies and a bit flipped in a programmed sector are repaired by the loader's
        // own retries and CRC checks.
        {"dropped replies and a flipped bit",
         {"--faults", "seed=3,drop=0.01,flip=0.001"},
         "-i large.bin -s 11000 -b 2000000",
         {{"large.bin", 0x11000}},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The input files are rewritten on every pass, so each case reads the same bytes whatever
        // an earlier run left in the directory.
        write_file("first.bin", first);
        write_file("second.bin", second);
        write_file("large.bin", large);
        // The same seed gives both the image handed to the simulator and the base of the expected
        // image, so any byte the loader does not touch must match.
        const Bytes before = noise(kFlashSize, 42);
        Bytes expected = before;
        // Files are placed in list order and patches after them, so a patch wins over file bytes
        // at the same address.
        for (const Placement& p : c.files) place(expected, p.address, read_file(p.file));
        for (const Patch& p : c.patches) {
            std::copy(p.bytes.begin(), p.bytes.end(), expected.begin() + p.address);
        }

        // The Outcome carries the loader's exit code, its console text and the flash image the
        // simulator wrote out when it stopped.
        const Outcome out = run_on_sim(before, c.sim_args, "download", c.arguments);

        // A successful run exits with 1. The failure tests below expect 0.
        EXPECT_EQ(out.exit_code, 1) << out.console;
        EXPECT_TRUE(contains(out.console, "Writing Flash OK")) << out.console;
        EXPECT_TRUE(contains(out.console, kDoneBanner));
        for (const std::string& line : c.lines) EXPECT_TRUE(contains(out.console, line)) << line;
        // The size check comes first: std::equal below reads a full 0x1000 bytes of out.flash per
        // sector and would run past a shorter image.
        ASSERT_EQ(out.flash.size(), expected.size());
        // 0x200000 / 0x1000 gives 512 sectors. ASSERT stops at the first mismatch, so a broken run
        // reports one sector rather than hundreds.
        for (uint32_t sector = 0; sector < kFlashSize; sector += 0x1000) {
            // Sector by sector, so a failure names the place.
            ASSERT_TRUE(std::equal(expected.begin() + sector, expected.begin() + sector + 0x1000,
                                   out.flash.begin() + sector))
                << std::hex << "sector 0x" << sector;
        }
    }
}

TEST_F(LoaderE2e, ReadToTheConsolePrintsLinesOf256BytesAndChangesNothing) {
    const Bytes before = noise(kFlashSize, 7);
    // -f 5000-258 reads 0x258 = 600 bytes from 0x5000. Split into 256-byte console lines, that is
    // 256 + 256 + 88, the three lines checked below.
    const Outcome out = run_on_sim(before, {}, "read", "-f 5000-258 --console");

    EXPECT_EQ(out.exit_code, 1) << out.console;
    EXPECT_TRUE(contains(out.console, "[ 0 ] Successfully"));
    const struct {
        uint32_t offset;
        uint32_t length;
    } lines[] = {{0, 256}, {256, 256}, {512, 88}};
    for (const auto& line : lines) {
        const std::string text =
            "[ 0 ] out stream : " + hex(before.data() + 0x5000 + line.offset, line.length) + "\r\n";
        EXPECT_TRUE(contains(out.console, text)) << line.offset;
    }
    EXPECT_TRUE(contains(out.console, kDoneBanner));
    // With --console the bytes go to the console only: no file whose name contains _dump_ may
    // appear in the fixture directory.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        EXPECT_FALSE(contains(entry.path().filename().string(), "_dump_")) << entry.path();
    }
    // A read must leave every byte of the flash as it was.
    EXPECT_EQ(out.flash, before);
}

TEST_F(LoaderE2e, EraseBlanksTheRangeAndKeepsItsNeighbours) {
    // -f 11800-1000 erases 0x1000 bytes from 0x11800 up to 0x12800, half of each of the sectors at
    // 0x11000 and 0x12000. -c erases the whole part.
    struct Case {
        const char* command;
        const char* arguments;
        uint32_t start;
        uint32_t end;
    } cases[] = {
        {"erase", "-f 11800-1000", 0x11800, 0x12800},
        {"erase", "-c", 0, kFlashSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Bytes before = noise(kFlashSize, 9);
        Bytes expected = before;
        // Only [start, end) becomes 0xFF. Everything else keeps the seeded noise.
        std::fill(expected.begin() + c.start, expected.begin() + c.end, 0xFF);

        const Outcome out = run_on_sim(before, {}, c.command, c.arguments);

        EXPECT_EQ(out.exit_code, 1) << out.console;
        EXPECT_TRUE(contains(out.console, "EraseFlash ->pass"));
        EXPECT_TRUE(contains(out.console, "Erasing Flash OK"));
        EXPECT_TRUE(contains(out.console, kDoneBanner));
        ASSERT_EQ(out.flash.size(), expected.size());
        EXPECT_TRUE(out.flash == expected);
        // The named neighbours, spelled out.
        if (c.start == 0x11800) {
            // The untouched halves 0x11000–0x11800 and 0x12800–0x13000 must keep their noise,
            // which an erase of whole sectors would have blanked.
            EXPECT_TRUE(std::equal(before.begin() + 0x11000, before.begin() + 0x11800,
                                   out.flash.begin() + 0x11000));
            EXPECT_TRUE(std::equal(before.begin() + 0x12800, before.begin() + 0x13000,
                                   out.flash.begin() + 0x12800));
        }
    }
}

// Downloads that fail end with 0, the failure line and the warning banner, never with
// "Writing Flash OK"; the flash outside the file's range keeps its bytes.
TEST_F(LoaderE2e, FailedDownloadsReportAndExitWithZero) {
    struct Case {
        const char* name;
        std::vector<std::string> sim_args;
        std::string arguments;
        std::vector<std::string> lines;
        // True when the loader refuses before sending anything, so the whole image must match.
        // False when writing started, so only the bytes outside the file's span are compared.
        bool flash_untouched;
    } cases[] = {
        {"file too large for the part",
         {},
         "-i big.bin -s 1F0000",
         {"The bin : big.bin, startAddress is : 0x001f0000",
          "Current flash max size is : 2.0 M, but the bin size is : 0.1250 M",
          "bin file ( StartAddress + FileLength) too large ---> big.bin"},
         true},
        // The device goes silent part-way: the retries and reconnections run out.
        {"device stops answering",
         {"--faults", "stop-after=200"},
         "-i long.bin -s 11000 -b 2000000 -g 1 --retrycnt 2",
         {"LinkCheck Timeout"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // big.bin is 0x20000 bytes, 0.125 M. At 0x1F0000 it would end at 0x210000, past the
        // 0x200000 part. long.bin is 0x80000 bytes, long enough for the simulator to go silent
        // midway.
        write_file("big.bin", noise(0x20000, 5));
        write_file("long.bin", noise(0x80000, 6));
        const Bytes before = noise(kFlashSize, 11);

        const Outcome out = run_on_sim(before, c.sim_args, "download", c.arguments);

        EXPECT_EQ(out.exit_code, 0) << out.console;
        for (const std::string& line : c.lines) EXPECT_TRUE(contains(out.console, line)) << line;
        EXPECT_TRUE(contains(out.console, "Writing Flash Failed, code 0"));
        EXPECT_TRUE(contains(out.console, kWarningBanner));
        EXPECT_FALSE(contains(out.console, "Writing Flash OK"));
        ASSERT_EQ(out.flash.size(), before.size());
        if (c.flash_untouched) {
            EXPECT_TRUE(out.flash == before);
        } else {
            // long.bin at 0x11000 ends at 0x91000. Bytes below and above that span must keep their
            // noise, while the span itself may hold a partial write.
            EXPECT_TRUE(std::equal(before.begin(), before.begin() + 0x11000, out.flash.begin()));
            EXPECT_TRUE(
                std::equal(before.begin() + 0x91000, before.end(), out.flash.begin() + 0x91000));
        }
    }
}

TEST_F(LoaderE2e, UnsupportedFlashPartIsRefused) {
    write_file("app.bin", noise(0x2000, 4));
    const Bytes before = noise(kFlashSize, 13);
    write_file("flash_in.bin", before);
    // A MID missing from the flash table.
    ChipSimProcess sim(
        {"--chip", "QX5410N", "--mid", "0x123456", "--flash-in", (dir_ / "flash_in.bin").string()});
    // If the simulator will not start with this MID, the test skips instead of failing.
    if (!sim.ok()) {
        GTEST_SKIP() << "qx_chip_sim only simulates flash parts from the table (refuses MID "
                        "0x123456), so an unsupported part cannot be shown end to end";
    }
    // The loader runs against the simulator's terminal directly, so only the exit code and the
    // console are checked, not the flash.
    const Outcome out = run_loader(sim.slave_path(), "download -p 11 -i app.bin -s 11000");
    EXPECT_EQ(out.exit_code, 0) << out.console;
    EXPECT_TRUE(contains(out.console, "ERR_CODE_NotSupportedFlash"));
    EXPECT_TRUE(contains(out.console, kWarningBanner));
}

TEST_F(LoaderE2e, MissingPortEndsWithConnectDeviceFail) {
    write_file("app.bin", noise(0x2000, 4));
    // A path in the fixture directory with no file behind it. -p 11 shows up as COM11, and with no
    // -b the console names 115200.
    const Outcome out =
        run_loader((dir_ / "no_such_tty").string(), "download -p 11 -i app.bin -s 11000");

    EXPECT_EQ(out.exit_code, 0) << out.console;
    EXPECT_TRUE(contains(out.console, "Current port : COM11 + BaudRate : 115200 connect failed"));
    EXPECT_TRUE(contains(out.console, "Connect device fail!"));
    EXPECT_TRUE(contains(out.console, "Writing Flash Failed, code 0"));
    EXPECT_TRUE(contains(out.console, kWarningBanner));
    EXPECT_FALSE(contains(out.console, "Writing Flash OK"));
}

}  // namespace

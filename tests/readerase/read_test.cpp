// The read command against the simulated chip in virtual time: dump files and their
// names, the console form, and the failures that end a read.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "boot/boot_command_table.h"
#include "chips/flash_read.h"
#include "readerase_fixture.h"
#include "support/log_capture.h"

namespace {

using readerase_test::Bench;
using readerase_test::Bytes;
using readerase_test::file_bytes;
using readerase_test::files_in;
using readerase_test::long_frame;
using readerase_test::pattern;
using readerase_test::scratch_dir;

const uint8_t kRead4K = qx::boot_commands::kFlashRead4K.code;

bool starts_with(const std::string& text, const std::string& head) {
    return text.rfind(head, 0) == 0;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string hex(const Bytes& bytes) {
    std::string text;
    char byte[3];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        text += byte;
    }
    return text;
}

// Loads a recognisable flash and prepares a read run.
void prepare_read(Bench& bench) {
    const Bytes image = pattern(bench.chip.flash().size(), 3);
    bench.chip.flash().load(image.data(), image.size());
    bench.d.m_operation = qx::kOperationRead;
}

TEST(DumpFileName, StemDateTimeAndRange) {
    const qx::platform::LocalTime when{2024, 3, 5, 8, 7, 9, 0};
    struct Case {
        const char* path;
        uint32_t start;
        uint32_t length;
        const char* name;
    } cases[] = {
        {"app.bin", 0x11000, 0x1000, "app_dump_20240305_080709_0x11000_0x1000.bin"},
        {"flash.bin", 0x0, 0x1001, "flash_dump_20240305_080709_0x0_0x1001.bin"},
        {"abc", 0xABCDEF, 0x10, "abc_dump_20240305_080709_0xabcdef_0x10.bin"},
        {"1234", 0x1000, 0x2000, "_dump_20240305_080709_0x1000_0x2000.bin"},
        {"out/dir/x1.bin", 0x200000, 0x1, "out/dir/x1_dump_20240305_080709_0x200000_0x1.bin"},
    };
    for (const Case& c : cases) {
        qx::FileEntry entry;
        entry.file_path = c.path;
        entry.file_startAddr = c.start;
        entry.file_length = c.length;
        EXPECT_EQ(qx::dump_file_name(entry, when), c.name) << c.path;
    }
}

TEST(Read, WritesEachRangeIntoItsDumpFile) {
    Bench bench;
    prepare_read(bench);
    const std::string dir = scratch_dir("dump");
    bench.add_range(dir + "/app.bin", 0x11000, 0x1000);
    bench.add_range(dir + "/two.bin", 0x20000, 0x1001);
    qx::test::LogCapture log;

    ASSERT_EQ(bench.d.start_read(), 1);
    const auto names = files_in(dir);
    ASSERT_EQ(names.size(), 2u);
    // The date and time come from the clock when the read starts (a few seconds into the run).
    EXPECT_TRUE(starts_with(names[0], "app_dump_20240305_0807")) << names[0];
    EXPECT_TRUE(ends_with(names[0], "_0x11000_0x1000.bin")) << names[0];
    EXPECT_TRUE(starts_with(names[1], "two_dump_20240305_0807")) << names[1];
    EXPECT_TRUE(ends_with(names[1], "_0x20000_0x1001.bin")) << names[1];
    EXPECT_EQ(file_bytes(dir + "/" + names[0]), bench.flash(0x11000, 0x1000));
    // Whole sectors on the wire, exactly the length in the file.
    EXPECT_EQ(file_bytes(dir + "/" + names[1]), bench.flash(0x20000, 0x1001));
    EXPECT_EQ(bench.long_frames(kRead4K), 3);
    EXPECT_EQ(log.count("[ 1 ] file_length : 0x1001 (4 KB)"), 1);
    EXPECT_EQ(log.count("[ 0 ] Successfully, file path : " + dir + "/" + names[0]), 1);
    EXPECT_EQ(log.count("End ReadFlash!"), 2);
    EXPECT_EQ(log.count("Boot_Reboot\n"), 1);
    EXPECT_EQ(bench.sent_reboots(), 3);
    EXPECT_FALSE(bench.port.is_open());
    std::filesystem::remove_all(dir);
}

TEST(Read, ForceCreateWritesThePathItself) {
    Bench bench;
    prepare_read(bench);
    bench.d.m_force_create = 1;
    const std::string dir = scratch_dir("force");
    bench.add_range(dir + "/exact.bin", 0x3000, 0x1800);

    ASSERT_EQ(bench.d.start_read(), 1);
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"exact.bin"});
    EXPECT_EQ(file_bytes(dir + "/exact.bin"), bench.flash(0x3000, 0x1800));
    std::filesystem::remove_all(dir);
}

TEST(Read, ConsolePrintsLinesOf256BytesAndWritesNoFile) {
    Bench bench;
    prepare_read(bench);
    bench.d.m_console = true;
    const std::string dir = scratch_dir("console");
    bench.add_range(dir + "/shown.bin", 0x5000, 600);
    qx::test::LogCapture log;

    ASSERT_EQ(bench.d.start_read(), 1);
    EXPECT_TRUE(files_in(dir).empty());
    EXPECT_EQ(log.count("[ 0 ] Successfully"), 1);
    const Bytes data = bench.flash(0x5000, 600);
    const struct {
        uint32_t offset;
        uint32_t length;
    } lines[] = {{0, 256}, {256, 256}, {512, 88}};
    for (const auto& line : lines) {
        const Bytes part(data.begin() + line.offset, data.begin() + line.offset + line.length);
        EXPECT_EQ(log.count("[ 0 ] out stream : " + hex(part) + "\r\n"), 1) << line.offset;
    }
    std::filesystem::remove_all(dir);
}

// Each failure ends the read with its message, leaves no file for the entry, and still
// finishes (reboot, port closed).
TEST(Read, FailuresEndTheReadWithoutAFile) {
    struct Case {
        const char* name;
        // Called for every FlashRead4K with its address; true loses the frame.
        bool (*on_read)(Bench& bench, uint32_t address);
        const char* message;
    } cases[] = {
        {"user stop between sectors",
         [](Bench& bench, uint32_t address) {
             if (address == 0x13000) bench.d.m_stop = 1;
             return false;
         },
         "User cancel"},
        {"sector unreadable after one reconnection",
         [](Bench&, uint32_t address) { return address == 0x13000; },
         "retry failed,RetryCounts = 6 ,Flash address = 0x00013000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        prepare_read(bench);
        const std::string dir = scratch_dir("fail");
        bench.add_range(dir + "/part.bin", 0x12000, 0x3000);
        bench.link->tamper = [&](const Bytes& frame) {
            uint8_t code = 0;
            uint32_t address = 0;
            return long_frame(frame, code, address) && code == kRead4K && c.on_read(bench, address);
        };
        qx::test::LogCapture log;

        EXPECT_EQ(bench.d.start_read(), 0);
        EXPECT_EQ(log.count(c.message), 1);
        EXPECT_EQ(log.count("End ReadFlash!"), 0);
        EXPECT_TRUE(files_in(dir).empty());
        // The finishing step and the run's own recovery.
        EXPECT_EQ(log.count("Boot_Reboot\n"), 2);
        EXPECT_FALSE(bench.port.is_open());
        std::filesystem::remove_all(dir);
    }
}

// A changed byte in a read reply is caught by the chip's CRC of the sector and read again.
TEST(Read, CorruptedRepliesStillGiveAnExactDump) {
    qx::sim::FaultConfig faults;
    faults.seed = 11;
    faults.corrupt = 0.15;
    Bench bench("QX5410N", 0x1540C8, true, faults);
    prepare_read(bench);
    bench.d.m_force_create = 1;
    const std::string dir = scratch_dir("corrupt");
    bench.add_range(dir + "/whole.bin", 0x40000, 0x10000);

    ASSERT_EQ(bench.d.start_read(), 1);
    EXPECT_EQ(file_bytes(dir + "/whole.bin"), bench.flash(0x40000, 0x10000));
    // Some sectors were read more than once: the faults did hit the data.
    EXPECT_GT(bench.long_frames(kRead4K), 0x10);
    std::filesystem::remove_all(dir);
}

// A dump that cannot be created or written ends the read with the file and the reason.
TEST(Read, AnUnwritableDumpFailsTheRead) {
    const std::string dir = scratch_dir("unwritable");
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {dir + "/missing/part.bin",
         "[ 0 ] cannot create " + dir + "/missing/part.bin : " + std::strerror(ENOENT)},
        {"/dev/full", std::string("[ 0 ] cannot write /dev/full : ") + std::strerror(ENOSPC)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Bench bench;
        prepare_read(bench);
        bench.d.m_force_create = 1;
        bench.add_range(c.path, 0x12000, 0x3000);
        qx::test::LogCapture log;

        EXPECT_EQ(bench.d.start_read(), 0);
        EXPECT_EQ(log.count(c.message), 1);
        EXPECT_EQ(log.count("End ReadFlash!"), 0);
        EXPECT_EQ(log.count("[ 0 ] Successfully, file path : " + c.path), 0);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

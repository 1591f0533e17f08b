/*
 * Tests the logging functions against a pinned wall clock, so every stamp reads 2024-01-02
 * 03:04:05.006. Each LogTest closes any open log, works in its own random temporary directory, and
 * reads a file only after close_log_files so its content is complete. The cases cover which levels
 * reach the console, formatting and length limits, progress lines, hex traces, reopening, and
 * opens that fail.
 */
#include "app/log.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace {

namespace fs = std::filesystem;

// Written each time a log or trace file is opened, before any record.
const std::string kSeparator =
    "\n\n\n=====================================================================\n";
// The pinned time followed by four blanks, the prefix of each console line and each log record.
const std::string kStamp = "2024-01-02 03:04:05.006    ";

// Text mode, as the log is written: Windows line ends read as "\n".
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// timestamp14 joins year, month, day, hour, minute and second into 14 digits and leaves out the
// milliseconds.
TEST(Timestamp, FourteenDigitsOfThePinnedTime) {
    qx::platform::PinnedWallClock pinned({2024, 1, 2, 3, 4, 5, 6});
    qx::platform::ScopedClock guard(pinned);
    EXPECT_EQ(qx::timestamp14(), "20240102030405");
}

class LogTest : public testing::Test {
  protected:
    void SetUp() override {
        qx::close_log_files();
        const std::string test_name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // The test name plus a random suffix keeps the directories of different tests apart.
        dir_ = fs::temp_directory_path() /
               ("qx_log_" + test_name + "_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        qx::close_log_files();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs `action` and returns what it printed on the console.
    template <typename Action>
    std::string console_of(Action action) {
        testing::internal::CaptureStdout();
        action();
        return testing::internal::GetCapturedStdout();
    }

    qx::platform::PinnedWallClock pinned_{{2024, 1, 2, 3, 4, 5, 6}};
    // Members are built in declaration order, so pinned_ exists before the guard installs it and
    // outlives it.
    qx::platform::ScopedClock guard_{pinned_};
    fs::path dir_;
};

TEST_F(LogTest, LevelsChooseConsoleAndFile) {
    struct Case {
        int level;
        bool on_console;
    };
    // Warning and info levels print to the console and the file; kLogFileOnly writes only to the
    // file. In the file each record follows the separator and a leading blank.
    for (const Case c :
         {Case{qx::kLogWarning, true}, Case{qx::kLogInfo, true}, Case{qx::kLogFileOnly, false}}) {
        SCOPED_TRACE(c.level);
        const fs::path path = dir_ / ("level" + std::to_string(c.level) + ".log");
        qx::open_log(path.string());
        const std::string console =
            console_of([&] { qx::log(c.level, "value %d of %s", 42, "COM5"); });
        qx::close_log_files();

        const std::string line = kStamp + "value 42 of COM5\n";
        EXPECT_EQ(console, c.on_console ? line : "");
        EXPECT_EQ(read_file(path), kSeparator + " " + line);
    }
}

// The argument is inserted as text, so the %d, %s and %% inside it appear as they stand and are
// not formatted again.
TEST_F(LogTest, PercentSignsInArgumentsAreKept) {
    const fs::path path = dir_ / "percent.log";
    qx::open_log(path.string());
    const std::string console =
        console_of([] { qx::log(2, "open %s", "C:\\img\\100%d_%s%%.bin"); });
    qx::close_log_files();

    const std::string line = kStamp + "open C:\\img\\100%d_%s%%.bin\n";
    EXPECT_EQ(console, line);
    EXPECT_EQ(read_file(path), kSeparator + " " + line);
}

TEST_F(LogTest, LongMessagesAreCutTo4095Characters) {
    const fs::path path = dir_ / "long.log";
    const std::string text(5000, 'x');
    qx::open_log(path.string());
    const std::string console = console_of([&] { qx::log(2, "%s", text.c_str()); });
    qx::log_write("%s", text.c_str());
    qx::close_log_files();

    // The console line keeps all 4,095 message characters after the stamp. The file record of the
    // same call is cut to 4,095 characters counting the 27-character stamp, which leaves 4,068 x
    // and drops the line end, so log_write's record continues on the same line.
    const std::string line = kStamp + std::string(4095, 'x') + "\n";
    EXPECT_EQ(console, line);
    // A file record keeps at most 4,095 characters after its leading blank.
    EXPECT_EQ(read_file(path),
              kSeparator + " " + line.substr(0, 4095) + " " + std::string(4095, 'x'));
}

// INT_MIN in every clock field gives the widest stamp; each field still prints as a signed number
// and the full 4,095-character message follows.
TEST_F(LogTest, UnusualClockFieldsStillGiveOneCleanLine) {
    pinned_.set({INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN});
    const std::string text(4095, 'y');
    const std::string console = console_of([&] { qx::log(2, "%s", text.c_str()); });

    const std::string m = std::to_string(INT_MIN);
    EXPECT_EQ(console,
              m + "-" + m + "-" + m + " " + m + ":" + m + ":" + m + "." + m + "    " + text + "\n");
}

// Each progress line ends in a carriage return rather than a line end, so it overwrites the one
// before; the file gets nothing after its separator.
TEST_F(LogTest, ProgressOverwritesItsLineAndSkipsTheFile) {
    const fs::path path = dir_ / "progress.log";
    qx::open_log(path.string());
    const std::string console = console_of([] {
        qx::progress("Writing Flash", 42);
        qx::progress("Writing Flash", 100);
    });
    qx::close_log_files();

    EXPECT_EQ(console, "Writing Flash ... 42%\rWriting Flash ... 100%\r");
    EXPECT_EQ(read_file(path), kSeparator);
}

// A trace record is the stamp, the tag right-aligned in three characters inside brackets, four
// blanks, and at most the first 100 bytes as two-digit hex each followed by a blank. Unlike log
// records, trace records have no blank after the separator.
TEST_F(LogTest, TraceRecordsTheFirst100BytesWithAlignedTags) {
    const fs::path path = dir_ / "trace.log";
    std::vector<uint8_t> frame(300);
    // Byte i is i*3 mod 256, so the hex starts 00 03 06 09.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 3);
    qx::open_trace(path.string());
    qx::trace(frame.data(), "IN", frame.size());
    qx::trace(frame.data(), "OUT", 2);
    qx::close_log_files();

    std::string hex;
    char digits[4];
    for (std::size_t i = 0; i < 100; ++i) {
        std::snprintf(digits, sizeof(digits), "%02x ", frame[i]);
        hex += digits;
    }
    EXPECT_EQ(hex.substr(0, 12), "00 03 06 09 ");
    EXPECT_EQ(read_file(path), kSeparator + "2024-01-02 03:04:05.006 [ IN]    " + hex + "\n" +
                                   "2024-01-02 03:04:05.006 [OUT]    00 03 \n");
}

// A second open_log while a log is open is ignored, and reopening the same path appends a fresh
// separator instead of truncating the file.
TEST_F(LogTest, OpenAppendsAfterASeparatorAndOnlyOnce) {
    const fs::path path = dir_ / "qx_loader_COM5.log";
    const fs::path other = dir_ / "other.log";
    qx::open_log(path.string());
    qx::log_write("first\n");
    qx::open_log(other.string());  // already open: nothing happens
    qx::close_log_files();
    qx::open_log(path.string());
    qx::log_write("second %d\n", 2);
    qx::close_log_files();

    EXPECT_EQ(read_file(path), kSeparator + " first\n" + kSeparator + " second 2\n");
    EXPECT_FALSE(fs::exists(other));
}

// A failed open prints "open file <path> failed" and leaves the log closed. log_write output is
// then lost, while log() still reaches the console; open_trace fails the same way.
TEST_F(LogTest, UnopenablePathIsReportedAndLoggingGoesOn) {
    const std::string path = (dir_ / "missing" / "qx_loader_COM5.log").string();
    const std::string console = console_of([&] {
        qx::open_log(path);
        qx::log_write("lost\n");
        qx::log(2, "still shown");
    });

    EXPECT_FALSE(qx::log_is_open());
    EXPECT_EQ(console, "open file " + path + " failed\n" + kStamp + "still shown\n");

    const std::string trace_path = (dir_ / "missing" / "Debug_qx_loader_COM5.log").string();
    EXPECT_EQ(console_of([&] { qx::open_trace(trace_path); }),
              "open file " + trace_path + " failed\n");
    EXPECT_FALSE(qx::trace_is_open());
}

}  // namespace

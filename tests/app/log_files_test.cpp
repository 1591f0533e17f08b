// Which log and trace files a command line opens, and what it writes first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/console_text.h"
#include "app/log.h"
#include "cli_runner.h"

namespace qx::test {
namespace {

// Text mode, as the log is written: Windows line ends read as "\n".
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// close_log_files runs before and after each test. An open call while a log is already open does
// nothing, so a file left open by an earlier run would otherwise take this run's lines.
class LogFiles : public testing::Test {
  protected:
    void SetUp() override { close_log_files(); }
    void TearDown() override { close_log_files(); }
    TempDir dir;
};

TEST_F(LogFiles, OutputDirectoryHoldsTheLogWithCommandLineAndVersion) {
    const std::string image = dir.file("app.bin", 300);
    // With -o and no -d, the log is written to qx_loader_COM<port>.log inside the output
    // directory.
    const CliRun run = run_cli({"download", "-p", "5", "-i", image, "-o", dir.path().string()});
    EXPECT_EQ(run.exit_code, 0);
    const std::string expected_cmdline =
        "cmdline: |qx_loader download -p 5 -i " + image + " -o " + dir.path().string() + " |\n";
    EXPECT_NE(run.out.find(expected_cmdline + version_text() + "\n"), std::string::npos) << run.out;
    // The log is closed before reading so that every record has reached the file.
    close_log_files();
    const std::string log = read_text(dir.path() / "qx_loader_COM5.log");
    // The run's own lines follow.
    const std::string head =
        std::string(kLogSeparator) + " " + expected_cmdline + " " + version_text() + " \n";
    // Only the head of the file is compared: the separator, then the command-line record and the
    // version record, each led by a blank, with a blank before the version's line end.
    EXPECT_EQ(log.substr(0, head.size()), head);
}

// -d 0 turns logging off: there is no cmdline echo on the console and no log file is created.
TEST_F(LogFiles, DebugZeroWritesNoLog) {
    const std::string image = dir.file("app.bin", 300);
    const CliRun run =
        run_cli({"download", "-p", "6", "-i", image, "-o", dir.path().string(), "-d", "0"});
    EXPECT_EQ(run.out.find("cmdline"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "qx_loader_COM6.log"));
}

TEST_F(LogFiles, Debug999OpensTheTraceFileInTheCurrentDirectory) {
    const std::string image = dir.file("app.bin", 300);
    const auto previous = std::filesystem::current_path();
    // The trace file is opened in the current directory, so the test switches into the temporary
    // directory and switches back right after the run, before the checks.
    std::filesystem::current_path(dir.path());
    const CliRun run =
        run_cli({"download", "-p", "3", "-i", image, "-o", dir.path().string(), "-d", "999"});
    std::filesystem::current_path(previous);
    EXPECT_NE(run.out.find("Already open debug mode\n"), std::string::npos);
    close_log_files();
    // The trace file holds only its separator because nothing was traced; the debug-mode notice
    // goes to the ordinary log in the output directory.
    EXPECT_EQ(read_text(dir.path() / "Debug_qx_loader_COM3.log"), kLogSeparator);
    EXPECT_NE(read_text(dir.path() / "qx_loader_COM3.log").find(" Already open debug mode\n"),
              std::string::npos);
}

}  // namespace
}  // namespace qx::test

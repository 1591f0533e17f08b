// A fatal signal leaves CrashDump.dmp behind and still ends the process by that signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"

namespace {

TEST(CrashDump, FatalSignalWritesDumpAndKeepsTheDefaultEnd) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("qx_crash_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The crash handler is installed and the signal raised in a forked child, so the test process
    // survives and only checks the child's end and the dump.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The dump is written in the current directory, so the child moves into the per-pid temp
        // directory first. Exit codes 2 and 3 are normal exits, which WIFSIGNALED rejects.
        if (chdir(dir.c_str()) != 0) _exit(2);
        qx::platform::install_crash_handler();
        raise(SIGSEGV);
        _exit(3);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    std::ifstream dump(dir / "CrashDump.dmp");
    std::stringstream text;
    text << dump.rdbuf();
    // The dump names the signal by number; the expectation takes SIGSEGV to be 11.
    EXPECT_NE(text.str().find("signal: 11\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("backtrace:\n"), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace

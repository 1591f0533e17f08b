// What the program does differently on Windows, checked on the Windows build itself:
// the program directory, text-mode line ends, exit codes as the system reports them and
// the crash-dump filter.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/log.h"
#include "platform/clock.h"
#include "platform/crash_filter_win.h"
#include "platform/process.h"
#include "toolkits/config_container.h"
#include "toolkits/container_codec.h"

namespace {

namespace fs = std::filesystem;

std::string read_binary(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder under the temporary directory, removed at the end of the test.
class TempFolder {
public:
    explicit TempFolder(const std::string& name)
        : path_(fs::temp_directory_path() / (name + "_" + std::to_string(GetCurrentProcessId()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The build hands over host paths ("/..."); wine shows the host's root as drive Z:.
std::string windows_path(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path.starts_with("\\") ? "Z:" + path : path;
}

TEST(ProgramDirectory, IsTheModulePathUpToItsLastBackslash) {
    char module[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(nullptr, module, MAX_PATH);
    ASSERT_GT(n, 0u);
    const std::string expected(module, n);

    std::string path;
    ASSERT_TRUE(qx::platform::program_path(path));
    EXPECT_EQ(path, expected);
    EXPECT_TRUE(path.ends_with("test_windows.exe")) << path;

    std::string dir;
    ASSERT_TRUE(qx::platform::program_directory(dir));
    EXPECT_EQ(dir, expected.substr(0, expected.find_last_of('\\') + 1));
    EXPECT_EQ(dir.back(), '\\');
    EXPECT_EQ(qx::platform::path_separator(), '\\');
}

TEST(TextMode, Bin2JsonWritesCrLfLineEnds) {
    TempFolder folder("qx_win_bin2json");
    // Magic, version 1.2.3.4, one element of type 5 with payload A1 B2, then the fill.
    const std::vector<uint8_t> container = {0x78, 0x56, 0x34, 0x12, 1,    2,    3,    4,
                                            0x04, 0x00, 0x05, 0x00, 0xA1, 0xB2, 0xFF, 0xFF};
    const fs::path bin = folder.path() / "config.bin";
    {
        std::ofstream out(bin, std::ios::binary);
        out.write(reinterpret_cast<const char*>(container.data()),
                  static_cast<std::streamsize>(container.size()));
    }
    qx::platform::PinnedWallClock pinned({2024, 1, 2, 3, 4, 5, 0});
    qx::platform::ScopedClock use(pinned);
    testing::internal::CaptureStdout();
    EXPECT_EQ(qx::bin_2_json(bin.string(), "2"), qx::kToolConversionResult);
    const std::string console = testing::internal::GetCapturedStdout();

    const fs::path json = folder.path() / "config_20240102030405.json";
    ASSERT_TRUE(fs::exists(json)) << console;
    const std::string bytes = read_binary(json);

    std::string expected_lf;
    std::string error;
    ASSERT_TRUE(qx::describe_container(container, 2, expected_lf, error)) << error;
    std::string expected_crlf;
    for (char c : expected_lf) {
        if (c == '\n') expected_crlf += '\r';
        expected_crlf += c;
    }
    EXPECT_EQ(bytes, expected_crlf);
    EXPECT_NE(bytes.find("\"data\": \"a1b2\",\r\n"), std::string::npos) << bytes;
}

// Runs the built program with `arguments` and returns the exit code the system reports.
DWORD run_loader(const std::string& arguments, const fs::path& folder) {
    const std::string program = windows_path(QX_LOADER_PATH);
    std::string command = "\"" + program + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const std::string cwd = folder.string();
    if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        cwd.c_str(), &startup, &process)) {
        ADD_FAILURE() << "cannot start " << program << ": error " << GetLastError();
        return 0xDEADBEEF;
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0xDEADBEEF;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

TEST(ExitCodes, NegativeCodesReachTheSystemAsTheyAre) {
    TempFolder folder("qx_win_exit");
    const fs::path image = folder.path() / "app.bin";
    std::ofstream(image, std::ios::binary) << "image";
    const std::string image_arg = "\"" + image.string() + "\"";
    const struct {
        std::string arguments;
        int code;
    } cases[] = {
        {"download -p 1 -d 0 -i " + image_arg + " -s 11000-10000", -16},  // end below start
        {"tool", -14},  // no files: "bin file not exist"
        {"--version", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int32_t>(run_loader(c.arguments, folder.path())), c.code)
            << c.arguments;
    }
}

// An exception record and context of this thread, as the system hands them to the filter.
struct FakeException {
    EXCEPTION_RECORD record{};
    CONTEXT context{};
    EXCEPTION_POINTERS pointers{};
    FakeException() {
        RtlCaptureContext(&context);
        record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
        record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
        pointers.ExceptionRecord = &record;
        pointers.ContextRecord = &context;
    }
};

// The filter writes into the current directory; the guard restores it.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const fs::path& dir) : previous_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~CurrentDirectory() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

TEST(CrashFilter, WritesAMiniDumpAndLetsTheSystemEndTheProcess) {
    TempFolder folder("qx_win_crash");
    FakeException exception;
    LONG verdict;
    {
        CurrentDirectory here(folder.path());
        verdict = qx::platform::crash_dump_filter(&exception.pointers);
    }
    EXPECT_EQ(verdict, EXCEPTION_CONTINUE_SEARCH);
    const std::string dump = read_binary(folder.path() / "CrashDump.dmp");
    ASSERT_GE(dump.size(), 32u);
    EXPECT_EQ(dump.substr(0, 4), "MDMP");  // the minidump signature
}

TEST(CrashFilter, GivesUpAtOnceWhenTheDumpCannotBeCreated) {
    TempFolder folder("qx_win_crash_blocked");
    fs::create_directory(folder.path() / "CrashDump.dmp");  // a folder where the file would go
    FakeException exception;
    LONG verdict;
    {
        CurrentDirectory here(folder.path());
        verdict = qx::platform::crash_dump_filter(&exception.pointers);
    }
    EXPECT_EQ(verdict, EXCEPTION_CONTINUE_SEARCH);
    EXPECT_TRUE(fs::is_directory(folder.path() / "CrashDump.dmp"));
}

}  // namespace

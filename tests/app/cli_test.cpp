// Command lines to exit codes and the key output, as a user sees them.
#include <gtest/gtest.h>
#include <CLI/CLI.hpp>

#include <cstdlib>

#include "app/console_text.h"
#include "cli_runner.h"

namespace qx::test {
namespace {

// One command line and what it must produce; a null expectation skips that stream's check, but the
// exit code is compared in every case.
struct CliCase {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* expected_out;  // substring of standard output, or null
    const char* expected_err;  // substring of the error stream, or null
};

// Port 99 leads to a path that does not exist, so a prepared run always finds no device
// (a number high enough that no COM port of a Windows machine or wine prefix has it).
class CommandLineCases : public testing::TestWithParam<CliCase> {
protected:
    // putenv keeps the text itself, hence static storage; an empty value counts as unset.
    void SetUp() override {
        // Built once from gtest's temporary directory and reused by every case.
        static std::string setting =
            "QX_LOADER_COM99=" + testing::TempDir() + "/qx_loader_no_such_port";
        ::putenv(setting.data());
    }
    void TearDown() override {
        // A writable array rather than a literal, because putenv takes a non-const pointer and
        // keeps it.
        static char cleared[] = "QX_LOADER_COM99=";
        ::putenv(cleared);
    }
};

// Used wherever a case needs the path of an existing file; these cases never check what it
// contains.
std::string image_path() {
    return std::string(QX_TEST_SOURCE_DIR) + "/CMakeLists.txt";
}

// Parse errors report CLI11's ExitCodes value and put their message on the error stream. Checks
// made after parsing print to standard output and return 0 or a negative code: in these cases, -14
// where a named file is missing and -16 where a value is malformed.
const CliCase kCases[] = {
    {"no_arguments", {}, 0, "invalid command,please input \"--help\" to check it! \n", nullptr},
    {"help_only", {"--help"}, 0, "Usage:", nullptr},
    {"short_help", {"download", "--help"}, 0, "download flash Help\n", nullptr},
    {"short_help_h", {"erase", "-h"}, 0, "erase flash Help\n", nullptr},
    {"generated_help", {"download", "--help", "--detail"}, 0, "--getbus-baudrate", nullptr},
    {"generated_read_help", {"read", "-p", "99", "--help", "--detail"}, 0, "--console", nullptr},
    {"missing_port",
     {"download", "-i", "@IMAGE"},
     static_cast<int>(CLI::ExitCodes::RequiredError),
     nullptr,
     "--portinfo is required"},
    {"port_256",
     {"download", "-p", "256"},
     static_cast<int>(CLI::ExitCodes::ValidationError),
     nullptr,
     "255"},
    {"baud_too_high",
     {"download", "-p", "99", "-b", "6000001"},
     static_cast<int>(CLI::ExitCodes::ValidationError),
     nullptr,
     "6000000"},
    {"infile_and_safe_infile",
     {"download", "-p", "99", "-i", "@IMAGE", "--safe-infile", "@IMAGE"},
     static_cast<int>(CLI::ExitCodes::ExcludesError),
     nullptr,
     "excludes"},
    {"erase_start_without_infile",
     {"erase", "-p", "99", "-s", "100"},
     static_cast<int>(CLI::ExitCodes::RequiresError),
     nullptr,
     "requires"},
    {"read_missing_output_file",
     {"read", "-p", "99", "-i", "/nonexistent/qx_out.bin", "-s", "0-1000", "-d", "0"},
     0,
     "/nonexistent/qx_out.bin is not exist.",
     nullptr},
    {"output_names_a_file",
     {"download", "-p", "99", "-o", "@IMAGE"},
     static_cast<int>(CLI::ExitCodes::ValidationError),
     nullptr,
     "Directory"},
    {"option_of_another_subcommand",
     {"erase", "-p", "99", "--otp"},
     static_cast<int>(CLI::ExitCodes::ExtrasError),
     nullptr,
     "--otp"},
    {"download_without_inputs",
     {"download", "-p", "99", "-d", "0"},
     0,
     "--infile or --safe-infile is required,please check it! \n",
     nullptr},
    {"end_below_start",
     {"download", "-p", "99", "-i", "@IMAGE", "-s", "11000-10000", "-d", "0"},
     -16,
     "\nflashWriteEndAddr 0x10000, startAddr 0x11000\n",
     nullptr},
    {"multi_without_at",
     {"download", "-p", "99", "--mainBin-multi", "app.bin", "-d", "0"},
     -16,
     "the format of bin file is invalid :app.bin \n",
     nullptr},
    {"multi_missing_file",
     {"download", "-p", "99", "--mainBin-multi", "/nonexistent/a.bin@0", "-d", "0"},
     -14,
     "the bin file isn`t exist :/nonexistent/a.bin \n",
     nullptr},
    {"mac_without_at",
     {"download", "-p", "99", "-i", "@IMAGE", "-m", "aabbccddeeff", "-d", "0"},
     -16,
     "\ncannot found @\n",
     nullptr},
    {"ble_without_config",
     {"download", "-p", "99", "-i", "@IMAGE", "--bt-ble", "-d", "0"},
     -16,
     "\ncannot found bt cfg file\n",
     nullptr},
    {"tool_without_conversion",
     {"tool", "-d", "0"},
     static_cast<int>(CLI::ExitCodes::ExtrasError),
     nullptr,
     nullptr},
    {"tool_alone", {"tool"}, -14, "bin file not exist\n", nullptr},
    {"erase_list_item_without_range",
     {"erase", "-p", "99", "-f", "0", "-d", "0"},
     0,
     "--freedom-erase, at least need 2 parameters ,such as  [-f 0-10000",
     nullptr},
    {"erase_without_anything",
     {"erase", "-p", "99", "-d", "0"},
     0,
     "--freedom-erase, at least need 2 parameters ,such as [-f 0-10000",
     nullptr},
    {"prepared_download",
     {"download", "-p", "99", "-i", "@IMAGE", "-s", "11000", "-d", "0"},
     0,
     "Connect device fail!",
     nullptr},
};

// Each @IMAGE token is replaced with image_path() before the run.
TEST_P(CommandLineCases, ExitCodeAndMessage) {
    const CliCase& c = GetParam();
    std::vector<std::string> args = c.args;
    for (auto& a : args)
        if (a == "@IMAGE") a = image_path();
    const CliRun run = run_cli(args);
    // Both captured streams are attached to the failure, so a wrong exit code shows the whole
    // output.
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    if (c.expected_out) {
        EXPECT_NE(run.out.find(c.expected_out), std::string::npos) << run.out;
    }
    if (c.expected_err) {
        EXPECT_NE(run.err.find(c.expected_err), std::string::npos) << run.err;
    }
}

// Each case's name field becomes its test name, so the names must be unique and valid as
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cli, CommandLineCases, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Both flags must print version_text() exactly, with no line end, and exit 0; the prefix check
// pins the version number and the start of the build stamp.
TEST(Version, BannerWithoutLineEnd) {
    for (const char* flag : {"-v", "--version"}) {
        const CliRun run = run_cli({flag});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, version_text());
    }
    EXPECT_TRUE(version_text().starts_with("qx_loader version 2.1.12.1: build @"));
}

// The JSON object is cut off after its first key, so json_2_bin cannot parse it; the run must
// still exit 1 and report the parse error on the error stream.
TEST(ToolConversion, MalformedJsonStillExitsWithOne) {
    TempDir dir;
    const auto json = dir.path() / "bad.json";
    FILE* f = std::fopen(json.string().c_str(), "w");
    std::fputs("{ \"magic\": ", f);
    std::fclose(f);
    const CliRun run = run_cli({"tool", "json_2_bin", "-j", json.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("Error parsing JSON\n"), std::string::npos);
}

}  // namespace
}  // namespace qx::test

// The hand-written helps, byte for byte.
#include <gtest/gtest.h>

#include "cli_runner.h"

namespace qx::test {
namespace {

// Left-adjusted field of the given width, as the helps lay out option and text.
std::string field(const std::string& text, std::size_t width) {
    // Text at or beyond the width is kept whole, neither padded nor cut.
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Each row pads the option to 60 columns and the help to 20; longer help text simply runs past.
std::string row(const std::string& option, const std::string& help) {
    return field(option, 60) + field(help, 20);
}

const std::string kPort =
    row("\n  -p,--portinfo INT:INT in [0 - 255] REQUIRED", "input a serialport number");
const std::string kBaud =
    row("\n  -b,--baudrate INT:INT in [0 - 6000000]", "input a serialport baudrate");
const std::string kChipErase = row("\n  -c,--chip-erase", "set erase all");
const std::string kInfile =
    row("\n  -i,--infile TEXT:FILE Excludes: --safe-infile", "input a bin file path");
const std::string kRangeHelp = "input startaddress,Hex data,such as \"0\" or \"0-10000\"";
const std::string kFreedomHelp =
    "input freedom address and file length,Hex data,such as \" [-f 0-10000] | [-f x-1.bin@0-10000] "
    "| "
    "[-f D:\\all.bin@0x10000-0x1000, 20000-10000]\"";

TEST(ShortHelp, DownloadByteForByte) {
    // The download help is spelled out in full. Its startaddress help is shorter than erase's and
    // read's, and the last row has no padding because its 21-character text is past 20 columns.
    const std::string expected =
        "download flash Help\nUsage: download [OPTIONS]\nOptions:"
        "\n  -p,--portinfo INT:INT in [0 - 255] REQUIRED              input a serialport number"
        "\n  -b,--baudrate INT:INT in [0 - 6000000]                   input a serialport baudrate"
        "\n  -s,--startaddress TEXT [0]                               input startaddress,Hex data"
        "\n  -c,--chip-erase                                          set erase all       "
        "\n  -i,--infile TEXT:FILE Excludes: --safe-infile            input a bin file path";
    const CliRun run = run_cli({"download", "--help"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, expected);
}

TEST(ShortHelp, EraseByteForByte) {
    // Erase's startaddress needs --infile but, unlike read's, shows no Excludes clause.
    const std::string expected =
        "erase flash Help\nUsage: erase [OPTIONS]\nOptions:" + kPort + kBaud +
        row("\n  -s,--startaddress TEXT [0]  Needs: --infile", kRangeHelp) + kChipErase +
        row("\n  -f,--freedom-erase TEXT Excludes: --startaddress", kFreedomHelp) + kInfile;
    // The short help is printed even when other options such as -p 3 come before --help.
    const CliRun run = run_cli({"erase", "-p", "3", "--help"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, expected);
}

TEST(ShortHelp, ReadByteForByte) {
    const std::string expected =
        "read flash Help\nUsage: read [OPTIONS]\nOptions:" + kPort + kBaud +
        row("\n  -s,--startaddress TEXT [0]  Needs: --infile Excludes: --freedom-read",
            kRangeHelp) +
        row("\n  -f,--freedom-read TEXT Excludes: --startaddress", kFreedomHelp) + kInfile;
    // -H also selects read's short help, here placed before -p.
    const CliRun run = run_cli({"read", "-H", "-p", "3"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, expected);
}

}  // namespace
}  // namespace qx::test

/*
 * Builds the fixed console texts of the loader: the version line, the short help of each
 * subcommand and the two result banners. The version line joins the program version with the
 * compiler's build date and time. print_version sends it to stdout without a line end, then passes
 * it to log_write, so it reaches the log file only after open_log has run. Each help is a title, a
 * usage line and a list of option/help pairs printed in two left-aligned columns by one shared
 * printer. The banners are returned as strings for the caller to print, and both use one framing
 * routine.
 */
#include "app/console_text.h"

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <utility>
#include <vector>

#include "app/log.h"

namespace qx {

const char* const kProgramVersion = "2.1.12.1";

std::string version_text() {
    // __DATE__ and __TIME__ are fixed when this file is compiled, so the text shows when this file
    // was built, not when the program runs.
    return std::string("qx_loader version ") + kProgramVersion + ": build @" + __DATE__ + " " +
           __TIME__;
}

void print_version() {
    char banner[100];
    // snprintf keeps at most 99 characters and always ends the copy with a zero byte.
    std::snprintf(banner, sizeof(banner), "%s", version_text().c_str());
    std::fputs(banner, stdout);
    std::fflush(stdout);
    // log_write returns without writing while the log file is closed, so before open_log only the
    // console copy appears.
    log_write("%s \n", banner);
}

namespace {

using HelpLine = std::pair<const char*, const char*>;

// Each pair is an option column and a help column; the newline at the start of every option text
// is what puts each pair on its own console line.
const HelpLine kPortLine{"\n  -p,--portinfo INT:INT in [0 - 255] REQUIRED",
                         "input a serialport number"};
const HelpLine kBaudLine{"\n  -b,--baudrate INT:INT in [0 - 6000000]",
                         "input a serialport baudrate"};
const HelpLine kChipEraseLine{"\n  -c,--chip-erase", "set erase all"};
const HelpLine kInfileLine{"\n  -i,--infile TEXT:FILE Excludes: --safe-infile",
                           "input a bin file path"};
const char* const kRangeHelp = "input startaddress,Hex data,such as \"0\" or \"0-10000\"";
const char* const kFreedomHelp =
    "input freedom address and file length,Hex data,such as \" [-f 0-10000] | [-f x-1.bin@0-10000] "
    "| [-f D:\\all.bin@0x10000-0x1000, 20000-10000]\"";

// The option is padded to 60 characters and its help to 20. setw pads but never cuts, so a longer
// option pushes its help right. std::left holds only for the loop, and std::right is restored
// afterwards for later users of std::cout. No newline follows the last pair.
void print_short_help(const char* title, const char* usage, const std::vector<HelpLine>& lines) {
    std::cout << title << usage << "Options:";
    std::cout << std::left;
    for (const auto& [option, help] : lines)
        std::cout << std::setw(60) << option << std::setw(20) << help;
    std::cout << std::right;
    std::cout.flush();
}

}  // namespace

void print_download_help() {
    print_short_help("download flash Help\n", "Usage: download [OPTIONS]\n",
                     {kPortLine,
                      kBaudLine,
                      {"\n  -s,--startaddress TEXT [0]", "input startaddress,Hex data"},
                      kChipEraseLine,
                      kInfileLine});
}

void print_erase_help() {
    print_short_help("erase flash Help\n", "Usage: erase [OPTIONS]\n",
                     {kPortLine,
                      kBaudLine,
                      {"\n  -s,--startaddress TEXT [0]  Needs: --infile", kRangeHelp},
                      kChipEraseLine,
                      {"\n  -f,--freedom-erase TEXT Excludes: --startaddress", kFreedomHelp},
                      kInfileLine});
}

void print_read_help() {
    print_short_help(
        "read flash Help\n", "Usage: read [OPTIONS]\n",
        {kPortLine,
         kBaudLine,
         {"\n  -s,--startaddress TEXT [0]  Needs: --infile Excludes: --freedom-read", kRangeHelp},
         {"\n  -f,--freedom-read TEXT Excludes: --startaddress", kFreedomHelp},
         kInfileLine});
}

namespace {

std::string banner(const std::vector<const char*>& art) {
    // An empty art list still yields the separator row and the closing newline.
    std::string text = "\r\n" + std::string(62, '=') + "\r\n";
    for (const char* line : art) {
        text += line;
        text += "\r\n";
    }
    return text + "\n";
}

}  // namespace

std::string done_banner() {
    return banner({
        "     #                                   (done)",
        "     #",
        " #####   ####   # ###    ####",
        "#    #  #    #  ##   #  ######",
        "#    #  #    #  #    #  #",
        " #####   ####   #    #   #####",
        "{All Finished Successfully}",
    });
}

std::string warning_banner() {
    return banner({
        "\t\t\t\t   (warning)",
        "\t#     #    ###    ######   #    #  #####  #    #   ####",
        "\t#     #   #   #   #     #  ##   #    #    ##   #  #    #",
        "\t#  #  #  #     #  #     #  # #  #    #    # #  #  #",
        "\t#  #  #  #######  ######   #  # #    #    #  # #  #  ###",
        "\t#  #  #  #     #  #   #    #   ##    #    #   ##  #    #",
        "\t# # # #  #     #  #    #   #    #    #    #    #  #    #",
        "\t #   #   #     #  #     #  #    #  #####  #    #   ####",
    });
}

}  // namespace qx

#pragma once
// Option texts and flag counts taken from the command line, before they are
// interpreted into the controller's settings and file list.
#include <string>

namespace CLI {
class App;
}

namespace qx {

class Download;

struct FlagCounts {
    int stay_in_rom = 0;
    int chip_erase = 0;
    int secureboot = 0;
    int enable_sec_boot = 0;
    int enable_sec_boot_log = 0;
    int all_chip = 0;
    int big_endian = 0;
    int efuse = 0;
    int otp = 0;
    int bt_nomid = 0;
    int bt_mesh = 0;
    int bt_ble = 0;
    int bt_custom = 0;
    int bt_crc = 0;
    int bt_dlp = 0;
    int dlp_em = 0;
};

struct CommandLine {
    // Texts interpreted after parsing, with the defaults the tree assigns.
    std::string infile;
    std::string safe_infile;
    std::string startaddress = "0";
    std::string enable = "2";
    std::string getbus_timeout = "15";
    std::string retrycnt = "5";
    std::string boot = "reboot";
    std::string efuse_key;
    std::string efuse_file;
    std::string mac;
    std::string dev_name;
    std::string mainbin_multi;
    std::string output;
    std::string safe_json;
    std::string uart_type;
    std::string bt_name;
    std::string bt_address;
    std::string bt_efuse;
    std::string bt_cfgfile;
    std::string dlp_baudrate;
    std::string dlp_em_baudrate;
    std::string dlp_em_waittime;
    std::string write_efuse;
    std::string write_otp;
    std::string freedom;     // erase -f / read -f
    std::string target_bin;  // read -t
    bool detail = false;

    // The tool conversions.
    std::string json_path;
    std::string container_path;
    std::string container_version = "2";

    FlagCounts flags;
};

// The parsed command tree: the program app and its subcommands.
struct CommandTree {
    CLI::App* app = nullptr;
    CLI::App* download = nullptr;
    CLI::App* erase = nullptr;
    CLI::App* read = nullptr;
    CLI::App* tool = nullptr;
    CLI::App* json_2_bin = nullptr;
    CLI::App* bin_2_json = nullptr;
};

// Defines every subcommand and option on `app`, bound to `download` and `line`.
CommandTree build_command_tree(CLI::App& app, Download& download, CommandLine& line);

// Reads the flag counts of one parsed subcommand.
FlagCounts count_flags(const CLI::App& subcommand);

}  // namespace qx

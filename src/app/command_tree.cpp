// The command tree: every subcommand and option, in the order the generated
// help lists them.
#include <CLI/CLI.hpp>

#include "app/command_line.h"
#include "controller/download.h"

namespace qx {

namespace {

// Help column width applied to each leaf subcommand by configure_leaf.
constexpr int kHelpColumnWidth = 60;

// Help texts shared by the erase and read subcommands.
const char* const kFreedomHelp =
    "input freedom address and file length,Hex data,such as \" [-f 0-10000] | [-f x-1.bin@0-10000] "
    "| [-f D:\\all.bin@0x10000-0x1000, 20000-10000]\"";
const char* const kMultiBinHelpErase =
    "input some bin files path,such as \"bootloader.bin@0,bsp.bin@11000,\",the first file name is "
    "bootlaoder.bin,startaddress is 0x00 and second file name is bsp.bin,startaddress is 0x11000";
const char* const kRangeStartHelp = "input startaddress,Hex data,such as \"0\" or \"0-10000\"";

// A flag read back by counting it after parsing.
CLI::Option* add_counted_flag(CLI::App* s, const std::string& name, const std::string& help) {
    // The flag binds no variable; its value is read later only by count_flags, by its long name,
    // so the name given here must match the one in count_flags.
    return s->add_flag(name, help);
}

// Options that several subcommands define the same way.
struct SharedOptions {
    // Bound options write straight into these objects while parsing, so both must outlive the
    // parse.
    Download& d;
    CommandLine& line;

    // Required on every subcommand that uses it; a missing or out-of-range port (outside 0..255)
    // fails the parse.
    void port(CLI::App* s) {
        s->add_option("-p,--portinfo", d.m_port, "input a serialport number")
            ->required()
            ->check(CLI::Range(0, 255));
    }
    void baud(CLI::App* s) {
        s->add_option("-b,--baudrate", d.m_baudrate, "input a serialport baudrate")
            ->check(CLI::Range(0, 6000000));
    }
    void debug(CLI::App* s) {
        s->add_option("-d,--debug", d.m_debug,
                      "set debug mode,use to record log and detail information");
    }
    void stay_in_rom(CLI::App* s) { add_counted_flag(s, "--stay-in-rom", "set stay in rom"); }
    void chip_erase(CLI::App* s) { add_counted_flag(s, "-c,--chip-erase", "set erase all"); }
    void spi_clk_div(CLI::App* s) {
        s->add_option("--spi-clk-div", d.m_spi_clk_div, "set spi-clk-div");
    }
    void output(CLI::App* s) {
        // The log path must already exist as a directory; it is not created.
        s->add_option("-o,--output", line.output, "set output log path")
            ->check(CLI::ExistingDirectory);
    }
    void fast_link(CLI::App* s) {
        s->add_option("--fast-link", d.m_fast_link, "set fast link mode")->check(CLI::Range(0, 1));
    }
    void uart_type(CLI::App* s) {
        s->add_option("--uart-type", line.uart_type,
                      "input uart-type,such as \"CH340 | CP210 | OTHER\"");
    }
    void all_chip(CLI::App* s) {
        add_counted_flag(s, "-a,--all-chip", "enable all chip download / erase / read");
    }
    void bt_nomid(CLI::App* s) {
        add_counted_flag(s, "--bt-nomid", "chipset like qx2350 has no flash MID");
    }
    void hard_reset(CLI::App* s) {
        s->add_option("--hard-reset", d.m_hard_reset, "set getbus reset mode")
            ->check(CLI::Range(0, 1));
    }
    void getbus_baudrate(CLI::App* s) {
        s->add_option("--getbus-baudrate", d.m_getbus_baudrate, "set getbus baudrate")
            ->check(CLI::Range(0, 6000000));
    }
    void fast_efuse_op(CLI::App* s) {
        // Bound directly to a bool member, unlike the counted flags, so count_flags does not
        // report it.
        s->add_flag("--fast-efuse-op", d.m_fast_efuse_op,
                    "faster operation of efuse read and write");
    }
};

// Fallthrough hands options the subcommand does not match to its parent app, such as the top-level
// version flag.
void configure_leaf(CLI::App* s) {
    s->fallthrough();
    s->get_formatter()->column_width(kHelpColumnWidth);
}

CLI::App* define_download(CLI::App& app, SharedOptions& o) {
    Download& d = o.d;
    CommandLine& line = o.line;
    CLI::App* s = app.add_subcommand("download", "download flash");
    configure_leaf(s);
    o.port(s);
    o.baud(s);
    // The infile option is kept so the safe infile can exclude it; giving both fails the parse.
    CLI::Option* infile = s->add_option("-i,--infile", line.infile, "input a bin file path")
                              ->check(CLI::ExistingFile);
    s->add_option("--safe-infile", line.safe_infile, "input a safe bin file path")
        ->check(CLI::ExistingFile)
        ->excludes(infile);
    // The default texts match CommandLine's initial values, so an unset option leaves the same
    // text for later interpretation as hex.
    s->add_option("-s,--startaddress", line.startaddress, "input startaddress,Hex data")
        ->default_val("0");
    o.debug(s);
    s->add_option("--boot", line.boot, "set enter boot command")->default_val("reboot");
    s->add_option("-r,--reboot", d.m_reboot, "set reboot mode,auto reboot when download finished")
        ->check(CLI::Range(0, 1));
    s->add_option("--enable", line.enable, "set enable option")->default_val("2");
    s->add_option("-g,--getbus-timeout", line.getbus_timeout, "set getbus timeout")
        ->default_val("15");
    s->add_option("--retrycnt", line.retrycnt, "set retry counts")->default_val("5");
    o.stay_in_rom(s);
    add_counted_flag(s, "--secureboot",
                     "set write secureboot information,except enable is true or false");
    add_counted_flag(s, "--enable-Sec-boot", "set secureboot enable");
    // The efuse key and the efuse file are mutually exclusive; passing both fails the parse.
    CLI::Option* efuse_key = s->add_option("--efuse-key", line.efuse_key, "input efuse key");
    s->add_option("--efuse-file", line.efuse_file, "input efuse file path")
        ->check(CLI::ExistingFile)
        ->excludes(efuse_key);
    // The same exclusion holds for the public key and its file.
    CLI::Option* public_key = s->add_option("--publicKey", d.m_public_key, "input publickey");
    s->add_option("--publicKey-file", d.m_public_key_file, "input publickey file path")
        ->check(CLI::ExistingFile)
        ->excludes(public_key);
    s->add_option("--deviceID", d.m_device_id, "set deviceID manufacture information");
    o.chip_erase(s);
    o.spi_clk_div(s);
    s->add_option("-m,--mac", line.mac,
                  "set mac information,include : [data@startAddress-length],such as : "
                  "--mac=aabbccddeeff@0x1e000-6");
    s->add_option("--dev-name", line.dev_name,
                  "set device name,include : [data@startAddress-length],such as : "
                  "--dev-name=tovar@0x2e000-5");
    add_counted_flag(s, "--big-endian", "write device ID(MAC),set big-endian");
    add_counted_flag(s, "--otp", "enable otp");
    s->add_option("--app_public_key", d.m_app_public_key, "input app_public_key");
    s->add_option("--aes_key", d.m_aes_key, "input aes_key");
    s->add_option("--schipmodel", d.m_schipmodel, "input schipmodel");
    s->add_option("--ota_key", d.m_ota_key, "input ota_key");
    s->add_option("--ota_iv", d.m_ota_iv, "input ota_iv");
    // The help text holds CR LF pairs to break the line in the generated help.
    s->add_option("--mainBin-multi", line.mainbin_multi,
                  "input some bin files path,such as "
                  "\"\r\nbootloader.bin@0,bsp.bin@11000\r\n\",the first file "
                  "name is bootlaoder.bin,startaddress is 0x00 \r\nand second file name is "
                  "bsp.bin,startaddress "
                  "is 0x11000");
    add_counted_flag(s, "--enable-Sec-boot-log", "set secure boot print log enable");
    add_counted_flag(s, "--efuse", "enable efuse");
    o.output(s);
    s->add_option("--safe-json", line.safe_json, "input safe-json file path")
        ->check(CLI::ExistingFile);
    s->add_option("--swrst", d.m_swrst,
                  "input software_reboot_cli,such as \"\r\nreset reboot\r\n\"");
    s->add_option("--sm-dl", d.m_sm_dl, "input safe-mode bin file path")->check(CLI::ExistingFile);
    o.fast_link(s);
    o.uart_type(s);
    o.all_chip(s);
    o.bt_nomid(s);
    s->add_option("--bt-name", line.bt_name, "input bt name to update");
    s->add_option("--bt-address", line.bt_address, "input bt address to update");
    s->add_option("--bt-efuse", line.bt_efuse, "input efuse file path");
    add_counted_flag(s, "--bt-mesh", "write mesh cfg enable");
    add_counted_flag(s, "--bt-ble", "write ble cfg enable");
    add_counted_flag(s, "--bt-custom", "write custom cfg enable");
    add_counted_flag(s, "--bt-crc", "write crc cfg enable");
    s->add_option("--bt-cfgfile", line.bt_cfgfile, "input json config file path");
    add_counted_flag(s, "--bt-dlp", "bt dlp enable");
    add_counted_flag(s, "--dlp-em", "bt dlp emergency mode enable");
    s->add_option("--dlp-baudrate", line.dlp_baudrate, "bt dlp download baudrate");
    s->add_option("--dlp-em-baudrate", line.dlp_em_baudrate, "bt dlp emergency connect baudrate");
    s->add_option("--dlp-em-waittime", line.dlp_em_waittime, "bt dlp emergency connect wait time");
    o.hard_reset(s);
    s->add_option(
        "--write-efuse", line.write_efuse,
        "write chip efuse with efuse index and bit, such as [--write-efuse 0x1-0x7,0x2-0x5]");
    s->add_option("--write-otp", line.write_otp,
                  "write chip otp with otp data, address and length, such as [--write-otp "
                  "2fc08775@0x4b100460-4]");
    o.fast_efuse_op(s);
    // The high-frequency mode must be 0..3.
    s->add_option("--high-freq", d.m_high_freq, "input the number of high freq mode")
        ->check(CLI::Range(0, 3));
    s->add_flag("--fast-aeskey-pm", d.m_fast_aeskey_pm, "faster setting aes key permission to na");
    o.getbus_baudrate(s);
    s->add_flag("--detail", line.detail, "show detail help");
    return s;
}

CLI::App* define_erase(CLI::App& app, SharedOptions& o) {
    CommandLine& line = o.line;
    CLI::App* s = app.add_subcommand("erase", "erase flash");
    configure_leaf(s);
    o.port(s);
    o.baud(s);
    // Erase takes either a freedom range or an input file, never both; -s needs -i, so a start
    // address alone fails the parse.
    CLI::Option* freedom = s->add_option("-f,--freedom-erase", line.freedom, kFreedomHelp);
    CLI::Option* infile = s->add_option("-i,--infile", line.infile, "input a bin file path")
                              ->check(CLI::ExistingFile)
                              ->excludes(freedom);
    s->add_option("-s,--startaddress", line.startaddress, kRangeStartHelp)
        ->default_val("0")
        ->needs(infile);
    o.chip_erase(s);
    o.spi_clk_div(s);
    o.debug(s);
    o.stay_in_rom(s);
    s->add_option("--mainBin-multi", line.mainbin_multi, kMultiBinHelpErase);
    o.output(s);
    o.fast_link(s);
    o.uart_type(s);
    o.all_chip(s);
    o.bt_nomid(s);
    o.hard_reset(s);
    o.getbus_baudrate(s);
    return s;
}

CLI::App* define_read(CLI::App& app, SharedOptions& o) {
    Download& d = o.d;
    CommandLine& line = o.line;
    CLI::App* s = app.add_subcommand("read", "read flash");
    configure_leaf(s);
    o.port(s);
    o.baud(s);
    // Unlike erase, the read input file has no existence check. The start address needs it and
    // also excludes the freedom range.
    CLI::Option* freedom = s->add_option("-f,--freedom-read", line.freedom, kFreedomHelp);
    CLI::Option* infile = s->add_option("-i,--infile", line.infile, "input a bin file path");
    s->add_option("-s,--startaddress", line.startaddress, kRangeStartHelp)
        ->default_val("0")
        ->needs(infile)
        ->excludes(freedom);
    o.debug(s);
    o.stay_in_rom(s);
    // Here -c binds the force-create member rather than the counted chip-erase flag, so
    // count_flags reports chip_erase 0 for read.
    s->add_option("-c,--force_create", d.m_force_create,
                  "create default file path and file , from user input content");
    s->add_option("--mainBin-multi", line.mainbin_multi, kMultiBinHelpErase);
    o.output(s);
    s->add_option("-t,--target-bin", line.target_bin, "set target bin path");
    o.fast_link(s);
    o.uart_type(s);
    o.all_chip(s);
    o.bt_nomid(s);
    o.hard_reset(s);
    // Short form only; it has no long name.
    s->add_option("-w", d.m_read_all_path, "set read all flash file path");
    o.fast_efuse_op(s);
    o.getbus_baudrate(s);
    s->add_flag("--console", d.m_console, "set print on console while read data");
    return s;
}

// Gives how many times the flag appeared; looking up a name the subcommand lacks throws
// OptionNotFound, which is turned into 0.
int count_of(const CLI::App& s, const char* name) {
    // Not every subcommand defines every flag.
    try {
        return static_cast<int>(s.count(name));
    } catch (const CLI::OptionNotFound&) {
        return 0;
    }
}

}  // namespace

// Builds the top app's version flag, then download, erase and read, then tool with its two nested
// leaves. Tool gets fallthrough but not the help column width.
CommandTree build_command_tree(CLI::App& app, Download& download, CommandLine& line) {
    CommandTree tree;
    tree.app = &app;
    // Added to the top app, so count_flags on a subcommand never sees it.
    add_counted_flag(&app, "-v,--version", "qx_loader version");
    SharedOptions shared{download, line};
    tree.download = define_download(app, shared);
    tree.erase = define_erase(app, shared);
    tree.read = define_read(app, shared);
    tree.tool = app.add_subcommand("tool", "toolkits");
    tree.tool->fallthrough();
    tree.json_2_bin =
        tree.tool->add_subcommand("json_2_bin", "parse json file ,and create a bin file");
    configure_leaf(tree.json_2_bin);
    tree.json_2_bin->add_option("-j,--json", line.json_path, "set target json file path")
        ->check(CLI::ExistingFile);
    tree.bin_2_json =
        tree.tool->add_subcommand("bin_2_json", "parse bin file ,and create a json file");
    configure_leaf(tree.bin_2_json);
    tree.bin_2_json->add_option("-t,--target-bin", line.container_path, "set target bin path")
        ->check(CLI::ExistingFile);
    // Inside bin_2_json this --version is its own option, a text defaulting to "2", so it is
    // matched here rather than falling through to the top-level version flag.
    tree.bin_2_json->add_option("--version", line.container_version, "set json version number")
        ->default_val("2");
    return tree;
}

// Reads only the counted flags, by long name, so a short form such as -a counts under --all-chip.
// Flags a subcommand never defined, e.g. --secureboot on erase, come back as 0.
FlagCounts count_flags(const CLI::App& s) {
    FlagCounts f;
    f.stay_in_rom = count_of(s, "--stay-in-rom");
    f.chip_erase = count_of(s, "--chip-erase");
    f.secureboot = count_of(s, "--secureboot");
    f.enable_sec_boot = count_of(s, "--enable-Sec-boot");
    f.enable_sec_boot_log = count_of(s, "--enable-Sec-boot-log");
    f.all_chip = count_of(s, "--all-chip");
    f.big_endian = count_of(s, "--big-endian");
    f.efuse = count_of(s, "--efuse");
    f.otp = count_of(s, "--otp");
    f.bt_nomid = count_of(s, "--bt-nomid");
    f.bt_mesh = count_of(s, "--bt-mesh");
    f.bt_ble = count_of(s, "--bt-ble");
    f.bt_custom = count_of(s, "--bt-custom");
    f.bt_crc = count_of(s, "--bt-crc");
    f.bt_dlp = count_of(s, "--bt-dlp");
    f.dlp_em = count_of(s, "--dlp-em");
    return f;
}

}  // namespace qx

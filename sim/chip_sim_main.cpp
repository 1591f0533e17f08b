// qx_chip_sim: the simulated chip on a pseudo-terminal, for end-to-end runs and
// for trying the program without hardware.
#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chip_model.h"
#include "outer_flash_files.h"
#include "pty_server.h"

namespace {

// Handed to serve_chip_on_pty as its stop flag; atomic because the signal handler stores to it
// while the serving code runs.
std::atomic<bool> g_stop{false};

// Only raises the flag and does not exit, so main still reaches the image and state writes after
// serve_chip_on_pty returns.
extern "C" void request_stop(int) {
    g_stop.store(true);
}

// Base 16 lets std::stoul take an optional 0x prefix, and requiring used == size rejects trailing
// junk. For example, "0x1540C8" uses all 8 characters and gives 0x1540C8, while "0x1540C8g" stops
// at 8 of 9 and fails. No digits (invalid_argument) and overflow (out_of_range) both throw and
// become false. mid is written only on success.
bool parse_mid(const std::string& text, uint32_t& mid) {
    std::size_t used = 0;
    try {
        const unsigned long value = std::stoul(text, &used, 16);
        if (used != text.size() || value > 0xFFFFFF) return false;
        mid = static_cast<uint32_t>(value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Same checks as parse_mid, but bounded to 32 bits. Where unsigned long is 64-bit, "0x100000000"
// parses and then fails the bound. value is left untouched on failure, so a rejected optional
// field keeps its ChipConfig default.
bool parse_hex32(const std::string& text, uint32_t& value) {
    std::size_t used = 0;
    try {
        const unsigned long parsed = std::stoul(text, &used, 16);
        if (used != text.size() || parsed > 0xFFFFFFFFul) return false;
        value = static_cast<uint32_t>(parsed);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The separator goes only between names, so the --chip help reads "A, B, C" with no leading comma.
std::string kind_names() {
    std::string names;
    for (const auto& kind : qx::sim::kSimChipKinds)
        names += std::string(names.empty() ? "" : ", ") + kind.name;
    return names;
}

// time_us is printed as milliseconds with three decimals, e.g. 12345 µs becomes "12.345 ms". The
// name is padded to 20 columns so the parameter bytes line up.
void print_command(const qx::sim::CommandRecord& record) {
    std::fprintf(stderr, "[%10.3f ms] %-20s", static_cast<double>(record.time_us) / 1000.0,
                 record.name);
    for (const uint8_t byte : record.params) std::fprintf(stderr, " %02x", byte);
    // params holds at most kLoggedParams bytes. When the command carried more, the full length
    // follows the shown bytes, e.g. a 4096-byte write shows 16 bytes and "... (4096 bytes)".
    if (record.param_length > record.params.size())
        std::fprintf(stderr, " ... (%zu bytes)", record.param_length);
    std::fprintf(stderr, "%s\n", record.answered ? "" : "  (no reply)");
}

// Typical figures of a serial NOR part, for timing the loader against a real-looking flash.
void use_datasheet_timings(qx::sim::ChipTimings& timings) {
    constexpr uint64_t kPageProgramUs = 700;
    constexpr uint64_t kPagesPerSector = 4096 / 256;
    timings.erase_4k_us = 45000;
    timings.erase_32k_us = 120000;
    timings.erase_64k_us = 150000;
    // A 4 KiB sector is 16 pages of 256 bytes, so 16 × 700 µs = 11200 µs, the 11.2 ms the
    // --flash-timings help quotes. The chip-erase, command and other timings keep the model's
    // defaults.
    timings.program_4k_us = kPageProgramUs * kPagesPerSector;
}

}  // namespace

// Order matters here: every text option is parsed and validated before ChipModel is built. eFuse,
// OTP and external-flash presets are then applied to the built chip before serving starts. Output
// files are written only after serving returns. Bad arguments exit with 2, and failures while
// serving or saving exit with 1.
int main(int argc, char** argv) {
    CLI::App app{
        "Simulated chip on a pseudo-terminal. Prints the terminal's path on the first line; "
        "open it as the serial port. Stops on SIGINT or SIGTERM."};
    app.get_formatter()->column_width(30);
    qx::sim::ChipConfig config;
    // Kept as text with the same value as ChipConfig's default MID. parse_mid runs on it
    // unconditionally after parsing, so the default takes the same path as a user value.
    std::string mid_text = "0x1540C8";
    std::string faults_text;
    std::string flash_in;
    std::string flash_out;
    bool bl2 = false;
    bool verbose = false;
    app.add_option("--chip", config.kind, "chip kind: " + kind_names())->capture_default_str();
    app.add_option(
           "--mid", mid_text,
           "JEDEC id of the flash part, hexadecimal (e.g. 0x1540C8); must be in the flash table")
        ->capture_default_str();
    app.add_flag("--firmware", config.start_in_firmware,
                 "start in the running firmware: frames are ignored until \"reboot\\r\\n\", "
                 "\"uartdwld\\r\\n\" or the binary reboot request arrives");
    app.add_flag("--bl2", bl2,
                 "resets end in the second-stage loader (answers Bl2LinkCheck) instead of the ROM");
    app.add_flag("--throttle", config.throttle,
                 "bytes take their wire time: baud/10 bytes per second each way");
    app.add_option("--faults", faults_text,
                   std::string("seeded fault injection: ") + qx::sim::kFaultListHelp);
    app.add_option("--flash-in", flash_in,
                   "start from this flash image (shorter: the rest is erased)")
        ->check(CLI::ExistingFile);
    app.add_option("--flash-out", flash_out, "write the flash image to this file when stopped");
    std::string qspi_mid_text;
    std::string qspi_flash_in;
    std::string qspi_flash_out;
    app.add_option("--qspi-mid", qspi_mid_text,
                   "an external QSPI flash behind the chip (QX5630), its JEDEC id in hexadecimal "
                   "(e.g. 0x1840C8: 2^0x18 bytes); request 0xBB 95 28 95 28 switches to it");
    app.add_option("--qspi-flash-in", qspi_flash_in, "start the external flash from this image")
        ->check(CLI::ExistingFile)
        ->needs("--qspi-mid");
    app.add_option("--qspi-flash-out", qspi_flash_out,
                   "write the external flash to this file when stopped")
        ->needs("--qspi-mid");
    app.add_flag("-v,--verbose", verbose, "print every command the loader takes on standard error");
    app.add_flag("--strict-baud", config.strict_baud,
                 "bytes pass only when the terminal's rate equals the chip UART's rate exactly");
    std::vector<std::string> efuse_presets;
    app.add_option("--efuse", efuse_presets,
                   "preset an eFuse byte, INDEX=BYTE in hexadecimal (e.g. 3=0x20); repeatable");
    std::vector<std::string> otp_presets;
    app.add_option("--otp", otp_presets,
                   "preset an OTP word or permission register (QX5630), ADDRESS=WORD in "
                   "hexadecimal (e.g. 0x4b100528=0x1234); repeatable");
    std::string flash_timings;
    app.add_option("--flash-timings", flash_timings,
                   "flash busy times: \"datasheet\" = 4 KiB erase 45 ms, 32 KiB 120 ms, "
                   "64 KiB 150 ms, 0.7 ms per 256-byte page (11.2 ms per 4 KiB); "
                   "default: the model's short times")
        ->check(CLI::IsMember({"datasheet"}));
    std::string protection_text;
    app.add_option("--flash-protection", protection_text,
                   "the flash part's block protection at start: on or off (default: as the chip "
                   "kind ships, off for QX5410)")
        ->check(CLI::IsMember({"on", "off"}));
    std::string revision_text;
    app.add_option("--revision", revision_text,
                   "revision word of the newer chips (0x440001F0), hexadecimal; default 0x23640000");
    std::string start_states_text;
    app.add_option("--safe-loader-states", start_states_text,
                   "start states the safe-mode loader at 0x30020000 reports, in turn, hexadecimal "
                   "(e.g. \"22,33\": restart once, then download); the last repeats; default 33");
    app.add_option("--bl2-boot-flag", config.secure_boot.bl2_boot_flag,
                   "BL2 half named at an upgrade start: 1 (B) or 2 (A)")
        ->check(CLI::Range(0, 255))
        ->capture_default_str();
    std::string lock_text;
    app.add_option("--qx5920-lock", lock_text,
                   "QX5920 register 0x802740, hexadecimal; 1E00 (the default) is unlocked");
    std::string device_id_text;
    app.add_option("--device-id", device_id_text,
                   "QX5920 device ID (0x800004), hexadecimal; default 21650820");
    std::string secure_state_out;
    app.add_option("--secure-state-out", secure_state_out,
                   "write the eFuse bytes, the non-zero key-register words and the secure-boot "
                   "counters to this file when stopped");
    app.add_flag("--bt-qx2350", config.bt.qx2350,
                 "play the QX2350: the flash answers no JEDEC id, takes only the 4 KiB sector "
                 "erase command, and a 2 KiB NVR reads at 0xA8000000 and 0xA8040000 (use --mid "
                 "0x5851FF)");
    std::vector<std::string> corrupt_texts;
    app.add_option("--bt-corrupt-write", corrupt_texts,
                   "the first write of the sector at this hexadecimal address programs one "
                   "flipped bit (repeatable)");
    // On a parse error or --help, CLI11_PARSE returns from main with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);
    // Without the option, start_protected stays unset, so the chip kind's own power-up protection
    // applies.
    if (!protection_text.empty()) config.start_protected = protection_text == "on";
    // Addresses are appended in the order given, and the first bad one stops the program before
    // any other check.
    for (const std::string& text : corrupt_texts) {
        uint32_t address = 0;
        if (!parse_hex32(text, address)) {
            std::fprintf(stderr, "--bt-corrupt-write: not a hexadecimal 32-bit number: %s\n",
                         text.c_str());
            return 2;
        }
        config.bt.corrupt_writes.push_back(address);
    }

    if (!parse_mid(mid_text, config.mid)) {
        std::fprintf(stderr, "--mid: not a hexadecimal 24-bit number: %s\n", mid_text.c_str());
        return 2;
    }
    // An empty --revision leaves config.revision at 0x23640000.
    if (!revision_text.empty() && !parse_hex32(revision_text, config.revision)) {
        std::fprintf(stderr, "--revision: not a hexadecimal 32-bit number: %s\n",
                     revision_text.c_str());
        return 2;
    }
    if (!start_states_text.empty() &&
        !qx::sim::parse_start_states(start_states_text, config.secure_boot.start_states)) {
        std::fprintf(stderr, "--safe-loader-states: not a list of hexadecimal bytes: %s\n",
                     start_states_text.c_str());
        return 2;
    }
    // Both options share one message. Because of short-circuiting, a bad lock word means the
    // device ID is never parsed.
    if ((!lock_text.empty() && !parse_hex32(lock_text, config.secure_boot.qx5920_placement)) ||
        (!device_id_text.empty() &&
         !parse_hex32(device_id_text, config.secure_boot.qx5920_device_id))) {
        std::fprintf(stderr, "--qx5920-lock / --device-id: not a hexadecimal 32-bit number\n");
        return 2;
    }
    std::string error;
    // error is reused by every later check that reports through it.
    if (!faults_text.empty() && !qx::sim::parse_fault_list(faults_text, config.faults, error)) {
        std::fprintf(stderr, "--faults: %s\n", error.c_str());
        return 2;
    }
    // This runs before qspi_mid, loader and timings are filled in. Per its declaration it only
    // judges the kind and the MID, which are final by now.
    if (!qx::sim::validate_chip_config(config, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // The --qspi-flash-in/--qspi-flash-out options are tied to --qspi-mid by needs(), so an
    // external image is never loaded without this id.
    if (!qspi_mid_text.empty() &&
        !qx::sim::parse_outer_mid(qspi_mid_text, config.qspi_mid, error)) {
        std::fprintf(stderr, "--qspi-mid: %s\n", error.c_str());
        return 2;
    }
    if (bl2) config.loader = qx::sim::LoaderStage::Bl2;
    if (flash_timings == "datasheet") use_datasheet_timings(config.timings);

    // The constructor takes ChipConfig by value, so nothing changed in config after this line
    // reaches the chip.
    qx::sim::ChipModel chip(config);
    if (!flash_in.empty()) {
        std::ifstream in(flash_in, std::ios::binary);
        const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        // The whole file is read into memory and handed to the chip's own flash. flash() returns
        // that part even if an external flash is configured.
        chip.flash().load(image.data(), image.size());
    }
    // Presets go into the chip's own EfuseOtpModel before serving, so the loader sees them from
    // its first command. The first malformed preset ends the program.
    for (const std::string& preset : efuse_presets) {
        if (!qx::sim::preset_efuse_byte(chip.efuse_otp(), preset, error)) {
            std::fprintf(stderr, "--efuse: %s\n", error.c_str());
            return 2;
        }
    }
    for (const std::string& preset : otp_presets) {
        if (!qx::sim::preset_otp_word(chip.efuse_otp(), preset, error)) {
            std::fprintf(stderr, "--otp: %s\n", error.c_str());
            return 2;
        }
    }
    // This acts through the chip, after construction, because the external flash exists only
    // inside ChipModel once qspi_mid is set.
    if (!qspi_flash_in.empty() && !qx::sim::load_outer_flash(chip, qspi_flash_in, error)) {
        std::fprintf(stderr, "--qspi-flash-in: %s\n", error.c_str());
        return 2;
    }
    // print_command writes to stderr, keeping stdout for what serve_chip_on_pty prints there (per
    // the help text, the terminal's path on the first line).
    if (verbose) chip.set_command_observer(print_command);

    // The handlers are installed just before serving. A signal arriving earlier still has its
    // default action, which ends the process without writing any output files.
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    // If serving fails, the program exits with 1 before any output file is written.
    if (!qx::sim::serve_chip_on_pty(chip, g_stop, stdout, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The secure state is written first. If this write fails, the function returns, and the flash
    // images below are not saved.
    if (!secure_state_out.empty()) {
        std::ofstream out(secure_state_out, std::ios::trunc);
        out << qx::sim::secure_state_text(chip);
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", secure_state_out.c_str());
            return 1;
        }
    }
    if (!flash_out.empty()) {
        std::ofstream out(flash_out, std::ios::binary | std::ios::trunc);
        // The chip's own flash image, even if the external QSPI flash was switched in when serving
        // stopped.
        const auto& image = chip.flash().image();
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", flash_out.c_str());
            return 1;
        }
    }
    // The external flash is saved last, through the chip; save_outer_flash supplies its own error
    // text.
    if (!qspi_flash_out.empty() && !qx::sim::save_outer_flash(chip, qspi_flash_out, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}

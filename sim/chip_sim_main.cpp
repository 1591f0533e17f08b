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
#include "pty_server.h"

namespace {

std::atomic<bool> g_stop{false};

extern "C" void request_stop(int) {
    g_stop.store(true);
}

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

std::string kind_names() {
    std::string names;
    for (const auto& kind : qx::sim::kSimChipKinds)
        names += std::string(names.empty() ? "" : ", ") + kind.name;
    return names;
}

void print_command(const qx::sim::CommandRecord& record) {
    std::fprintf(stderr, "[%10.3f ms] %-20s", static_cast<double>(record.time_us) / 1000.0,
                 record.name);
    for (const uint8_t byte : record.params) std::fprintf(stderr, " %02x", byte);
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
    timings.program_4k_us = kPageProgramUs * kPagesPerSector;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Simulated chip on a pseudo-terminal. Prints the terminal's path on the first line; "
        "open it as the serial port. Stops on SIGINT or SIGTERM."};
    app.get_formatter()->column_width(30);
    qx::sim::ChipConfig config;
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
    app.add_flag("-v,--verbose", verbose, "print every command the loader takes on standard error");
    app.add_flag("--strict-baud", config.strict_baud,
                 "bytes pass only when the terminal's rate equals the chip UART's rate exactly");
    std::string flash_timings;
    app.add_option("--flash-timings", flash_timings,
                   "flash busy times: \"datasheet\" = 4 KiB erase 45 ms, 32 KiB 120 ms, "
                   "64 KiB 150 ms, 0.7 ms per 256-byte page (11.2 ms per 4 KiB); "
                   "default: the model's short times")
        ->check(CLI::IsMember({"datasheet"}));
    std::string revision_text;
    app.add_option("--revision", revision_text,
                   "revision word of the newer chips (0x440001F0), hexadecimal; default 0x23640000");
    CLI11_PARSE(app, argc, argv);

    if (!parse_mid(mid_text, config.mid)) {
        std::fprintf(stderr, "--mid: not a hexadecimal 24-bit number: %s\n", mid_text.c_str());
        return 2;
    }
    if (!revision_text.empty() && !parse_hex32(revision_text, config.revision)) {
        std::fprintf(stderr, "--revision: not a hexadecimal 32-bit number: %s\n",
                     revision_text.c_str());
        return 2;
    }
    std::string error;
    if (!faults_text.empty() && !qx::sim::parse_fault_list(faults_text, config.faults, error)) {
        std::fprintf(stderr, "--faults: %s\n", error.c_str());
        return 2;
    }
    if (!qx::sim::validate_chip_config(config, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (bl2) config.loader = qx::sim::LoaderStage::Bl2;
    if (flash_timings == "datasheet") use_datasheet_timings(config.timings);

    qx::sim::ChipModel chip(config);
    if (!flash_in.empty()) {
        std::ifstream in(flash_in, std::ios::binary);
        const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        chip.flash().load(image.data(), image.size());
    }
    if (verbose) chip.set_command_observer(print_command);

    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    if (!qx::sim::serve_chip_on_pty(chip, g_stop, stdout, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!flash_out.empty()) {
        std::ofstream out(flash_out, std::ios::binary | std::ios::trunc);
        const auto& image = chip.flash().image();
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", flash_out.c_str());
            return 1;
        }
    }
    return 0;
}

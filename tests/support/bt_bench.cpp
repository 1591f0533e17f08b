/*
 * Builds Bench presets and reads back what the chip took. Each preset starts from the defaults and
 * changes one setting. The constructor turns the options into a chip config before the base bench
 * exists, then adjusts the controller. The look-ups walk the chip's whole command log, ignoring
 * clear_commands(), and decode addresses as little-endian.
 */
#include "support/bt_bench.h"

namespace qx::test::bt {

namespace {

// Each row is an erase opcode and its block size in KiB.
constexpr uint8_t kFlashEraseOpcodes[][2] = {{0x20, 4}, {0x52, 32}, {0xD8, 64}};

uint32_t le32(const std::vector<uint8_t>& p, std::size_t at) {
    return p[at] | (uint32_t{p[at + 1]} << 8) | (uint32_t{p[at + 2]} << 16) |
           (uint32_t{p[at + 3]} << 24);
}

uint32_t block_size_of(uint8_t opcode) {
    for (const auto& row : kFlashEraseOpcodes) {
        // Opcode 0x52 gives 32 * 1024 = 32768; an unlisted opcode gives 0.
        if (row[0] == opcode) return row[1] * 1024u;
    }
    return 0;
}

}  // namespace

BenchOptions qx2350_options() {
    BenchOptions options;
    options.mid = kQx2350Mid;
    options.bt.qx2350 = true;
    options.nomid = true;
    return options;
}

BenchOptions unprotected_options() {
    BenchOptions options;
    options.start_protected = false;
    return options;
}

BenchOptions corrupting_options(std::vector<uint32_t> addresses) {
    BenchOptions options;
    options.bt.corrupt_writes = std::move(addresses);
    return options;
}

Bench::Bench(BenchOptions options)
    : SimBench(
          [&] {
              qx::sim::ChipConfig config =
                  test::chip_config("GENERIC", options.mid, options.start_protected);
              config.bt = options.bt;
              return config;
          }(),
          qx::platform::LocalTime{2024, 3, 5, 8, 7, 9, 0}) {
    // These replace the SimBench values: the bus timeout 2.0 becomes 1.0 and the rate 2000000
    // becomes 921600.
    d.m_all_chip = 1;
    d.m_getbus_timeout = 1.0f;
    d.m_baudrate = 921600;
    d.m_settings.bt_nomid = options.nomid;
}

bool Bench::identify() {
    d.m_stop = 0;
    // Also false when the chipset is not the generic family, so call family() only after this
    // returned true; otherwise its cast throws std::bad_cast.
    return SimBench::identify() && dynamic_cast<qx::CQX_FLASH_COMMON*>(d.m_chipset.get());
}

qx::CQX_FLASH_COMMON& Bench::family() { return dynamic_cast<qx::CQX_FLASH_COMMON&>(*d.m_chipset); }

std::vector<Bench::Erase> Bench::erases() const {
    std::vector<Erase> out;
    for (const qx::sim::CommandRecord& r : chip.command_log()) {
        if (!r.long_form) continue;
        // The erase form needs its opcode byte plus four address bytes, so fewer than five
        // parameters are skipped; 0x0B counts as one 4096-byte erase.
        if (r.code == 0x0F && r.params.size() >= 5)
            out.push_back({block_size_of(r.params[0]), le32(r.params, 1)});
        if (r.code == 0x0B && r.params.size() >= 4) out.push_back({4096, le32(r.params, 0)});
    }
    return out;
}

int Bench::commands(const std::string& name) const {
    int n = 0;
    for (const qx::sim::CommandRecord& r : chip.command_log()) n += name == r.name;
    return n;
}

std::vector<uint32_t> Bench::sector_writes() const {
    std::vector<uint32_t> out;
    for (const qx::sim::CommandRecord& r : chip.command_log()) {
        if (r.long_form && r.code == 0x07 && r.params.size() >= 4) out.push_back(le32(r.params, 0));
    }
    return out;
}

}  // namespace qx::test::bt

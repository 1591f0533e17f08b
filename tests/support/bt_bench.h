#pragma once
// A controller on the simulated chip in virtual time, set up as a run with -a,--all-chip
// leaves it: the chip plays a Bluetooth part, the family is the generic one. Shared by the
// Bluetooth flash and record tests.
#include <cstdint>
#include <string>
#include <vector>

#include "bt/flash_common.h"
#include "support/sim_bench.h"
#include "support/test_data.h"

namespace qx::test::bt {

using Bytes = std::vector<uint8_t>;

// A 2 MiB part with a status register.
constexpr uint32_t kGd25q16 = 0x1540C8;
constexpr uint32_t kQx2350Mid = 0x5851FF;

struct BenchOptions {
    uint32_t mid = kGd25q16;
    bool start_protected = true;
    qx::sim::BtChipConfig bt;
    // --bt-nomid: the QX2350's part, erased sector by sector.
    bool nomid = false;
};

// The QX2350 run with --bt-nomid.
BenchOptions qx2350_options();
// A part that starts unprotected (for calling the erase and write steps directly).
BenchOptions unprotected_options();
// Each listed address gets one write that comes out wrong.
BenchOptions corrupting_options(std::vector<uint32_t> addresses);

struct Bench : SimBench {
    explicit Bench(BenchOptions options = {});

    // Acquires the bus and identifies the chip as a run does, for calling the family directly.
    bool identify();
    qx::CQX_FLASH_COMMON& family();

    // A file for the run (image to write, or output path) at `start`.
    void add_entry(const std::string& path, uint32_t start, uint32_t length) {
        add_range(path, start, length);
    }

    // The erases the chip took, as (block size, address).
    struct Erase {
        uint32_t size;
        uint32_t address;
        bool operator==(const Erase&) const = default;
    };
    std::vector<Erase> erases() const;
    // Commands of this name the chip took.
    int commands(const std::string& name) const;
    // Addresses of the FlashWrite4K commands.
    std::vector<uint32_t> sector_writes() const;
};

// Pseudo-random bytes without 0xFF.
inline Bytes pattern(std::size_t n, uint8_t seed) { return non_blank_pattern(n, seed); }

// A fresh, empty directory for the files of one test.
inline std::string scratch_dir(const std::string& name) {
    return test::scratch_dir("bt_flash_", name);
}

}  // namespace qx::test::bt

#pragma once
// A controller whose port leads to the simulated chip in virtual time, ready for a
// read or erase run as the command driver leaves it; the link can lose chosen frames.
#include <cstdint>
#include <string>
#include <vector>

#include "support/boot_frames.h"
#include "support/sim_bench.h"
#include "support/test_data.h"

namespace readerase_test {

using Bytes = std::vector<uint8_t>;

// The Reboot request exactly as the boot protocol builds it.
Bytes reboot_frame();

using qx::test::file_bytes;
using qx::test::files_in;
using qx::test::long_frame;

struct Bench : qx::test::SimBench {
    explicit Bench(const char* kind = "QX5410N", uint32_t mid = qx::test::kBenchMid,
                   bool start_protected = true, qx::sim::FaultConfig faults = {});

    // Acquires the bus and identifies the chip as a run does (for calling a family directly).
    bool identify();

    int sent_reboots() const;
    int long_frames(uint8_t code) const;
};

// Pseudo-random, non-blank bytes.
inline Bytes pattern(std::size_t n, uint8_t seed) { return qx::test::non_blank_pattern(n, seed); }

// A fresh, empty directory for the files of one test.
inline std::string scratch_dir(const std::string& name) {
    return qx::test::scratch_dir("readerase_", name);
}

}  // namespace readerase_test

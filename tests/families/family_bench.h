#pragma once
// A controller whose port leads to a simulated chip in virtual time, ready for a run
// started with start_download, and a capture of the log file.
#include <cstdint>
#include <vector>

#include "support/log_capture.h"
#include "support/sim_bench.h"

namespace families_test {

using Bytes = std::vector<uint8_t>;
using LogFile = qx::test::LogCapture;
using qx::test::pattern;

qx::sim::ChipConfig chip_config(const char* kind, bool start_protected = true);

struct Bench : qx::test::SimBench {
    explicit Bench(const char* kind, bool start_protected = true);
    explicit Bench(qx::sim::ChipConfig config) : SimBench(std::move(config)) {}

    // Loads `image` from a file, as the command line does, to be written at `start`.
    void load_file(const Bytes& image, uint32_t start);
    // Puts an entry of `length` bytes (content `fill`) at `start` straight into the list.
    void add_entry(uint32_t start, uint32_t length, uint8_t fill = 0x5A);
};

}  // namespace families_test

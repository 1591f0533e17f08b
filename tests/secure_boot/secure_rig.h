#pragma once
// A controller whose port leads (through a link that can lose frames) to a simulated
// chip in virtual time, identified as a run does, with a capture of the log.
#include <cstdint>
#include <string>
#include <vector>

#include "support/sim_bench.h"

namespace secure_test {

using Bytes = std::vector<uint8_t>;
using qx::test::pattern;

// The chip starts unprotected.
qx::sim::ChipConfig chip_config(const char* kind);

struct Rig : qx::test::SimBench {
    explicit Rig(const char* kind) : Rig(chip_config(kind)) {}
    explicit Rig(qx::sim::ChipConfig config);

    // An entry of `bytes` at `start` in the next image slot.
    qx::FileEntry& add_entry(uint32_t start, const Bytes& bytes) {
        return add_image(start, bytes, "image");
    }
    // A file made for the test (removed with the rig).
    std::string write_file(const std::string& stem, const std::string& text) {
        return add_file("secure_" + stem, Bytes(text.begin(), text.end()));
    }
};

}  // namespace secure_test

#pragma once
// A controller wired to a simulated QX5410N in virtual time, as after chip
// identification: ROM loader linked at 115200, flash unprotected, buffers ready.
// The link can lose or alter chosen frames on their way to the chip.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/boot_frames.h"
#include "support/log_capture.h"
#include "support/sim_bench.h"
#include "support/test_data.h"

namespace engine_test {

using Bytes = std::vector<uint8_t>;

// Long-form frame codes of the loader.
constexpr uint8_t kFlashWrite4KCode = 0x07;
constexpr uint8_t kFlashRead4KCode = 0x09;
constexpr uint8_t kFlashChipEraseCode = 0x0A;
constexpr uint8_t kFlashEraseCode = 0x0F;

using FaultyLink = qx::test::SimLink;

using qx::test::long_frame;

struct Rig : qx::test::SimBench {
    explicit Rig(qx::sim::ChipConfig config = default_config());
    static qx::sim::ChipConfig default_config();

    // Puts `image` into slot `slot` as a loaded file at `start`.
    qx::FileEntry load(int slot, uint32_t start, const Bytes& image);
    // What a download hands its steps: the file list alone.
    qx::DownloadSettings run_settings() const;
    // Tail pre-read, erase pass and write pass, as a download runs them.
    bool download(qx::DownloadSettings& settings);

    void fill_flash(uint32_t start, uint32_t length, uint8_t seed);
    // Commands with this long-form code, as (code, address) of the first parameter bytes.
    std::vector<uint32_t> addresses(uint8_t code) const;
    int count(uint8_t code) const;
};

// Pseudo-random, non-blank bytes.
inline Bytes pattern(std::size_t n, uint8_t seed) { return qx::test::non_blank_pattern(n, seed); }

using qx::test::LogCapture;

}  // namespace engine_test

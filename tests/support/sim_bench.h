#pragma once
// A controller whose port leads, through a link that records (and can change or lose)
// frames, to a simulated chip in virtual time: what the in-process tests of a run start
// from. Each folder adds its own settings and look-ups on top.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip_model.h"
#include "controller/download.h"
#include "memory_serial_backend.h"
#include "support/sim_link.h"
#include "support/test_data.h"
#include "virtual_clock.h"

namespace qx::test {

constexpr int kBenchPort = 1;
// GD25Q16B, 2 MiB.
constexpr uint32_t kBenchMid = 0x1540C8;

// A chip of `kind` with flash part `mid`; `start_protected` unset: as the kind ships.
sim::ChipConfig chip_config(const char* kind, uint32_t mid = kBenchMid,
                            std::optional<bool> start_protected = std::nullopt);

struct SimBench {
    // The controller as a run sets it up before connecting: file list given, work buffers
    // allocated, the counters of earlier runs cleared.
    explicit SimBench(sim::ChipConfig config, platform::LocalTime start = {2024, 1, 1, 0, 0, 0, 0});
    ~SimBench();
    SimBench(const SimBench&) = delete;
    SimBench& operator=(const SimBench&) = delete;

    // Connects, acquires the bus and identifies the chip as a run does: true when a family
    // object is ready.
    bool identify();
    // The controller's settings, as a family takes them.
    DownloadSettings settings() const;

    // An image of `bytes` at `start` put straight into the next slot, named "<stem><slot>.bin".
    FileEntry& add_image(uint32_t start, const Bytes& bytes, const std::string& stem);
    // An entry for the range [start, start + length) of `path`, as the command driver makes it.
    FileEntry& add_range(const std::string& path, uint32_t start, uint32_t length);
    // A temporary file "<stem>...<suffix>" holding `bytes`, removed with the bench.
    std::string add_file(const std::string& stem, const Bytes& bytes,
                         const std::string& suffix = "");

    Bytes flash(uint32_t start, std::size_t length) const;
    // Loader commands of this code and form since the last clear_commands().
    int commands(uint8_t code, bool long_form) const;
    std::vector<sim::CommandRecord> command_records(uint8_t code, bool long_form) const;
    void clear_commands();

    sim::VirtualClock clock;
    platform::ScopedClock guard{clock};
    sim::ChipModel chip;
    sim::MemorySerialBackend port;
    // Owned by the controller's port.
    SimLink* link = nullptr;
    Download d;
    std::vector<std::string> files;

private:
    std::size_t command_mark_ = 0;
};

}  // namespace qx::test

#pragma once
// A controller wired to the simulated chip in virtual time, a link that can lose
// chosen requests on their way to the chip, and a capture of the log file.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/log_capture.h"

#include "chip_model.h"
#include "support/sim_link.h"
#include "controller/download.h"
#include "memory_serial_backend.h"
#include "virtual_clock.h"

namespace ident_test {

using Bytes = std::vector<uint8_t>;

using LossyLink = qx::test::SimLink;

// The long-form SPI frame that asks for the JEDEC id, and the unique-id one.
bool is_mid_request(const Bytes& frame);
bool is_unique_id_request(const Bytes& frame);

// A controller connected at 115200 to a simulated chip, like a run after bus acquisition.
struct SimChip {
    explicit SimChip(qx::sim::ChipConfig config);

    qx::DownloadSettings record(std::vector<uint32_t> start_addresses = {}) const;
    // Commands the chip took with this long-form code / any long-form code.
    int long_commands(uint8_t code) const;
    int long_commands() const;
    int short_commands(uint8_t code) const;

    qx::sim::VirtualClock clock;
    qx::platform::ScopedClock guard{clock};
    qx::sim::ChipModel chip;
    qx::sim::MemorySerialBackend port;
    LossyLink* link = nullptr;
    qx::Download d;
};

qx::sim::ChipConfig chip_config(const char* kind, uint32_t mid = 0x1540C8);

// Collects what the program logs while it lives (the log file is reopened for it).
using LogCapture = qx::test::LogCapture;

}  // namespace ident_test

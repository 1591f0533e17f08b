#pragma once
// A controller wired to the simulated chip in virtual time, a link that can lose
// chosen requests on their way to the chip, and a capture of the log file.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/log_capture.h"

#include "chip_model.h"
#include "controller/download.h"
#include "memory_serial_backend.h"
#include "virtual_clock.h"

namespace ident_test {

using Bytes = std::vector<uint8_t>;

// Forwards to the simulated port; a written frame for which `lose` answers true never
// reaches the chip (as on a link that drops it).
class LossyLink : public qx::SerialBackend {
public:
    explicit LossyLink(qx::sim::MemorySerialBackend& inner) : inner_(inner) {}

    bool open(int port_number) override { return inner_.open(port_number); }
    void close() override { inner_.close(); }
    bool is_open() const override { return inner_.is_open(); }
    bool configure(int baud, int read_mode) override { return inner_.configure(baud, read_mode); }
    std::size_t read(uint8_t* buffer, std::size_t n) override { return inner_.read(buffer, n); }
    bool write(const uint8_t* data, std::size_t n) override;
    void purge() override { inner_.purge(); }
    void set_dtr(bool active) override { inner_.set_dtr(active); }
    void set_rts(bool active) override { inner_.set_rts(active); }

    std::function<bool(const Bytes& frame)> lose;
    int lost = 0;

private:
    qx::sim::MemorySerialBackend& inner_;
};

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

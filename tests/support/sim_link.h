#pragma once
// The port of a test controller: forwards to the simulated chip's in-memory port,
// records every frame the host writes, and can change or lose chosen frames the way
// a bad link would.
#include <cstdint>
#include <functional>
#include <vector>

#include "memory_serial_backend.h"
#include "serial/serial_backend.h"

namespace qx::test {

using Bytes = std::vector<uint8_t>;

class SimLink : public SerialBackend {
public:
    explicit SimLink(sim::MemorySerialBackend& inner) : inner_(inner) {}

    bool open(int port_number) override;
    void close() override { inner_.close(); }
    bool is_open() const override { return inner_.is_open(); }
    bool configure(int baud, int read_mode) override { return inner_.configure(baud, read_mode); }
    std::size_t read(uint8_t* buffer, std::size_t n) override { return inner_.read(buffer, n); }
    bool write(const uint8_t* data, std::size_t n) override;
    void purge() override { inner_.purge(); }
    void set_dtr(bool active) override { inner_.set_dtr(active); }
    void set_rts(bool active) override { inner_.set_rts(active); }

    // Sees every written frame after it is recorded; may change it; true loses it.
    std::function<bool(Bytes& frame)> tamper;
    // Every frame the host wrote, as written.
    std::vector<Bytes> writes;
    int opens = 0;
    // Opening fails once this many opens succeeded (negative: never).
    int max_opens = -1;
    // Frames the tamper function lost.
    int lost = 0;

private:
    sim::MemorySerialBackend& inner_;
};

}  // namespace qx::test

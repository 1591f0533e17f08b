/*
 * Implements SerialBackend over a ChipModel in the same process. Each transfer is stamped with the
 * VirtualClock's current time and the configured baud. open must succeed before any byte reaches
 * the chip, and the data calls first make the calling thread drive the clock.
 */
#include "memory_serial_backend.h"

namespace qx::sim {

namespace {
constexpr uint64_t kReadWaitUs = 1000;
constexpr int kImmediateReadMode = 1;
}  // namespace

MemorySerialBackend::MemorySerialBackend(ChipModel& chip, VirtualClock& clock, int port_number)
    : chip_(chip), clock_(clock), port_number_(port_number) {}

bool MemorySerialBackend::open(int port_number) {
    if (open_ || missing_ || port_number != port_number_) return false;
    clock_.drive_from_this_thread();
    // A freshly opened port holds nothing that came before.
    chip_.host_purge(clock_.now_us());
    open_ = true;
    ++opens_;
    return true;
}

bool MemorySerialBackend::configure(int baud, int read_mode) {
    if (!open_ || baud <= 0) return false;
    baud_ = baud;
    read_mode_ = read_mode;
    return true;
}

std::size_t MemorySerialBackend::read(uint8_t* buffer, std::size_t n) {
    if (!open_ || n == 0) return 0;
    clock_.drive_from_this_thread();
    std::size_t got = chip_.host_read(buffer, n, baud_, clock_.now_us());
    // Only when nothing has arrived, and the mode is not immediate, does the read move virtual
    // time 1 ms forward and retry once.
    if (got == 0 && read_mode_ != kImmediateReadMode) {
        clock_.advance_us(kReadWaitUs);
        got = chip_.host_read(buffer, n, baud_, clock_.now_us());
    }
    return got;
}

bool MemorySerialBackend::write(const uint8_t* data, std::size_t n) {
    if (!open_) return false;
    clock_.drive_from_this_thread();
    chip_.host_write(data, n, baud_, clock_.now_us());
    return true;
}

void MemorySerialBackend::purge() {
    if (open_) chip_.host_purge(clock_.now_us());
}

void MemorySerialBackend::set_rts(bool active) {
    rts_ = active;
    // The RTS level is recorded even while the port is closed, but it reaches the chip's reset
    // line only when the port is open.
    if (open_) chip_.set_reset_line(active, clock_.now_us());
}

}  // namespace qx::sim

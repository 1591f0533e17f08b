#pragma once
// The in-process serial port: wired to a ChipModel, timed by a VirtualClock.
#include <cstddef>
#include <cstdint>

#include "chip_model.h"
#include "serial/serial_backend.h"
#include "virtual_clock.h"

namespace qx::sim {

class MemorySerialBackend : public SerialBackend {
  public:
    // The chip and the clock must outlive the backend. Only `port_number` opens.
    MemorySerialBackend(ChipModel& chip, VirtualClock& clock, int port_number = 1);

    // While missing, open() fails (device unplugged or busy).
    void set_missing(bool missing) { missing_ = missing; }

    bool open(int port_number) override;
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }
    bool configure(int baud, int read_mode) override;
    // Bytes that have arrived; when none has and the read mode is not 1, waits
    // 1 ms of virtual time and returns what came meanwhile.
    std::size_t read(uint8_t* buffer, std::size_t n) override;
    bool write(const uint8_t* data, std::size_t n) override;
    void purge() override;
    void set_dtr(bool active) override { dtr_ = active; }
    // RTS drives the chip's reset line.
    void set_rts(bool active) override;

    int baud() const { return baud_; }
    int read_mode() const { return read_mode_; }
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    int opens() const { return opens_; }

  private:
    ChipModel& chip_;
    VirtualClock& clock_;
    int port_number_;
    bool missing_ = false;
    bool open_ = false;
    int baud_ = kRomBaud;
    int read_mode_ = 0;
    bool dtr_ = false;
    bool rts_ = false;
    int opens_ = 0;
};

}  // namespace qx::sim

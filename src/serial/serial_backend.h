#pragma once
// The seam between the serial port object and the device: one implementation
// per platform (POSIX termios, Win32) and an in-memory one wired to the
// simulated chip for tests.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qx {

class SerialBackend {
public:
    virtual ~SerialBackend() = default;

    // Opens the device behind a port number (1 success, 0 missing or busy).
    virtual bool open(int port_number) = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;

    // Raw 8N1, no flow control, at `baud`. read_mode 1: reads return at once;
    // otherwise a read waits at most 1 ms for its bytes. false when refused.
    virtual bool configure(int baud, int read_mode) = 0;

    // Up to n bytes; 0 when nothing came within the read mode's bound or on error.
    virtual std::size_t read(uint8_t* buffer, std::size_t n) = 0;
    // false on error (the caller drops the write).
    virtual bool write(const uint8_t* data, std::size_t n) = 0;

    // Discards both directions.
    virtual void purge() = 0;

    // Modem-control lines; a device without them ignores the calls.
    virtual void set_dtr(bool active) = 0;
    virtual void set_rts(bool active) = 0;
};

// The backend of the platform the program runs on.
std::unique_ptr<SerialBackend> make_platform_serial_backend();

}  // namespace qx

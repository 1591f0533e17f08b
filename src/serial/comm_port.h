#pragma once
// The serial port object the controller owns for its whole life: it opens the
// COM device, applies the line settings of the boot protocol, reads and writes
// with bounded waits, drives the reset lines, and carries the boot protocol's
// reply-wait state and event queue.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "serial/serial_backend.h"

namespace qx {

// Results of the port operations.
constexpr int kPortOk = 1;
constexpr int kPortFailed = 0;

// Rate of the line-setting pass that runs before a fast-link open.
constexpr int kLineSettingBaud = 115200;
// Read mode of ConfigurePort: reads return at once with what is queued.
constexpr int kReadModeImmediate = 1;
// PulseResetLines holds RTS active this long.
constexpr uint32_t kResetPulseMs = 200;

// Events the chip sends outside a command's reply, queued by the boot protocol.
constexpr int kBootEventSlots = 16;
constexpr std::size_t kBootEventPayloadSize = 4200;

struct BootEventSlot {
    uint32_t length = 0;
    std::array<uint8_t, kBootEventPayloadSize> payload{};
};

struct BootEventQueue {
    std::array<BootEventSlot, kBootEventSlots> slots{};
    // Free-running counters: the slot is counter % kBootEventSlots.
    uint32_t read_count = 0;
    uint32_t write_count = 0;
    // Next byte inside the slot being filled.
    uint32_t byte_position = 0;
};

// Seconds since Start() on the program's clock (so a virtual clock drives it).
class MTimer {
public:
    MTimer() { Start(); }
    void Start();
    double Seconds() const;

    // The clock counts microseconds.
    uint64_t m_frequency = 1000000;
    uint64_t m_start_counter = 0;
};

// The device side: open, line settings, bounded reads, purge, modem lines.
class CCommPort {
public:
    // Uses the backend of the platform the program runs on.
    CCommPort();
    virtual ~CCommPort();
    CCommPort(const CCommPort&) = delete;
    CCommPort& operator=(const CCommPort&) = delete;

    // Tests swap in another device; an open port is closed first.
    void SetBackend(std::unique_ptr<SerialBackend> backend);

    // 1 opened (the result of the final ConfigurePort is not examined), 0 failed.
    // A non-zero fast_link runs a line-setting pass first and is the read mode.
    int OpenPort(int port_number, int baud, int fast_link);
    // 1 closed (DTR left inactive), 0 when it was not open.
    int ClosePort();
    // 1 done (queued data discarded both ways), 0 the device refused the settings.
    // read_mode 1: a read returns as soon as anything is queued (with nothing queued
    // it waits at most 1 ms for a first byte, so polling never spins a core);
    // otherwise a read waits up to 1 ms for its whole count.
    int ConfigurePort(int baud, int read_mode);
    bool IsOpen() const;

    // Up to n bytes into buffer (its n bytes are cleared first); 0 when nothing
    // came within the read mode's bound or on error. Never blocks above 1 ms.
    int ReadAvailable(uint8_t* buffer, int n);
    // Discards both directions.
    void PurgePort();
    // DTR inactive, RTS active for 200 ms, RTS inactive: resets the chip.
    void PulseResetLines();
    // The rate of the last successful ConfigurePort.
    int CurrentBaud() const { return m_baud; }

    // Boot protocol event queue: parser state (0..6) and the ring it fills.
    int m_event_parser_state = 0;
    BootEventQueue m_event_queue;

protected:
    // Raw write for the derived port; false when the device dropped it.
    bool WriteToDevice(const uint8_t* data, std::size_t n);

private:
    std::unique_ptr<SerialBackend> m_backend;
    int m_baud = 0;
};

// The port of the boot protocol: adds the reply-wait state, the frame trace and the timer.
class CTovarUartPort : public CCommPort {
public:
    // One frame to the device; traced "OUT" while the frame trace is on. A failed
    // write is dropped (false); a lost frame shows up as a reply time-out.
    bool WriteBytes(const uint8_t* data, std::size_t n);
    // The boot protocol assembles received frames and records each one here ("IN").
    void TraceIn(const uint8_t* data, std::size_t n);

    // Switches the frame trace on and opens the trace file (once per process). Returns 1.
    int EnableFrameTrace(const std::string& path);
    bool FrameTrace() const { return m_frame_trace == 1; }

    // Reply expectation of the command in flight (one at a time).
    int m_reply_expected = 0;
    int m_reply_gathered = 0;
    uint8_t* m_reply_buffer = nullptr;
    double m_reply_timeout_s = 0.0;

    // 1 = trace on.
    int m_frame_trace = 0;

    MTimer m_timer;
};

}  // namespace qx

#pragma once
// A scripted device on a manual clock for the boot-protocol tests: replies are
// queued to arrive at exact instants, every frame the host writes is recorded,
// and an empty read waits (in virtual time) until the next byte or 1 ms.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"

#include "platform/clock.h"
#include "serial/comm_port.h"
#include "serial/serial_backend.h"

namespace boot_test {

using Bytes = std::vector<uint8_t>;

// "04 0e 05" -> bytes.
Bytes hex(const std::string& text);
std::string to_hex(const Bytes& bytes);

class ManualClock : public qx::platform::Clock {
public:
    uint64_t now_us() override { return now_us_; }
    void sleep_ms(uint32_t ms) override { now_us_ += uint64_t{ms} * 1000; }
    qx::platform::LocalTime local_time() override;
    void advance_to(uint64_t us) {
        if (us > now_us_) now_us_ = us;
    }

private:
    uint64_t now_us_ = 1000000;
};

struct WrittenFrame {
    uint64_t at_us;
    int baud;
    Bytes bytes;
};

struct DeviceState {
    ManualClock* clock = nullptr;
    bool open = false;
    int baud = 0;
    int read_mode = 0;
    bool refuse_configure = false;
    // Pending bytes with the instant each becomes readable.
    std::deque<std::pair<uint64_t, uint8_t>> incoming;
    std::vector<WrittenFrame> written;
    // "open 1", "close", "configure <baud>", "purge", "dtr 0", "rts 1", "write" ...
    std::vector<std::string> events;
    // Called for every written frame; may queue replies.
    std::function<void(DeviceState&, const Bytes&)> on_write;

    // Queues bytes that arrive `delay_us` from now.
    void reply_after(uint64_t delay_us, const Bytes& bytes);
    void reply_at(uint64_t at_us, const Bytes& bytes);
    int count_events(const std::string& name) const;
};

class ScriptedBackend : public qx::SerialBackend {
public:
    explicit ScriptedBackend(std::shared_ptr<DeviceState> state) : s_(std::move(state)) {}
    bool open(int port_number) override;
    void close() override;
    bool is_open() const override { return s_->open; }
    bool configure(int baud, int read_mode) override;
    std::size_t read(uint8_t* buffer, std::size_t n) override;
    bool write(const uint8_t* data, std::size_t n) override;
    void purge() override;
    void set_dtr(bool active) override;
    void set_rts(bool active) override;

private:
    std::shared_ptr<DeviceState> s_;
};

// A port on a scripted device, opened at 115200 on the manual clock.
struct ScriptedPort {
    ScriptedPort();
    ManualClock clock;
    qx::platform::ScopedClock clock_guard{clock};
    std::shared_ptr<DeviceState> device = std::make_shared<DeviceState>();
    qx::CTovarUartPort port;
    double seconds() const { return const_cast<ManualClock&>(clock).now_us() / 1e6; }
};

}  // namespace boot_test

namespace boot_test {

using LogCapture = qx::test::LogCapture;

}  // namespace boot_test

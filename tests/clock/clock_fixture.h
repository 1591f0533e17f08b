#pragma once
// A controller wired to a simulated chip on a virtual clock, with every host rate
// the port was set to recorded, and the program's log captured.
#include <gtest/gtest.h>

#include "support/log_capture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/log.h"
#include "chip_model.h"
#include "controller/download.h"
#include "memory_serial_backend.h"
#include "virtual_clock.h"

namespace clock_test {

// Passes everything to the real device, remembers each rate set, and can refuse opens.
class RecordingBackend : public qx::SerialBackend {
public:
    explicit RecordingBackend(std::unique_ptr<qx::SerialBackend> inner)
        : inner_(std::move(inner)) {}
    bool open(int port_number) override {
        if (refuse_opens > 0) {
            --refuse_opens;
            return false;
        }
        return inner_->open(port_number);
    }
    void close() override { inner_->close(); }
    bool is_open() const override { return inner_->is_open(); }
    bool configure(int baud, int read_mode) override {
        rates.push_back(baud);
        return inner_->configure(baud, read_mode);
    }
    std::size_t read(uint8_t* buffer, std::size_t n) override { return inner_->read(buffer, n); }
    bool write(const uint8_t* data, std::size_t n) override { return inner_->write(data, n); }
    void purge() override { inner_->purge(); }
    void set_dtr(bool active) override { inner_->set_dtr(active); }
    void set_rts(bool active) override { inner_->set_rts(active); }

    // Every configured rate, in order, repeats folded.
    std::vector<int> distinct_rates() const {
        std::vector<int> out;
        for (int rate : rates) {
            if (out.empty() || out.back() != rate) out.push_back(rate);
        }
        return out;
    }

    std::vector<int> rates;
    int refuse_opens = 0;

private:
    std::unique_ptr<qx::SerialBackend> inner_;
};

using LogCapture = qx::test::LogCapture;

inline qx::sim::ChipConfig strict_chip(const char* kind) {
    qx::sim::ChipConfig config;
    config.kind = kind;
    config.strict_baud = true;
    return config;
}

// The chip waits in its ROM loader; the controller is connected at 115200 as after
// getting the bus.
struct ClockRig {
    explicit ClockRig(qx::sim::ChipConfig config, uint8_t chip_kind) : chip(std::move(config)) {
        auto port = std::make_unique<RecordingBackend>(
            std::make_unique<qx::sim::MemorySerialBackend>(chip, clock, 1));
        backend = port.get();
        d.m_uart.SetBackend(std::move(port));
        d.m_port = 1;
        d.m_getbus_timeout = 1.0f;
        d.m_chip_kind = chip_kind;
        d.connect(1, 115200);
        backend->rates.clear();
    }
    double seconds_since(uint64_t start_us) { return (clock.now_us() - start_us) / 1e6; }

    qx::sim::VirtualClock clock;
    qx::platform::ScopedClock guard{clock};
    qx::sim::ChipModel chip;
    RecordingBackend* backend = nullptr;
    qx::Download d;
    qx::DownloadSettings record;
};

}  // namespace clock_test

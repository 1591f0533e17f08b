#pragma once
// A chip on a virtual clock behind the in-process port, and frames built from
// the boot protocol's byte layouts.
#include <cstdint>
#include <memory>
#include <vector>

#include "chip_model.h"
#include "memory_serial_backend.h"
#include "virtual_clock.h"

namespace sim_test {

using Bytes = std::vector<uint8_t>;

inline Bytes le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// 01 E0 FC N code params (N = 1 + parameter count).
inline Bytes short_frame(uint8_t code, const Bytes& params = {}) {
    Bytes frame = {0x01, 0xE0, 0xFC, static_cast<uint8_t>(1 + params.size()), code};
    frame.insert(frame.end(), params.begin(), params.end());
    return frame;
}

// 01 E0 FC FF F4 L(2) code params (L = 1 + parameter count).
inline Bytes long_frame(uint8_t code, const Bytes& params = {}) {
    const std::size_t length = 1 + params.size();
    Bytes frame = {0x01,
                   0xE0,
                   0xFC,
                   0xFF,
                   0xF4,
                   static_cast<uint8_t>(length),
                   static_cast<uint8_t>(length >> 8),
                   code};
    frame.insert(frame.end(), params.begin(), params.end());
    return frame;
}

// 04 0E N 01 E0 FC data.
inline Bytes short_reply(const Bytes& data) {
    return cat({{0x04, 0x0E, static_cast<uint8_t>(3 + data.size()), 0x01, 0xE0, 0xFC}, data});
}

// 04 0E FF 01 E0 FC F4 L(2) code status data.
inline Bytes long_reply(uint8_t code, const Bytes& data, uint8_t status = 0) {
    const std::size_t length = 2 + data.size();
    return cat({{0x04, 0x0E, 0xFF, 0x01, 0xE0, 0xFC, 0xF4, static_cast<uint8_t>(length),
                 static_cast<uint8_t>(length >> 8), code, status},
                data});
}

struct Rig {
    explicit Rig(qx::sim::ChipConfig config = {}, int baud = 115200)
        : chip(std::move(config)), port(chip, clock, 3) {
        port.open(3);
        port.configure(baud, 0);
    }

    void send(const Bytes& frame) { port.write(frame.data(), frame.size()); }

    // Everything that arrives within `window_ms` of virtual time.
    Bytes collect(uint32_t window_ms) {
        Bytes got;
        const uint64_t end = clock.now_us() + uint64_t{window_ms} * 1000;
        uint8_t buffer[8192];
        while (clock.now_us() < end) {
            const std::size_t n = port.read(buffer, sizeof buffer);
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    Bytes exchange(const Bytes& frame, uint32_t window_ms = 50) {
        send(frame);
        return collect(window_ms);
    }

    qx::sim::VirtualClock clock;
    qx::sim::ChipModel chip;
    qx::sim::MemorySerialBackend port;
};

inline qx::sim::ChipConfig config_of(const char* kind, uint32_t mid) {
    qx::sim::ChipConfig config;
    config.kind = kind;
    config.mid = mid;
    return config;
}

}  // namespace sim_test

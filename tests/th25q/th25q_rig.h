/*
 * Wires a Download controller to a simulated QX5410N chip through an in-memory serial backend, so
 * the TH25Q tests can run the real controller code in virtual time. The constructor connects at
 * 115200. The part's MID is copied from the chip model into the Download, so nothing needs to ask
 * for it. After a run, the helpers read the chip's command log: spi_commands keeps the long-form
 * 0x0E transfers, count_spi matches them by prefix, and erases decodes the long-form 0x0F records
 * into (opcode, address) pairs. fill_flash rewrites the simulated image directly, without sending
 * any commands.
 */
#pragma once
// A controller wired to a simulated chip with a TH flash part, in virtual time,
// connected at 115200 with the ROM loader listening.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "chip_model.h"
#include "controller/download.h"
#include "memory_serial_backend.h"
#include "virtual_clock.h"

namespace th25q_test {

using Bytes = std::vector<uint8_t>;

// Builds every chip configuration the TH25Q tests use: always kind "QX5410N", with the caller's
// MID and TH-part settings. Fields the caller leaves alone keep ChipConfig's defaults.
inline qx::sim::ChipConfig th_config(uint32_t mid, qx::sim::Th25qConfig th25q = {}) {
    qx::sim::ChipConfig config;
    config.kind = "QX5410N";
    config.mid = mid;
    config.th25q = th25q;
    return config;
}

struct Rig {
    // The backend is built on this chip and this clock. It is installed in the controller's UART
    // before connect() runs, so the connection handshake itself travels through the simulation.
    explicit Rig(qx::sim::ChipConfig config) : chip(std::move(config)) {
        auto port = std::make_unique<qx::sim::MemorySerialBackend>(chip, clock, 1);
        d.m_uart.SetBackend(std::move(port));
        d.m_port = 1;
        d.m_getbus_timeout = 1.0f;
        d.m_retry_count = 3;
        d.connect(1, 115200);
        // Copies the part's MID from the model's row so that the code under test sees a known part
        // without reading it over the link.
        d.m_flash_mid = chip.flash().row().mid;
    }

    // Dereferences the chip's TH test-mode state; the tests use it to check vendor bytes,
    // configuration writes and test-mode entry.
    const qx::sim::Th25qTestMode& vendor() const { return *chip.flash().th25q(); }

    // The SPI transfers the loader passed to the flash (first 16 bytes each).
    std::vector<Bytes> spi_commands() const {
        std::vector<Bytes> out;
        for (const qx::sim::CommandRecord& record : chip.command_log())
            if (record.long_form && record.code == 0x0E) out.push_back(record.params);
        return out;
    }
    // Counts transfers whose leading bytes equal prefix. A transfer shorter than the prefix never
    // matches, and an empty prefix matches every transfer.
    int count_spi(const Bytes& prefix) const {
        const auto commands = spi_commands();
        return static_cast<int>(
            std::count_if(commands.begin(), commands.end(), [&](const Bytes& c) {
                return c.size() >= prefix.size() &&
                       std::equal(prefix.begin(), prefix.end(), c.begin());
            }));
    }
    // FlashErase commands as (opcode, address).
    std::vector<std::pair<uint8_t, uint32_t>> erases() const {
        std::vector<std::pair<uint8_t, uint32_t>> out;
        for (const qx::sim::CommandRecord& record : chip.command_log()) {
            // Long-form 0x0F records shorter than five parameter bytes are skipped, because an
            // opcode plus a 4-byte address needs five.
            if (!record.long_form || record.code != 0x0F || record.params.size() < 5) continue;
            const auto& p = record.params;
            // The address is little-endian in p[1..4]; e.g. params D8 00 00 02 00 decode to (0xD8,
            // 0x20000).
            out.emplace_back(p[0], uint32_t{p[1]} | uint32_t{p[2]} << 8 | uint32_t{p[3]} << 16 |
                                       uint32_t{p[4]} << 24);
        }
        return out;
    }
    void fill_flash(uint32_t start, uint32_t length, uint8_t value) {
        // Works on a copy of the image and loads it back, so start + length must lie inside the
        // image.
        std::vector<uint8_t> image = chip.flash().image();
        std::fill_n(image.begin() + start, length, value);
        chip.flash().load(image.data(), image.size());
    }

    // Members are constructed in declaration order, so the clock and its ScopedClock guard exist
    // before the chip and the controller, and are destroyed after them.
    qx::sim::VirtualClock clock;
    qx::platform::ScopedClock guard{clock};
    qx::sim::ChipModel chip;
    qx::Download d;
};

}  // namespace th25q_test

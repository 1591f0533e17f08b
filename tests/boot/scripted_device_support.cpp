/*
 * Implements the scripted-device helpers: hex parsing and formatting, the manual clock's local
 * time, and timed reply queueing. It also implements the backend, which records each call as an
 * event string in the shared DeviceState and serves reads from the timed queue while moving the
 * shared clock forward.
 */
#include "scripted_device.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/log.h"

namespace boot_test {

Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    return out;
}

std::string to_hex(const Bytes& bytes) {
    std::string out;
    // Four chars hold two hex digits, the space and the terminator.
    char cell[4];
    for (uint8_t b : bytes) {
        std::snprintf(cell, sizeof(cell), "%02x ", b);
        out += cell;
    }
    // Drops the trailing space left by the last byte.
    if (!out.empty()) out.pop_back();
    return out;
}

qx::platform::LocalTime ManualClock::local_time() {
    const uint64_t ms = now_us_ / 1000;
    // Only seconds and milliseconds follow the clock. At the starting 1,000,000 µs, ms is 1000,
    // which gives second 1 and millisecond 0.
    return {2024, 3, 4, 5, 6, static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000)};
}

void DeviceState::reply_after(uint64_t delay_us, const Bytes& bytes) {
    // Needs clock to be set, which the SilentBus and ScriptedPort constructors do.
    reply_at(clock->now_us() + delay_us, bytes);
}

void DeviceState::reply_at(uint64_t at_us, const Bytes& bytes) {
    // All bytes of one reply share its instant. read and purge look only at the front, so replies
    // should be queued in time order.
    for (uint8_t b : bytes) incoming.emplace_back(at_us, b);
}

int DeviceState::count_events(const std::string& name) const {
    return static_cast<int>(std::count(events.begin(), events.end(), name));
}

bool ScriptedBackend::open(int port_number) {
    s_->events.push_back("open " + std::to_string(port_number));
    s_->open = true;
    return true;
}

void ScriptedBackend::close() {
    s_->events.push_back("close");
    s_->open = false;
}

bool ScriptedBackend::configure(int baud, int read_mode) {
    s_->events.push_back("configure " + std::to_string(baud));
    if (s_->refuse_configure) return false;
    s_->baud = baud;
    s_->read_mode = read_mode;
    return true;
}

std::size_t ScriptedBackend::read(uint8_t* buffer, std::size_t n) {
    auto ready = [this] {
        return !s_->incoming.empty() && s_->incoming.front().first <= s_->clock->now_us();
    };
    // If the next byte is due 300 µs from now, the clock jumps 300 µs and the byte is read. If
    // nothing is queued, the clock jumps 1000 µs and read returns 0.
    if (!ready()) {
        // Wait for the next byte, at most 1 ms.
        uint64_t until = s_->clock->now_us() + 1000;
        if (!s_->incoming.empty()) until = std::min(until, s_->incoming.front().first);
        s_->clock->advance_to(until);
    }
    std::size_t got = 0;
    while (got < n && ready()) {
        buffer[got++] = s_->incoming.front().second;
        s_->incoming.pop_front();
    }
    return got;
}

bool ScriptedBackend::write(const uint8_t* data, std::size_t n) {
    Bytes frame(data, data + n);
    s_->events.push_back("write");
    // Each frame records the current time and the configured baud, which the tests use for timing
    // and "@baud" suffixes.
    s_->written.push_back({s_->clock->now_us(), s_->baud, frame});
    if (s_->on_write) s_->on_write(*s_, frame);
    return true;
}

void ScriptedBackend::purge() {
    s_->events.push_back("purge");
    // Bytes that have arrived are dropped; later ones are still on the line.
    while (!s_->incoming.empty() && s_->incoming.front().first <= s_->clock->now_us()) {
        s_->incoming.pop_front();
    }
}

void ScriptedBackend::set_dtr(bool active) { s_->events.push_back(active ? "dtr 1" : "dtr 0"); }
void ScriptedBackend::set_rts(bool active) { s_->events.push_back(active ? "rts 1" : "rts 0"); }

// Only events is cleared, so written still holds any frames sent while opening the port.
ScriptedPort::ScriptedPort() {
    device->clock = &clock;
    port.SetBackend(std::make_unique<ScriptedBackend>(device));
    port.OpenPort(1, 115200, 0);
    device->events.clear();
}

}  // namespace boot_test


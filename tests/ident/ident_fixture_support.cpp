/*
 * Builds the fixture's controller and simulated chip, and gives helpers that recognise the link
 * frames asking for an ID and that count the chip's logged commands. The constructor wires the
 * controller's UART to a lossy link over the in-memory serial port, which talks to the chip model
 * on the shared virtual clock, then connects at 115200 baud. Tests read the chip's command log
 * back through the counting methods.
 */
#include "ident_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/log.h"

namespace ident_test {

namespace {

constexpr int kPort = 1;
// 01 E0 FC FF F4 L(2) code: the long-form frame head; 0x0E is the SPI transfer.
constexpr std::size_t kLongHead = 8;
constexpr uint8_t kSpiTransfer = 0x0E;

// Checks the five fixed head bytes and the code at index 7 (bytes 5 and 6, the length, are not
// checked), then compares the SPI bytes that follow the eight-byte head. A frame shorter than head
// plus SPI bytes is rejected before any indexing.
bool is_spi_frame_starting(const Bytes& frame, const Bytes& spi) {
    if (frame.size() < kLongHead + spi.size()) return false;
    const Bytes head = {0x01, 0xE0, 0xFC, 0xFF, 0xF4};
    if (!std::equal(head.begin(), head.end(), frame.begin())) return false;
    if (frame[7] != kSpiTransfer) return false;
    return std::equal(spi.begin(), spi.end(), frame.begin() + kLongHead);
}

}  // namespace

bool is_mid_request(const Bytes& frame) {
    return is_spi_frame_starting(frame, {0x9F, 0x00, 0x00, 0x00});
}

bool is_unique_id_request(const Bytes& frame) {
    return is_spi_frame_starting(frame, {0x4B, 0x00, 0x00, 0x00});
}

qx::sim::ChipConfig chip_config(const char* kind, uint32_t mid) {
    qx::sim::ChipConfig config;
    config.kind = kind;
    config.mid = mid;
    return config;
}

// Members are built in declaration order (clock, guard, chip, port, link, d), so chip and clock
// already exist when port is built from them.
SimChip::SimChip(qx::sim::ChipConfig config) : chip(std::move(config)), port(chip, clock, kPort) {
    auto lossy = std::make_unique<LossyLink>(port);
    link = lossy.get();
    // The UART takes ownership of the link while link keeps a raw pointer, which stays valid as
    // long as d lives.
    d.m_uart.SetBackend(std::move(lossy));
    d.m_port = kPort;
    d.m_getbus_timeout = 2.0f;
    d.connect(kPort, 115200);
}

qx::DownloadSettings SimChip::record(std::vector<uint32_t> start_addresses) const {
    qx::DownloadSettings record;
    for (uint32_t start : start_addresses) {
        qx::FileEntry entry;
        entry.file_startAddr = start;
        entry.file_length = 0x1000;
        record.file_list.push_back(entry);
    }
    return record;
}

int SimChip::long_commands(uint8_t code) const {
    int n = 0;
    // Each bool adds 0 or 1 to the count.
    for (const auto& command : chip.command_log()) n += command.long_form && command.code == code;
    return n;
}

int SimChip::long_commands() const {
    int n = 0;
    for (const auto& command : chip.command_log()) n += command.long_form;
    return n;
}

int SimChip::short_commands(uint8_t code) const {
    int n = 0;
    for (const auto& command : chip.command_log()) n += !command.long_form && command.code == code;
    return n;
}

}  // namespace ident_test

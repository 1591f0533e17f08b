/*
 * Keeps the external QSPI flash parked and swaps it with the chip's flash pointer when the switch
 * request is taken. is_request recognises the request in the loader's command form,
 * ends_with_request spots the raw frame in the firmware's received bytes, and reply echoes it.
 * enter and leave swap the two pointers and track active_. booted ends any switch and then applies
 * one that enter_at_boot requested.
 */
#include "outer_flash_socket.h"

#include <algorithm>
#include <cstdio>

namespace qx::sim {

namespace {

constexpr uint8_t kRequestCode = 0xBB;
constexpr std::array<uint8_t, 4> kRequestMagic = {0x95, 0x28, 0x95, 0x28};
// 01 E0 FC N, then the code and the magic.
constexpr std::array<uint8_t, 9> kRequestFrame = {0x01, 0xE0, 0xFC, 0x05, kRequestCode,
                                                  0x95, 0x28, 0x95, 0x28};

// Bits 16..23 of the id; for example, 0x160000 gives 0x16.
uint32_t capacity_byte(uint32_t mid) { return (mid >> 16) & 0xFF; }

// A known part keeps its status-register layout; the size always follows the capacity byte,
// as the host computes it.
FlashInfo outer_row(uint32_t mid) {
    FlashInfo row;
    // A known part keeps all its fields. An unknown part gets a generated name, the vendor "SIM"
    // and defaults for everything else.
    if (const FlashInfo* known = find_flash_row(mid)) {
        row = *known;
    } else {
        row.mid = mid;
        std::snprintf(row.part, sizeof row.part, "QSPI_%06X", mid);
        std::snprintf(row.vendor, sizeof row.vendor, "SIM");
    }
    // The capacity is replaced even for a known row. Example: byte 0x10 gives 65536 * 8 = 524288.
    row.capacity = (uint32_t{1} << capacity_byte(mid)) * 8;
    return row;
}

}  // namespace

bool validate_outer_mid(uint32_t mid, std::string& error) {
    const uint32_t capacity = capacity_byte(mid);
    // The id must fit in 24 bits and its capacity byte must lie in 0x10..0x1A inclusive.
    if (mid <= 0xFFFFFF && capacity >= kOuterCapacityMin && capacity <= kOuterCapacityMax)
        return true;
    char text[96];
    std::snprintf(text, sizeof text,
                  "external flash MID 0x%06X: capacity byte not within 0x%02X..0x%02X", mid,
                  kOuterCapacityMin, kOuterCapacityMax);
    error = text;
    return false;
}

OuterFlashSocket::OuterFlashSocket(uint32_t mid, const std::array<uint8_t, 16>& unique_id) {
    std::string error;
    // parked_ stays null here, so present() is false and enter never swaps.
    if (mid == 0 || !validate_outer_mid(mid, error)) return;
    // Nothing on the way to the external flash ever unprotects it.
    parked_ = std::make_unique<FlashModel>(outer_row(mid), /*start_protected=*/false, unique_id);
}

bool OuterFlashSocket::is_request(uint8_t code, const uint8_t* params, std::size_t n) {
    // Exactly four parameter bytes must equal the magic.
    return code == kRequestCode && n == kRequestMagic.size() &&
           std::equal(kRequestMagic.begin(), kRequestMagic.end(), params);
}

bool OuterFlashSocket::ends_with_request(const std::string& received) {
    // Compares the last nine received bytes with the frame as unsigned byte values.
    return received.size() >= kRequestFrame.size() &&
           std::equal(kRequestFrame.begin(), kRequestFrame.end(),
                      received.end() - static_cast<std::ptrdiff_t>(kRequestFrame.size()),
                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

std::vector<uint8_t> OuterFlashSocket::reply() {
    constexpr std::size_t kCodeAt = 4;
    return std::vector<uint8_t>(kRequestFrame.begin() + kCodeAt, kRequestFrame.end());
}

void OuterFlashSocket::enter(std::unique_ptr<FlashModel>& in_use) {
    // Returns early when already active, so a second enter cannot swap the flashes back.
    if (!present() || active_) return;
    std::swap(in_use, parked_);
    active_ = true;
}

void OuterFlashSocket::leave(std::unique_ptr<FlashModel>& in_use) {
    if (!active_) return;
    std::swap(in_use, parked_);
    active_ = false;
}

void OuterFlashSocket::booted(std::unique_ptr<FlashModel>& in_use) {
    leave(in_use);
    // leave runs first, so after a firmware request the boot ends with the switch on. pending_ is
    // cleared either way.
    if (pending_) enter(in_use);
    pending_ = false;
}

FlashModel& OuterFlashSocket::own(const std::unique_ptr<FlashModel>& in_use) const {
    // While active, the chip's own flash is the parked one.
    return active_ ? *parked_ : *in_use;
}

FlashModel* OuterFlashSocket::outer(const std::unique_ptr<FlashModel>& in_use) const {
    return active_ ? in_use.get() : parked_.get();
}

}  // namespace qx::sim

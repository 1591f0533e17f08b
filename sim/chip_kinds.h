#pragma once
// The chip kinds the simulator can play: the identification value each one
// answers, where it keeps it, and how its UART is clocked.
#include <array>
#include <cstdint>
#include <string_view>

namespace qx::sim {

// Where the UART divider and clock selection live; clock / (divider + 1) = baud.
struct UartClockLayout {
    uint32_t config_address;
    uint32_t divider_mask;  // field width, starting at bit 8
    uint32_t clock_address;
    uint32_t clock_bit;
    bool clock_bit_set_is_fast;
    uint32_t slow_clock_hz;  // the 26 MHz crystal
    uint32_t fast_clock_hz;  // DCO or APLL
};

// The older register map (UART from the crystal or the 120 MHz DCO).
extern const UartClockLayout kClassicUart;
// The newer register map (UART from the crystal or the 90 MHz APLL).
extern const UartClockLayout kNewerUart;
extern const UartClockLayout kNewerUart5760;

// Identification register addresses the host probes, in its order.
constexpr std::array<uint32_t, 3> kChipIdProbeAddresses = {0x44010004, 0x00800000, 0x34010004};
// `id_address` of a kind that answers its value at every probe address.
constexpr uint32_t kEveryProbeAddress = 0xFFFFFFFF;

struct SimChipKind {
    const char* name;
    uint32_t chip_id;
    uint32_t id_address;
    const UartClockLayout* uart;
    // Bluetooth loader: answers BtLinkCheck and the DLP commands as well.
    bool bluetooth;
    // The flash part comes block-protected. QX5410 boards ship theirs unprotected: the
    // QX5410 download never touches the protection.
    bool flash_protected = true;
};

extern const std::array<SimChipKind, 10> kSimChipKinds;

// By name ("QX5410N", "GENERIC" ...), or nullptr.
const SimChipKind* find_sim_chip_kind(std::string_view name);

}  // namespace qx::sim

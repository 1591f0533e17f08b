/*
 * Holds the three UART clock layouts and the table of chip kinds the simulator plays, with a
 * lookup by name. Kinds share layouts by pointer, and find_sim_chip_kind returns a pointer into
 * the static table, valid for the whole program. Only QX5410 sets flash_protected false; every
 * other kind takes the default true. Only GENERIC is Bluetooth and answers at every probe address.
 */
#include "chip_kinds.h"

namespace qx::sim {

// The 13-bit divider field allows dividers up to 8191; the clock-select bit clear means the fast
// clock.
const UartClockLayout kClassicUart = {.config_address = 0x00802100,
                                      .divider_mask = 0x1FFF,
                                      .clock_address = 0x00802000,
                                      .clock_bit = 0,
                                      .clock_bit_set_is_fast = false,
                                      .slow_clock_hz = 26000000,
                                      .fast_clock_hz = 120000000};

// A 16-bit divider field, with bit 10 set meaning the fast clock.
const UartClockLayout kNewerUart = {.config_address = 0x44820010,
                                    .divider_mask = 0xFFFF,
                                    .clock_address = 0x44010020,
                                    .clock_bit = 10,
                                    .clock_bit_set_is_fast = true,
                                    .slow_clock_hz = 26000000,
                                    .fast_clock_hz = 90000000};

// This differs from kNewerUart only in its config address and its 13-bit divider field.
const UartClockLayout kNewerUart5760 = {.config_address = 0x44820000,
                                        .divider_mask = 0x1FFF,
                                        .clock_address = 0x44010020,
                                        .clock_bit = 10,
                                        .clock_bit_set_is_fast = true,
                                        .slow_clock_hz = 26000000,
                                        .fast_clock_hz = 90000000};

// Older chips keep the full id at 0x00800000; newer ones the 16-bit id in the
// upper half of a revision register.
const std::array<SimChipKind, 10> kSimChipKinds = {{
    {.name = "QX5410",
     .chip_id = 0x5410,
     .id_address = 0x00800000,
     .uart = &kClassicUart,
     .bluetooth = false,
     .flash_protected = false},
    {.name = "QX5410A",
     .chip_id = 0x5410A,
     .id_address = 0x00800000,
     .uart = &kClassicUart,
     .bluetooth = false},
    {.name = "QX5410N",
     .chip_id = 0x5410C,
     .id_address = 0x00800000,
     .uart = &kClassicUart,
     .bluetooth = false},
    {.name = "QX5380A",
     .chip_id = 0x5380A,
     .id_address = 0x00800000,
     .uart = &kClassicUart,
     .bluetooth = false},
    {.name = "QX5270N",
     .chip_id = 0x5270A,
     .id_address = 0x00800000,
     .uart = &kClassicUart,
     .bluetooth = false},
    {.name = "QX5630",
     .chip_id = 0x56300001,
     .id_address = 0x44010004,
     .uart = &kNewerUart,
     .bluetooth = false},
    {.name = "QX5760",
     .chip_id = 0x57600001,
     .id_address = 0x44010004,
     .uart = &kNewerUart5760,
     .bluetooth = false},
    {.name = "QX5850",
     .chip_id = 0x58500001,
     .id_address = 0x44010004,
     .uart = &kNewerUart,
     .bluetooth = false},
    {.name = "QX5920",
     .chip_id = 0x59200001,
     .id_address = 0x34010004,
     .uart = &kNewerUart,
     .bluetooth = false},
    {.name = "GENERIC",
     .chip_id = 0x30000000,
     .id_address = kEveryProbeAddress,
     .uart = &kClassicUart,
     .bluetooth = true},
}};

const SimChipKind* find_sim_chip_kind(std::string_view name) {
    // An exact, case-sensitive match, tried in table order.
    for (const SimChipKind& kind : kSimChipKinds) {
        if (name == kind.name) return &kind;
    }
    // ChipModel's fallback looks up "GENERIC" here, so that entry must stay in the table.
    return nullptr;
}

}  // namespace qx::sim

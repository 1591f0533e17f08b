#pragma once
// The chip kinds that identification tells apart, and the identification values
// the chips answer.
#include <cstdint>
#include <optional>

namespace qx {

// The byte that names the identified chip (the controller's m_chip_kind, 0 until identified).
using ChipKind = uint8_t;

constexpr ChipKind SOC_UNKNOWN = 0;
constexpr ChipKind SOC_QX5410 = 1;
constexpr ChipKind SOC_QX5410A = 2;
constexpr ChipKind SOC_QX5920 = 4;
constexpr ChipKind SOC_QX5410N = 5;
constexpr ChipKind SOC_QX5630 = 6;
constexpr ChipKind SOC_QX5380A = 8;
constexpr ChipKind SOC_QX5760 = 9;
constexpr ChipKind SOC_QX5850 = 10;
constexpr ChipKind SOC_QX5270N = 11;
constexpr ChipKind SOC_GENERIC = 12;

// Keeps one of the full identification values; otherwise replaces the value by its
// upper 16 bits (always) and answers whether that is one of the 16-bit values.
bool NormaliseChipId(uint32_t& value);

// The kind of a (normalised) identification value, or none for an unknown one.
std::optional<ChipKind> chip_kind_of(uint32_t chip_id);

// Images of the older chips start here; an unknown chip with such an entry is a QX5410.
constexpr uint32_t kQx5410ImageAddress = 0x11000;

}  // namespace qx

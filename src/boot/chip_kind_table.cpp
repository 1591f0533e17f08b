/*
 * Maps a raw identification-register value to a ChipKind in two steps. NormaliseChipId either
 * keeps a value found among the full values or replaces it by its upper 16 bits and checks those.
 * chip_kind_of then takes the first row of kChipIdRows with that value. Several values share one
 * kind, so the mapping is many-to-one.
 */
#include <array>

#include "boot/chip_kind.h"

namespace qx {

namespace {

// Values the identification register holds as they are.
constexpr std::array<uint32_t, 11> kFullChipIds = {
    0x4410, 0x5410, 0x5630, 0x5850, 0x5760, 0x5690, 0x5920, 0x5380A, 0x5410A, 0x5410C, 0x5270A,
};

// Values that newer chips keep in the upper half of a revision register.
constexpr std::array<uint32_t, 7> kUpperHalfChipIds = {
    0x4410, 0x5410, 0x5630, 0x5850, 0x5760, 0x5690, 0x5920,
};

struct ChipIdRow {
    uint32_t chip_id;
    ChipKind kind;
};

// clang-format off
constexpr std::array<ChipIdRow, 12> kChipIdRows = {{
    {.chip_id = 0x5410,  .kind = SOC_QX5410},
    {.chip_id = 0x5410A, .kind = SOC_QX5410A},
    {.chip_id = 0x5920,  .kind = SOC_QX5920},
    {.chip_id = 0x5410C, .kind = SOC_QX5410N},
    {.chip_id = 0x5630,  .kind = SOC_QX5630},
    {.chip_id = 0x5690,  .kind = SOC_QX5630},
    {.chip_id = 0x5380A, .kind = SOC_QX5380A},
    {.chip_id = 0x5760,  .kind = SOC_QX5760},
    {.chip_id = 0x4410,  .kind = SOC_QX5760},
    {.chip_id = 0x5850,  .kind = SOC_QX5850},
    {.chip_id = 0x5270A, .kind = SOC_QX5270N},
    {.chip_id = 0x3000,  .kind = SOC_GENERIC},
}};
// clang-format on

template <std::size_t N>
bool contains(const std::array<uint32_t, N>& values, uint32_t value) {
    for (uint32_t known : values) {
        if (known == value) return true;
    }
    return false;
}

}  // namespace

// For example, 0x5630 stays as it is and answers true. 0x56300001 becomes 0x5630 and answers true.
// 0x12345678 becomes 0x1234 and answers false, and the caller is still left with the shifted
// value.
bool NormaliseChipId(uint32_t& value) {
    if (contains(kFullChipIds, value)) return true;
    value >>= 16;
    return contains(kUpperHalfChipIds, value);
}

// Rows are scanned in order and the first match wins, so 0x5690 maps like 0x5630 and 0x4410 like
// 0x5760. An unlisted value, including 0, gives nullopt.
std::optional<ChipKind> chip_kind_of(uint32_t chip_id) {
    for (const ChipIdRow& row : kChipIdRows) {
        if (row.chip_id == chip_id) return row.kind;
    }
    return std::nullopt;
}

}  // namespace qx

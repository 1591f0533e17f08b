/*
 * Holds the one constant table of supported SPI NOR flash parts and the lookup over it by JEDEC
 * MID. Each row gives the part's capacity in bits, how many status bytes it has, which opcodes
 * read and write each status byte, and where its block-protect field lies. The header's
 * flash_size_bytes and block_protect_pattern turn these fields into byte counts and status bits.
 * The initializer list must hold exactly kFlashTableRows rows, because any row left out would be
 * value-initialized with MID 0. Row order is the search order, so moving a row can change which
 * row a MID selects.
 */
#include "boot/flash_table.h"

namespace qx {

namespace {

// Capacities are stored in bits, so one Mbit is 1,048,576 bits and flash_size_bytes divides by 8.
// For example, 4 * kMbit is 4,194,304 bits, which flash_size_bytes reports as 524,288 bytes. The
// half-Mbit row, kMbit / 2, is 524,288 bits or 65,536 bytes. The largest rows, 256 * kMbit, come
// to 268,435,456 and fit easily in uint32_t. A capacity of 4096 * kMbit would be 2^32 and would
// wrap to zero in this unsigned arithmetic.
constexpr uint32_t kMbit = 1u << 20;

// This is a short alias for kNoFlashOpcode, the header's 0xFF marker for a status byte that has no
// opcode. It fills every slot past the last status byte a part has. Slot 3 holds it in every array
// below, so no row reads or writes a fourth status byte.
constexpr uint8_t kNone = kNoFlashOpcode;
// Only the QX2350 row uses this array, and it is the single row whose sr_count is 0. With every
// slot at kNone, that part has no opcode for reading or writing any status byte. A caller that
// walks the slots up to sr_count does nothing for it, and so does one that stops at the first
// kNone.
constexpr std::array<uint8_t, 4> kNoOpcodes = {kNone, kNone, kNone, kNone};
// Slot i of a read array holds the opcode that reads status byte i. With only slot 0 set, just
// byte 0 can be read. Every row that uses this array has sr_count 1 and pairs it with kWrite01, so
// these parts have one status byte that can be both read and written.
constexpr std::array<uint8_t, 4> kRead05 = {0x05, kNone, kNone, kNone};
// Reads status byte 0 with 0x05 and byte 1 with 0x35, and is the array most rows use. For a
// typical row here (bp_start 2, bp_bits 5, protect_value 7), block_protect_pattern keeps 7 & 31 =
// 7 and shifts it to 0x1C. That result lies inside byte 0's bits 0x7C of protect_mask 0x407C, and
// unprotect_value 0 gives pattern 0. Rows pair this array with either kWrite01 or kWrite0131, so
// for some parts more status bytes can be read than written.
constexpr std::array<uint8_t, 4> kRead0535 = {0x05, 0x35, kNone, kNone};
// Reads byte 0 with 0x05 and byte 1 with 0x15. The same 0x15 sits in slot 2 of kRead053515, so the
// opcode does not decide which status byte a value belongs to; the slot does. Two rows use this
// array, and both pair it with kWrite01, so their byte 1 can be read but not written.
constexpr std::array<uint8_t, 4> kRead0515 = {0x05, 0x15, kNone, kNone};
constexpr std::array<uint8_t, 4> kRead053515 = {0x05, 0x35, 0x15, kNone};
// Slot i of a write array is the opcode that writes status byte i, and here only byte 0 has one,
// 0x01. A row that pairs this array with a two- or three-byte read array can read its higher
// status bytes but has no opcode here to change them.
constexpr std::array<uint8_t, 4> kWrite01 = {0x01, kNone, kNone, kNone};
// Writes byte 0 with 0x01 and byte 1 with 0x31. Every row using it pairs it with kRead0535, so
// both status bytes of those parts can be both read and written.
constexpr std::array<uint8_t, 4> kWrite0131 = {0x01, 0x31, kNone, kNone};
// Writes byte 0 with 0x01, byte 1 with 0x31 and byte 2 with 0x11, making it the write side of
// kRead053515. In every row the two arrays appear together, so all three status bytes those rows
// can read are also writable.
constexpr std::array<uint8_t, 4> kWrite013111 = {0x01, 0x31, 0x11, kNone};

}  // namespace

// clang-format off
const std::array<FlashInfo, kFlashTableRows> kFlashTable = {{
    {.mid = 0x13311C, .part = "PN25F04B", .vendor = "xtx", .capacity = 4 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x003C, .bp_start = 2, .bp_bits = 4, .read_opcodes = kRead05, .write_opcodes = kWrite01},
    {.mid = 0x14405E, .part = "PN25F08B", .vendor = "xtx", .capacity = 8 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x003C, .bp_start = 2, .bp_bits = 4, .read_opcodes = kRead05, .write_opcodes = kWrite01},
    {.mid = 0x15400B, .part = "XT25F16B", .vendor = "xtx", .capacity = 16 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x16400B, .part = "XT25F32B", .vendor = "xtx", .capacity = 32 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x17600B, .part = "XT25Q64B", .vendor = "xtx", .capacity = 64 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x17400B, .part = "XT25F64B", .vendor = "xtx", .capacity = 64 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x18600B, .part = "XT25Q128B", .vendor = "xtx", .capacity = 128 * kMbit, .sr_count = 3, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead053515, .write_opcodes = kWrite013111},
    {.mid = 0x18400B, .part = "XT25F128F", .vendor = "xtx", .capacity = 128 * kMbit, .sr_count = 3, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead053515, .write_opcodes = kWrite013111},
    {.mid = 0x14400B, .part = "XT25F08F", .vendor = "xtx", .capacity = 8 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite0131},
    {.mid = 0x15404B, .part = "XT25F16B", .vendor = "xtx", .capacity = 16 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x136085, .part = "P25Q40", .vendor = "Puya", .capacity = 4 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite0131},
    {.mid = 0x146085, .part = "P25Q80", .vendor = "Puya", .capacity = 8 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite0131},
    {.mid = 0x154285, .part = "P25Q80", .vendor = "Puya", .capacity = 16 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite0131},
    {.mid = 0x152085, .part = "P25Q16HB_K", .vendor = "Puya", .capacity = 16 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite0131},
    {.mid = 0x156085, .part = "P25Q16SU", .vendor = "Puya", .capacity = 16 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite0131},
    {.mid = 0x162085, .part = "P25Q32X", .vendor = "Puya", .capacity = 32 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite0131},
    {.mid = 0x166085, .part = "P25Q32H", .vendor = "Puya", .capacity = 32 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite0131},
    {.mid = 0x166585, .part = "P25Q32LB", .vendor = "Puya", .capacity = 32 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite0131},
    {.mid = 0x176085, .part = "P25Q64H", .vendor = "Puya", .capacity = 64 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite0131},
    {.mid = 0x182085, .part = "P25Q128HA", .vendor = "Puya", .capacity = 128 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite0131},
    {.mid = 0x186585, .part = "P25Q128LA", .vendor = "Puya", .capacity = 128 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite0131},
    {.mid = 0x124485, .part = "P25Q22UB", .vendor = "Puya", .capacity = 2 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead05, .write_opcodes = kWrite01},
    {.mid = 0x124585, .part = "P25Q22UA", .vendor = "Puya", .capacity = 2 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead05, .write_opcodes = kWrite01},
    {.mid = 0x1560C4, .part = "GT25Q16B", .vendor = "GT", .capacity = 16 * kMbit, .sr_count = 3, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead053515, .write_opcodes = kWrite013111},
    {.mid = 0x1240C4, .part = "GT25Q20D", .vendor = "GT", .capacity = 2 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite0131},
    {.mid = 0x1340C4, .part = "GT25Q40D", .vendor = "GT", .capacity = 4 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite0131},
    {.mid = 0x1140C4, .part = "GT25Q10D", .vendor = "GT", .capacity = 1 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite0131},
    {.mid = 0x1040C4, .part = "GT25Q05D", .vendor = "GT", .capacity = kMbit / 2, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite0131},
    {.mid = 0x1423C2, .part = "MX25V8035F", .vendor = "WH", .capacity = 8 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x103C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0515, .write_opcodes = kWrite01},
    {.mid = 0x1523C2, .part = "MX25V1635F", .vendor = "WH", .capacity = 16 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x103C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0515, .write_opcodes = kWrite01},
    {.mid = 0x1420C2, .part = "MX25V80066", .vendor = "WH", .capacity = 8 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x103C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead05, .write_opcodes = kWrite01},
    {.mid = 0x1340E0, .part = "PN25Q40A", .vendor = "BY", .capacity = 4 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x401C, .bp_start = 2, .bp_bits = 3, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1440E0, .part = "PN25Q80A", .vendor = "BY", .capacity = 8 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x401C, .bp_start = 2, .bp_bits = 3, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1840EF, .part = "WB25Q128JV", .vendor = "WB", .capacity = 128 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x18505E, .part = "DS_ZB25LQ128C", .vendor = "WB", .capacity = 128 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead053515, .write_opcodes = kWrite013111},
    {.mid = 0x15701C, .part = "EN25QH16B", .vendor = "ESMT", .capacity = 16 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x003C, .bp_start = 2, .bp_bits = 4, .read_opcodes = kRead05, .write_opcodes = kWrite01},
    {.mid = 0x16411C, .part = "EN25QH32A", .vendor = "ESMT", .capacity = 32 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x16611C, .part = "EN25QH32A", .vendor = "ESMT", .capacity = 32 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x134051, .part = "GD25D40", .vendor = "GD", .capacity = 4 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x001C, .bp_start = 2, .bp_bits = 3, .read_opcodes = kRead05, .write_opcodes = kWrite01},
    {.mid = 0x1340C8, .part = "GD25Q41B", .vendor = "GD", .capacity = 4 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x401C, .bp_start = 2, .bp_bits = 3, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1364C8, .part = "GD25Q41B", .vendor = "GD", .capacity = 4 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x401C, .bp_start = 2, .bp_bits = 3, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x144051, .part = "GD25D80", .vendor = "GD", .capacity = 8 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x001C, .bp_start = 2, .bp_bits = 3, .read_opcodes = kRead05, .write_opcodes = kWrite01},
    {.mid = 0x1440C8, .part = "GD25D80", .vendor = "GD", .capacity = 8 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1464C8, .part = "GD25WD80E", .vendor = "GD", .capacity = 8 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead05, .write_opcodes = kWrite01},
    {.mid = 0x1540C8, .part = "GD25Q16B", .vendor = "GD", .capacity = 16 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1565C8, .part = "GD25WQ16E", .vendor = "GD", .capacity = 16 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1665C8, .part = "GD25WQ32E", .vendor = "GD", .capacity = 32 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1765C8, .part = "GD25WQ64E", .vendor = "GD", .capacity = 64 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1740C8, .part = "GD25Q64", .vendor = "GD", .capacity = 64 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1860C8, .part = "GD25LQ128E", .vendor = "GD", .capacity = 128 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1865C8, .part = "GD25WQ128E", .vendor = "GD", .capacity = 128 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1968C8, .part = "GD25LX256E", .vendor = "GD", .capacity = 256 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead05, .write_opcodes = kWrite01},
    {.mid = 0x1465C8, .part = "GD25WQ80E", .vendor = "GD", .capacity = 8 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1365C8, .part = "GD25WQ40E", .vendor = "GD", .capacity = 4 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},  // a 4 Mbit part, as its name and capacity code say
    {.mid = 0x1265C8, .part = "GD25WQ20E", .vendor = "GD", .capacity = 2 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},  // a 2 Mbit part, as its name and capacity code say
    {.mid = 0x1960C8, .part = "GD25LQ255E", .vendor = "GD", .capacity = 256 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead05, .write_opcodes = kWrite01},
    {.mid = 0x1940C8, .part = "GD25Q256E", .vendor = "GD", .capacity = 256 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead05, .write_opcodes = kWrite01},
    {.mid = 0x1360CD, .part = "TH25D_40HB", .vendor = "TH", .capacity = 4 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1460CD, .part = "TH25Q_80HB", .vendor = "TH", .capacity = 8 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1560EB, .part = "TH25Q_16HB", .vendor = "TH", .capacity = 16 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1260EB, .part = "TH25Q_20HA", .vendor = "TH", .capacity = 2 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1760CD, .part = "TH25Q_64HA", .vendor = "TH", .capacity = 64 * kMbit, .sr_count = 3, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead053515, .write_opcodes = kWrite013111},
    {.mid = 0x1571CD, .part = "TH25Q_16UC", .vendor = "TH", .capacity = 16 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x186068, .part = "BY25Q128EL", .vendor = "BY", .capacity = 128 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},  // a 128 Mbit part, as its name and capacity code say
    {.mid = 0x184120, .part = "XM25QU128C", .vendor = "XMC", .capacity = 128 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1640C8, .part = "NA_NA", .vendor = "NA", .capacity = 32 * kMbit, .sr_count = 1, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1360B3, .part = "UC25HQ40", .vendor = "UC", .capacity = 4 * kMbit, .sr_count = 2, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead0535, .write_opcodes = kWrite01},
    {.mid = 0x1860A1, .part = "FM25LQ_128I", .vendor = "FM", .capacity = 128 * kMbit, .sr_count = 3, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead053515, .write_opcodes = kWrite013111},
    {.mid = 0x18505E, .part = "ZG25LQ_128C", .vendor = "ZG", .capacity = 128 * kMbit, .sr_count = 3, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead053515, .write_opcodes = kWrite013111},
    {.mid = 0x1860EF, .part = "W25Q128JW_IQ", .vendor = "WB", .capacity = 128 * kMbit, .sr_count = 3, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead053515, .write_opcodes = kWrite013111},
    {.mid = 0x1880EF, .part = "W25Q128JW_IM", .vendor = "WB", .capacity = 128 * kMbit, .sr_count = 3, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kRead053515, .write_opcodes = kWrite013111},
    {.mid = 0x5851FF, .part = "QX2350", .vendor = "QX", .capacity = 4 * kMbit, .sr_count = 0, .unprotect_value = 0, .protect_value = 7, .protect_mask = 0x407C, .bp_start = 2, .bp_bits = 5, .read_opcodes = kNoOpcodes, .write_opcodes = kNoOpcodes},
}};
// clang-format on

const FlashInfo* find_flash_row(uint32_t mid) {
    // Scans all kFlashTableRows rows linearly in table order and returns at the first equal MID,
    // so a MID listed more than once only ever yields its earliest row. The comparison uses the
    // whole uint32_t, so an id with any bit above 23 set, or with any of its three bytes
    // different, finds nothing. For example, 0x1340C8 and 0x1364C8 share manufacturer byte 0xC8
    // and capacity code 0x13 but differ in the memory-type byte (0x40 against 0x64), so each
    // matches its own row.
    for (const FlashInfo& row : kFlashTable) {
        // The returned pointer points into the static const table, so it stays valid for the whole
        // program and the caller must neither free it nor write through it.
        if (row.mid == mid) return &row;
    }
    // Any unknown MID returns nullptr, and that includes 0, since no row has MID 0. Callers must
    // test for nullptr before reading fields such as capacity or the opcode arrays.
    return nullptr;
}

}  // namespace qx

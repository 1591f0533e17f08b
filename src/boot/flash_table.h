#pragma once
// The SPI NOR flash parts the program supports, identified by their JEDEC MID.
// Host identification and the simulated chip both read this one table.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qx {

// One supported flash part.
struct FlashInfo {
    // 24-bit JEDEC id: manufacturer code in bits 0..7, memory type 8..15, capacity code 16..23.
    uint32_t mid = 0;
    char part[16] = {};
    char vendor[16] = {};
    // In bits (bytes = capacity / 8).
    uint32_t capacity = 0;
    // Status-register bytes (0 to 3).
    uint32_t sr_count = 0;
    // Block-protect field values that unprotect / protect the whole array.
    uint32_t unprotect_value = 0;
    uint32_t protect_value = 0;
    // Status bits (byte 0 in bits 0..7, byte 1 in 8..15, byte 2 in 16..23) that
    // must equal the wanted pattern.
    uint32_t protect_mask = 0;
    // Lowest bit and width of the block-protect field.
    uint8_t bp_start = 0;
    uint8_t bp_bits = 0;
    // SPI opcodes that read / write status bytes 0..3 (kNoFlashOpcode = none).
    std::array<uint8_t, 4> read_opcodes{};
    std::array<uint8_t, 4> write_opcodes{};
};

constexpr uint8_t kNoFlashOpcode = 0xFF;
constexpr std::size_t kFlashTableRows = 72;

// In search order: the first row with a matching MID wins.
extern const std::array<FlashInfo, kFlashTableRows> kFlashTable;

// The first row whose MID matches, or nullptr.
const FlashInfo* find_flash_row(uint32_t mid);

inline uint32_t flash_size_bytes(const FlashInfo& row) {
    return row.capacity / 8;
}

// The status bits that the block-protect field occupies for `value`.
inline uint32_t block_protect_pattern(const FlashInfo& row, uint32_t value) {
    const uint32_t field = (1u << row.bp_bits) - 1u;
    return (value & field) << row.bp_start;
}

}  // namespace qx

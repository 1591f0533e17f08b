/*
 * Decodes Base64 text through a 256-entry table built at compile time from the alphabet, which
 * maps each character to its six-bit value or to a marker for characters outside it. decode_base64
 * strips up to two trailing '=' first, then gathers six bits per character and emits a byte
 * whenever eight or more bits are pending.
 */
#include "toolkits/base64.h"

#include <array>

namespace qx {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kNotInAlphabet = -1;

constexpr std::array<int8_t, 256> make_decode_table() {
    std::array<int8_t, 256> table{};
    table.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr std::array<int8_t, 256> kDecodeTable = make_decode_table();

}  // namespace

bool decode_base64(std::string_view text, std::vector<uint8_t>& out) {
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    const std::string_view digits = text.substr(0, text.size() - padding);
    // Padded text comes in whole groups of four; a single digit cannot carry a byte.
    if (padding > 0 && text.size() % 4 != 0) return false;
    // Two digits give one byte and three give two, but one leftover digit holds only six bits, so
    // a remainder of 1 is refused.
    if (digits.size() % 4 == 1) return false;

    out.clear();
    out.reserve(digits.size() * 3 / 4);
    uint32_t bits = 0;
    int bit_count = 0;
    for (const char c : digits) {
        const int8_t value = kDecodeTable[static_cast<uint8_t>(c)];
        if (value == kNotInAlphabet) return false;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> bit_count));
            // Only the bits not yet emitted are kept, so bit_count stays below 8; the 2 or 4 bits
            // left after the last digit are dropped.
            bits &= (1u << bit_count) - 1;
        }
    }
    return true;
}

}  // namespace qx

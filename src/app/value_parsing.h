#pragma once
// How option texts become numbers, ranges and lists.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// Decimal, or hexadecimal after a lower- or upper-case "0x"; stops at the first
// non-digit. A doubled "0x" prefix (the user's plus the one hex_value adds) is
// read once. An empty text gives 0.
int64_t parse_number(const std::string& text);

// Option texts are hexadecimal: "11000" and "0x11000" both give 0x11000.
uint32_t hex_value(const std::string& text);

// "A-B" split at the first "-"; without "-" the length part is 0.
struct RangeText {
    uint32_t first = 0;
    uint32_t second = 0;
};
RangeText split_range(const std::string& text);

// Items between commas; empty items are skipped.
std::vector<std::string> split_list(const std::string& text, char separator = ',');

bool is_hex_digit(char c);

// The text after a leading "0x" or "0X" (the whole text without one).
std::string_view without_hex_prefix(std::string_view text);

// The whole text (optional "0x") as a hexadecimal number of 1 to `max_digits` digits (at
// most 16); false for anything else.
bool parse_hex_number(std::string_view text, std::size_t max_digits, uint64_t& out);

// The text (optional "0x") as bytes, two hexadecimal digits each; false for an odd count or a
// non-hexadecimal digit. An empty text gives no bytes.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& out);

// Creates the directory part of `path` (one level) when missing; false (and a
// message) when that fails. A path without a directory part needs nothing.
bool ensure_parent_dir(const std::string& path);

}  // namespace qx

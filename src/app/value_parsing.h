#pragma once
// How option texts become numbers, ranges and lists.
#include <cstdint>
#include <string>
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

// Creates the directory part of `path` (one level) when missing; false (and a
// message) when that fails. A path without a directory part needs nothing.
bool ensure_parent_dir(const std::string& path);

}  // namespace qx

/*
 * Reads hexadecimal text in two ways: hex_value is lenient and stops at the first non-digit, while
 * strict_hex32 rejects any stray character or overflow. The other helpers turn digit pairs into
 * bytes and format bytes and words for the log. All digit handling goes through digit_value, which
 * accepts only 0-9, a-f and A-F and returns -1 for anything else.
 */
#include "security/user_operate_text.h"

#include <cctype>
#include <cstdio>

namespace qx {

namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Empty text holds no bad character, so it counts as all digits and gives true.
bool is_hex_digits(std::string_view text) {
    for (const char c : text) {
        if (digit_value(c) < 0) return false;
    }
    return true;
}

uint64_t hex_value(std::string_view text) {
    uint64_t value = 0;
    for (const char c : without_hex_prefix(text)) {
        const int digit = digit_value(c);
        // Parsing stops at the first non-digit, so "1fz2" gives 0x1f and "z1" gives 0.
        if (digit < 0) break;
        // More digits than a 64-bit number holds keep the low ones, as a wrapping parse would.
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    return value;
}

std::optional<uint32_t> strict_hex32(std::string_view text) {
    const std::string_view digits = without_hex_prefix(text);
    if (!is_hex_digits(digits)) return std::nullopt;
    uint64_t value = 0;
    for (const char c : digits) {
        value = (value << 4) | static_cast<uint64_t>(digit_value(c));
        // Overflow is checked after each digit, so leading zeros are harmless: "0000000ff" gives
        // 0xff, while nine significant digits such as "100000000" give none.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::string lower_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::vector<uint8_t> hex_bytes(std::string_view digits, std::size_t count) {
    std::vector<uint8_t> bytes(count);
    // The pair bound leaves trailing bytes at 0 when the text is short: digits "abc" with count 2
    // give {0xab, 0x00}.
    for (std::size_t i = 0; i < count && 2 * i + 1 < digits.size(); ++i) {
        bytes[i] =
            static_cast<uint8_t>(digit_value(digits[2 * i]) << 4 | digit_value(digits[2 * i + 1]));
    }
    return bytes;
}

std::string dump_bytes(const uint8_t* bytes, std::size_t count, bool ascii) {
    std::string text;
    char piece[8];
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (!ascii)
            std::snprintf(piece, sizeof piece, "%02x ", b);
        else if (b < 32 || b > 126)
            std::snprintf(piece, sizeof piece, ". ");
        else
            std::snprintf(piece, sizeof piece, "%c ", b);
        text += piece;
        // The break follows bytes 15, 31 and so on, so a dump ends with a newline only when count
        // is a multiple of 16.
        if (i % 16 == 15) text += "\n";
    }
    return text;
}

std::string spaced_hex(const uint8_t* bytes, std::size_t count) {
    std::string text;
    char piece[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(piece, sizeof piece, "%02x", bytes[i]);
        if (i > 0) text += " ";
        text += piece;
    }
    return text;
}

uint32_t byte_swap32(uint32_t value) {
    // Reverses the four bytes, so 0x11223344 becomes 0x44332211.
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

std::string swapped_hex_text(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08x", byte_swap32(value));
    return text;
}

}  // namespace qx

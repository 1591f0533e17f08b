/*
 * Turns option texts into numbers, byte strings, ranges and lists, and creates an output file's
 * directory. parse_number is the lenient reader under hex_value and split_range: it stops at the
 * first character that is not a digit and never fails. parse_hex_number and parse_hex_bytes are
 * the strict readers: they accept the whole text or report false and leave the output untouched.
 * digit_value is shared by all of them, and its result 99 marks a character that is no hexadecimal
 * digit.
 */
#include "app/value_parsing.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/process.h"

namespace qx {

namespace {

// Only lower-case "0x" is counted, and the search resumes after each match.
int count_lower_hex_prefixes(const std::string& text) {
    int count = 0;
    for (std::size_t pos = text.find("0x"); pos != std::string::npos;
         pos = text.find("0x", pos + 2))
        ++count;
    return count;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // 99 is at least every base used, so parse_number stops on it and is_hex_digit rejects it.
    return 99;
}

}  // namespace

bool is_hex_digit(char c) { return digit_value(c) < 16; }

std::string_view without_hex_prefix(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    return text;
}

bool parse_hex_number(std::string_view text, std::size_t max_digits, uint64_t& out) {
    text = without_hex_prefix(text);
    // Sixteen hexadecimal digits fill 64 bits exactly, so the shifts below cannot lose a digit.
    if (text.empty() || text.size() > max_digits || text.size() > 16) return false;
    uint64_t value = 0;
    for (const char c : text) {
        if (!is_hex_digit(c)) return false;
        value = value << 4 | static_cast<uint64_t>(digit_value(c));
    }
    out = value;
    return true;
}

// Example: "0x1A2B" gives {0x1A, 0x2B}, while "ABC" is rejected for its odd length. On failure out
// keeps its old content.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& out) {
    text = without_hex_prefix(text);
    if (text.size() % 2 != 0) return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        if (!is_hex_digit(text[i]) || !is_hex_digit(text[i + 1])) return false;
        bytes.push_back(static_cast<uint8_t>(digit_value(text[i]) << 4 | digit_value(text[i + 1])));
    }
    out = std::move(bytes);
    return true;
}

int64_t parse_number(const std::string& input) {
    std::string text = input;
    // Example: hex_value("0x11000") passes "0x0x11000". Two "0x" are found, the first two
    // characters are dropped, and "0x11000" is read as 0x11000.
    if (count_lower_hex_prefixes(text) >= 2) text.erase(0, 2);
    std::size_t pos = 0;
    int64_t sign = 1;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        if (text[pos] == '-') sign = -1;
        ++pos;
    }
    int base = 10;
    if (text.size() - pos >= 2 && text[pos] == '0' &&
        (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    uint64_t value = 0;  // unsigned so that long digit strings wrap instead of overflowing
    for (; pos < text.size(); ++pos) {
        const int digit = digit_value(text[pos]);
        // A digit at or above the base ends the number. For example, "12z" gives 12, and "0x1g"
        // gives 1.
        if (digit >= base) break;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return static_cast<int64_t>(value) * sign;
}

uint32_t hex_value(const std::string& text) {
    return static_cast<uint32_t>(parse_number("0x" + text));
}

RangeText split_range(const std::string& text) {
    const auto dash = text.find('-');
    // Example: "1000-200" gives {0x1000, 0x200}, and "1000" gives {0x1000, 0}.
    if (dash == std::string::npos) return {hex_value(text), hex_value("0")};
    return {hex_value(text.substr(0, dash)), hex_value(text.substr(dash + 1))};
}

std::vector<std::string> split_list(const std::string& text, char separator) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // The test uses <= so that a text ending in the separator still reaches one last, empty item,
    // which is then dropped. For example, "a,,b," gives {"a", "b"}.
    while (start <= text.size()) {
        const auto end = text.find(separator, start);
        const std::string item =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!item.empty()) items.push_back(item);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return items;
}

bool ensure_parent_dir(const std::string& path) {
    const auto slash = path.find_last_of(platform::path_separator());
    // A separator at position 0 names the root directory, which is never created.
    if (slash == std::string::npos || slash == 0) return true;
    const std::string directory = path.substr(0, slash);
    if (platform::directory_exists(directory)) return true;
    if (platform::make_directory(directory)) return true;
    std::printf("%s : create directory fail\r\n", directory.c_str());
    return false;
}

}  // namespace qx

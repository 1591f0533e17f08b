#pragma once
// Text helpers of the eFuse/OTP description: its hexadecimal numbers and data, and the
// dumps that the log shows of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// The value of hexadecimal text with an optional leading "0x": empty or non-numeric text
// gives 0, as everywhere in the description.
uint64_t hex_value(std::string_view text);
// The value of hexadecimal text, or none when it holds anything but hexadecimal digits
// after an optional "0x" or does not fit 32 bits. Empty text is 0.
std::optional<uint32_t> strict_hex32(std::string_view text);
// The text without a leading "0x" or "0X" (the one of src/app/value_parsing.h; that header's
// hex_value would clash with the one above).
std::string_view without_hex_prefix(std::string_view text);
bool is_hex_digits(std::string_view text);

std::string lower_case(std::string text);
bool contains(std::string_view text, std::string_view part);

// `count` bytes from pairs of hexadecimal digits; the caller has checked that the text
// holds at least 2 * count digits.
std::vector<uint8_t> hex_bytes(std::string_view digits, std::size_t count);

// "%02x " per byte ("hex"), or the character and a space (". " outside 32..126) for
// "ascii"; a line break after every 16 bytes.
std::string dump_bytes(const uint8_t* bytes, std::size_t count, bool ascii);
// "%02x" pairs separated by spaces.
std::string spaced_hex(const uint8_t* bytes, std::size_t count);

uint32_t byte_swap32(uint32_t value);
// "%08x" of the byte-swapped word.
std::string swapped_hex_text(uint32_t value);

}  // namespace qx

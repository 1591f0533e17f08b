#pragma once
// The configuration container and its JSON description, converted in memory so that a file is
// written only once the whole input has been checked.
//
// Container (little-endian): magic u32, version bytes major/minor/minimum/patch, then elements
// (length u16 = payload + 2, type u16, payload), then 0xFF fill up to the container size. A
// length word of 0xFFFF (the fill) ends the chain.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

constexpr std::size_t kContainerHeaderSize = 8;
constexpr std::size_t kElementHeaderSize = 4;
constexpr uint16_t kEndOfChain = 0xFFFF;
constexpr uint8_t kContainerFill = 0xFF;
// The length word (payload + 2) must stay below the end-of-chain value.
constexpr uint32_t kMaxPayloadLength = kEndOfChain - 1 - 2;
// Larger than any flash of the supported chips; keeps a typo in "max_size" from
// allocating gigabytes.
constexpr std::size_t kMaxContainerSize = 16u * 1024 * 1024;

// Builds the container from the JSON description (comments "#" to the line end removed first).
// On failure `error` holds one line for the error stream, ending in "\n".
bool build_container(std::string json_text, std::vector<uint8_t>& container, std::string& error);

// Writes the JSON description of `container` ("\n" line ends). On failure `error` holds one
// line for the error stream, ending in "\n".
bool describe_container(const std::vector<uint8_t>& container, uint32_t config_format,
                        std::string& json_text, std::string& error);

// Erases every "#" up to, not including, the next "\n" (to the end when there is none), inside
// JSON strings too.
std::string remove_comments(const std::string& text);

// The offending text for a one-line message: quoted, control characters masked, long texts cut.
std::string quoted(const std::string& text);

// Decimal digits only (no sign, no blanks); a value beyond 64 bits reads as UINT64_MAX so that
// range checks refuse it.
bool parse_decimal(const std::string& text, uint64_t& value);

}  // namespace qx

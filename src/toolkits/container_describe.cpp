// Container bytes -> JSON description.
#include <cstdio>

#include "toolkits/container_codec.h"

namespace qx {

namespace {

// Little-endian reads; the caller must make sure the two (or four) bytes from `at` are in range.
uint16_t get_u16(const std::vector<uint8_t>& bytes, std::size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t get_u32(const std::vector<uint8_t>& bytes, std::size_t at) {
    return get_u16(bytes, at) | (static_cast<uint32_t>(get_u16(bytes, at + 2)) << 16);
}

// Trailing zero bytes are left out because json_2_bin zero-fills up to "payload_length". Whole
// bytes only: dropping a lone "0" digit would turn B0 into 00 on the way back.
std::string payload_text(const uint8_t* payload, std::size_t length) {
    // Bytes 12 00 b0 00 00 give "1200b0". An all-zero or empty payload gives "0", which decodes to
    // no bytes and is zero-filled back to its length.
    static constexpr char kDigits[] = "0123456789abcdef";
    while (length > 0 && payload[length - 1] == 0) --length;
    if (length == 0) return "0";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text += kDigits[payload[i] >> 4];
        text += kDigits[payload[i] & 0xF];
    }
    return text;
}

std::string string_line(const char* indent, const char* key, const std::string& value,
                        bool last = false) {
    // Values are inserted without JSON escaping; each caller passes digits, hex digits or fixed
    // words.
    return std::string(indent) + "\"" + key + "\": \"" + value + (last ? "\"\n" : "\",\n");
}

bool fail_at(std::string& error, std::size_t offset, const std::string& what) {
    error = "Error in binary file: element at offset " + std::to_string(offset) + " " + what + "\n";
    return false;
}

}  // namespace

bool describe_container(const std::vector<uint8_t>& container, uint32_t config_format,
                        std::string& json_text, std::string& error) {
    const std::size_t size = container.size();
    if (size < kContainerHeaderSize) {
        error = "Error in binary file: shorter than its " + std::to_string(kContainerHeaderSize) +
                "-byte header\n";
        return false;
    }
    if (size > kMaxContainerSize) {
        error =
            "Error in binary file: larger than " + std::to_string(kMaxContainerSize) + " bytes\n";
        return false;
    }

    char magic[16];
    // Eight lowercase hex digits after "0x", a form that magic_member reads back.
    std::snprintf(magic, sizeof(magic), "0x%08x", get_u32(container, 0));
    const char* const kTop = "    ";
    std::string text = "{\n";
    text += string_line(kTop, "config_format", std::to_string(config_format));
    // The file's full size, fill included, so building the container again pads it to the same
    // length.
    text += string_line(kTop, "max_size", std::to_string(size));
    text += string_line(kTop, "magic", magic);
    text += string_line(kTop, "major_version", std::to_string(container[4]));
    text += string_line(kTop, "minor_version", std::to_string(container[5]));
    text += string_line(kTop, "minimum_version", std::to_string(container[6]));
    text += string_line(kTop, "patch_version", std::to_string(container[7]));
    text += "    \"element_array\": [\n";

    const char* const kElement = "            ";
    const char* const kPayload = "                ";
    bool first = true;
    for (std::size_t at = kContainerHeaderSize; at < size;) {
        const std::size_t remaining = size - at;
        // One last fill byte is still the fill.
        if (remaining == 1 && container[at] == kContainerFill) break;
        if (remaining < 2) return fail_at(error, at, "runs past the end of the file");
        const uint16_t length = get_u16(container, at);
        // The fill reads as 0xFFFF, so the rest of the file is ignored without checking that it is
        // all fill.
        if (length == kEndOfChain) break;
        if (length < 2)
            return fail_at(error, at, "has length " + std::to_string(length) + ", below 2");
        // The length excludes its own two-byte word, so length 7 needs 9 remaining bytes.
        if (remaining < 2u + length)
            return fail_at(error, at,
                           "(length " + std::to_string(length) + ") runs past the end of the file");

        if (!first) text += ",\n";
        first = false;
        text += "        {\n";
        // Each element read is written as enabled, with its payload in hexadecimal.
        text += string_line(kElement, "enable", "true");
        text += string_line(kElement, "type", std::to_string(get_u16(container, at + 2)));
        text += string_line(kElement, "payload_length", std::to_string(length - 2));
        text += std::string(kElement) + "\"payload\": {\n";
        text += string_line(kPayload, "data",
                            payload_text(container.data() + at + kElementHeaderSize, length - 2));
        text += string_line(kPayload, "format", "hexadecimal_string", true);
        text += std::string(kElement) + "}\n";
        text += "        }";
        // Moves past the length word plus `length` bytes (type and payload) to the next length
        // word.
        at += 2u + length;
    }
    text += "\n    ]\n";
    text += "}\n";
    json_text = std::move(text);
    return true;
}

}  // namespace qx

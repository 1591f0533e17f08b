// JSON description -> container bytes.
#include <rapidjson/document.h>

#include <limits>

#include "toolkits/base64.h"
#include "toolkits/container_codec.h"

namespace qx {

namespace {

// Upper bounds for the header fields: each version is stored as one byte, a type as a u16 and the
// magic as a u32.
constexpr uint64_t kMaxVersion = 0xFF;
constexpr uint64_t kMaxType = 0xFFFF;
constexpr uint64_t kMaxMagic = 0xFFFFFFFF;

// Names a value for messages: "max_size", "element_array[2].payload.data".
std::string field(const std::string& parent, const char* key) {
    return parent.empty() ? std::string(key) : parent + "." + key;
}

bool fail(std::string& error, const std::string& what) {
    error = "Error in JSON: " + what + "\n";
    return false;
}

// Returns a pointer into `object`, valid only while the document lives, or null with `error` set
// to the "missing" message.
const rapidjson::Value* member(const rapidjson::Value& object, const std::string& parent,
                               const char* key, std::string& error) {
    const auto it = object.FindMember(key);
    if (it == object.MemberEnd()) {
        fail(error, field(parent, key) + " is missing");
        return nullptr;
    }
    return &it->value;
}

bool string_member(const rapidjson::Value& object, const std::string& parent, const char* key,
                   std::string& text, std::string& error) {
    const rapidjson::Value* value = member(object, parent, key, error);
    if (!value) return false;
    if (!value->IsString()) return fail(error, field(parent, key) + " is not a string");
    text.assign(value->GetString(), value->GetStringLength());
    return true;
}

// Numbers are read from JSON strings, so a JSON number fails as "not a string". Range is checked
// after parsing, and parse_decimal's saturation makes any overlong digit string fail the max test.
bool decimal_member(const rapidjson::Value& object, const std::string& parent, const char* key,
                    uint64_t max, uint64_t& value, std::string& error) {
    std::string text;
    if (!string_member(object, parent, key, text, error)) return false;
    if (!parse_decimal(text, value))
        return fail(error, field(parent, key) + " " + quoted(text) + " is not a decimal number");
    if (value > max)
        return fail(error,
                    field(parent, key) + " " + quoted(text) + " is above " + std::to_string(max));
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Optional "0x" then hexadecimal digits, at most 32 bits.
bool magic_member(const rapidjson::Value& object, uint32_t& magic, std::string& error) {
    std::string text;
    if (!string_member(object, "", "magic", text, error)) return false;
    std::size_t start = 0;
    // Only the prefix is skipped, so "0x" alone leaves no digits and is refused by the next check.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) start = 2;
    if (start == text.size())
        return fail(error, "magic " + quoted(text) + " is not a hexadecimal number");
    uint64_t value = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0) return fail(error, "magic " + quoted(text) + " is not a hexadecimal number");
        value = value * 16 + static_cast<uint64_t>(digit);
        // The check after each digit keeps the value from overflowing, and leading zeros still
        // pass: "0x00000000ff" reads as 255.
        if (value > kMaxMagic) return fail(error, "magic " + quoted(text) + " is above 0xffffffff");
    }
    magic = static_cast<uint32_t>(value);
    return true;
}

// Complete character pairs become bytes; a last lone digit carries no byte.
bool decode_hex_pairs(const std::string& text, std::vector<uint8_t>& bytes) {
    // Every character is checked before any is converted, so an unpaired last character must still
    // be a hex digit. "abc" gives the single byte 0xab, and empty data gives no bytes.
    for (const char c : text)
        if (hex_digit(c) < 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(hex_digit(text[i]) * 16 + hex_digit(text[i + 1])));
    return true;
}

// Little-endian, low byte first: 0x1234 is written as 34 12.
void put_u16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    put_u16(out, static_cast<uint16_t>(value));
    put_u16(out, static_cast<uint16_t>(value >> 16));
}

bool decode_payload(const rapidjson::Value& element, const std::string& name,
                    std::vector<uint8_t>& bytes, std::string& error) {
    const rapidjson::Value* payload = member(element, name, "payload", error);
    if (!payload) return false;
    const std::string payload_name = field(name, "payload");
    if (!payload->IsObject()) return fail(error, payload_name + " is not an object");
    std::string format;
    std::string data;
    if (!string_member(*payload, payload_name, "format", format, error) ||
        !string_member(*payload, payload_name, "data", data, error))
        return false;
    // Format names are compared exactly, so letter case matters.
    if (format == "hexadecimal_string") {
        if (!decode_hex_pairs(data, bytes))
            return fail(error,
                        field(payload_name, "data") + " " + quoted(data) + " is not hexadecimal");
        return true;
    }
    if (format == "base64") {
        if (!decode_base64(data, bytes))
            return fail(error, field(payload_name, "data") + " " + quoted(data) + " is not Base64");
        return true;
    }
    // Writing the length word without its payload would break the chain.
    return fail(error, field(payload_name, "format") + " " + quoted(format) +
                           " is neither \"hexadecimal_string\" nor \"base64\"");
}

bool append_element(const rapidjson::Value& element, const std::string& name,
                    std::vector<uint8_t>& out, std::string& error) {
    if (!element.IsObject()) return fail(error, name + " is not an object");
    std::string enable;
    if (!string_member(element, name, "enable", enable, error)) return false;
    // Any enable text containing "true" turns the element on. Otherwise the element is skipped
    // after only its enable key has been read, so its other fields are not checked.
    if (enable.find("true") == std::string::npos) return true;

    uint64_t type = 0;
    uint64_t payload_length = 0;
    std::vector<uint8_t> bytes;
    if (!decimal_member(element, name, "type", kMaxType, type, error) ||
        !decimal_member(element, name, "payload_length", kMaxPayloadLength, payload_length,
                        error) ||
        !decode_payload(element, name, bytes, error))
        return false;

    // The declared length rules: extra data is dropped, missing data is zero-filled.
    bytes.resize(payload_length, 0);
    // The length word also counts the type word, so payload_length 5 writes 7. kMaxPayloadLength
    // keeps this at most 0xFFFE, so the cast never wraps and never produces the end-of-chain
    // value.
    put_u16(out, static_cast<uint16_t>(payload_length + 2));
    put_u16(out, static_cast<uint16_t>(type));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
}

}  // namespace

// Shows at most 40 characters, with bytes below 0x20 and DEL replaced by '?' so the message stays
// on one line; a longer text gets "..." appended.
std::string quoted(const std::string& text) {
    constexpr std::size_t kShownLimit = 40;
    std::string shown;
    for (const char c : text.substr(0, kShownLimit))
        shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    if (text.size() > kShownLimit) shown += "...";
    return "\"" + shown + "\"";
}

// The '\n' that ends a comment is kept, so the text keeps its line breaks.
std::string remove_comments(const std::string& text) {
    std::string kept;
    kept.reserve(text.size());
    bool in_comment = false;
    for (const char c : text) {
        if (c == '#') in_comment = true;
        if (c == '\n') in_comment = false;
        if (!in_comment) kept += c;
    }
    return kept;
}

bool parse_decimal(const std::string& text, uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Saturates instead of wrapping: once value*10+digit would pass UINT64_MAX the value
        // becomes the maximum, and every later digit leaves it there because the maximum is always
        // above (max - digit) / 10.
        value = (value > (kMax - digit) / 10) ? kMax : value * 10 + digit;
    }
    return true;
}

bool build_container(std::string json_text, std::vector<uint8_t>& container, std::string& error) {
    // Comments are removed before parsing, so a '#' inside a data string cuts that string short.
    json_text = remove_comments(json_text);
    rapidjson::Document document;
    document.Parse(json_text.data(), json_text.size());
    if (document.HasParseError()) {
        error = "Error parsing JSON\n";
        return false;
    }
    if (!document.IsObject()) return fail(error, "the description is not an object");

    uint64_t max_size = 0;
    uint32_t magic = 0;
    // The order matches the header bytes: major, minor, minimum, patch.
    uint64_t versions[4] = {};
    const char* const version_keys[4] = {"major_version", "minor_version", "minimum_version",
                                         "patch_version"};
    // Fields are checked in a fixed order and the first failure ends the build, so the error names
    // only that field.
    if (!decimal_member(document, "", "max_size", kMaxContainerSize, max_size, error) ||
        !magic_member(document, magic, error))
        return false;
    for (int i = 0; i < 4; ++i)
        if (!decimal_member(document, "", version_keys[i], kMaxVersion, versions[i], error))
            return false;
    const rapidjson::Value* elements = member(document, "", "element_array", error);
    if (!elements) return false;
    if (!elements->IsArray()) return fail(error, "element_array is not an array");

    std::vector<uint8_t> out;
    // The header is written only after every top-level field has passed; an element error still
    // leaves `container` untouched, because it is assigned only at the end.
    put_u32(out, magic);
    for (const uint64_t version : versions) out.push_back(static_cast<uint8_t>(version));
    for (rapidjson::SizeType i = 0; i < elements->Size(); ++i) {
        if (!append_element((*elements)[i], "element_array[" + std::to_string(i) + "]", out, error))
            return false;
        // Checking after each element lets the result pass the limit by at most one element (4 +
        // 0xFFFC = 65,536 bytes) before it stops.
        if (out.size() > kMaxContainerSize)
            return fail(error,
                        "the elements grow above " + std::to_string(kMaxContainerSize) + " bytes");
    }
    // A container larger than "max_size" is kept whole.
    if (out.size() < max_size) out.resize(max_size, kContainerFill);
    container = std::move(out);
    return true;
}

}  // namespace qx

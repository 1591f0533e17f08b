// The eFuse data file of a Bluetooth download and the image encryption it drives.
#include <algorithm>
#include <string>

#include "app/log.h"
#include "app/value_parsing.h"
#include "bt/bt_encrypt.h"
#include "bt/bt_image_patch.h"
#include "bt/bt_json.h"
#include "platform/files.h"
#include "security/key_file.h"

namespace qx {

namespace {

// Section and key names in the eFuse key file.
constexpr const char* kCoefSection = "efuse_cfg";
constexpr const char* kPlainSection = "not_encript";
constexpr const char* kPadSection = "pad";
constexpr const char* kCountKey = "num_of_sections";
// Fill byte for bytes added when the image grows to reach a pad or a whole block.
constexpr uint8_t kPadFill = 0xFF;

// Decimal, or hexadecimal after "0x"; the whole text must be digits and fit 32 bits.
bool strict_number(std::string_view text, uint32_t& out) {
    // The prefix counts only when digits follow, so "0x" alone goes to the decimal check and
    // fails; "0x1F" reads as hex "1F". The digit-count limit of 8 hex or 10 decimal keeps parsing
    // bounded, and the value check then refuses cases such as "4294967296".
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string_view digits = hex ? text.substr(2) : text;
    if (digits.empty()) return false;
    const bool valid = hex ? std::all_of(digits.begin(), digits.end(), is_hex_digit)
                           : digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!valid || digits.size() > (hex ? 8u : 10u)) return false;
    // parse_number is given the whole text, prefix included.
    const int64_t value = parse_number(std::string(text));
    if (value < 0 || value > 0xFFFFFFFFll) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

// "start-length" or "start~end".
bool parse_range(std::string_view text, uint32_t& start, uint32_t& length) {
    // The first '-' or '~' separates the two numbers: "0x1000-0x200" and "0x1000~0x1200" both give
    // start 0x1000 and length 0x200, because the end after '~' is exclusive.
    const std::size_t separator = text.find_first_of("-~");
    if (separator == std::string_view::npos) return false;
    uint32_t second = 0;
    if (!strict_number(text.substr(0, separator), start) ||
        !strict_number(text.substr(separator + 1), second)) {
        return false;
    }
    if (text[separator] == '~') {
        if (second < start) return false;
        length = second - start;
    } else {
        length = second;
    }
    return uint64_t{start} + length <= 0xFFFFFFFFull;
}

// The entry count of a section, capped at `limit`; below 1 gives none.
bool section_count(const KeyFile& file, const char* section, int limit, int& count) {
    // An empty count text fails strict_number and is reported as not a number.
    const std::string text = file.value(section, kCountKey);
    // Allow a sign so that negative counts read as "none" instead of as an error.
    const bool negative = text.starts_with('-');
    uint32_t value = 0;
    // Only the sign is stripped, so "-5" gives a count of 0 while "-x" is still refused.
    if (!strict_number(negative ? std::string_view(text).substr(1) : text, value)) {
        log(kLogWarning, "Error,[%s] %s \"%s\" is not a number.\n", section, kCountKey,
            text.c_str());
        return false;
    }
    count =
        negative ? 0 : static_cast<int>(std::min<uint32_t>(value, static_cast<uint32_t>(limit)));
    return true;
}

// Reads coef1 to coef4 of [efuse_cfg] into coef[0] to coef[3], each at most 8 hex digits.
bool read_coefficients(const KeyFile& file, BtEfuseData& out) {
    for (int i = 0; i < 4; ++i) {
        const std::string key = "coef" + std::to_string(i + 1);
        const std::string text = file.value(kCoefSection, key);
        uint64_t value = 0;
        if (!hex_text_number(text, 8, value)) {
            log(kLogWarning, "Error,[%s] %s \"%s\" is not a 32-bit hexadecimal word.\n",
                kCoefSection, key.c_str(), text.c_str());
            return false;
        }
        out.coef[i] = static_cast<uint32_t>(value);
    }
    return true;
}

bool read_plain_sections(const KeyFile& file, BtEfuseData& out) {
    int count = 0;
    if (!section_count(file, kPlainSection, kMaxPlainSections, count)) return false;
    // Entries are keyed "1" up to the count; any missing or malformed one fails the whole file.
    for (int i = 1; i <= count; ++i) {
        const std::string text = file.value(kPlainSection, std::to_string(i));
        PlainSection section;
        if (!parse_range(text, section.start, section.length)) {
            log(kLogWarning, "Error,[%s] entry %d \"%s\" is not start-length or start~end.\n",
                kPlainSection, i, text.c_str());
            return false;
        }
        out.plain_sections.push_back(section);
    }
    return true;
}

// "start-length:value" (or "start~end:value"): the range is filled with the byte value.
bool read_pads(const KeyFile& file, BtEfuseData& out) {
    int count = 0;
    if (!section_count(file, kPadSection, kMaxPadEntries, count)) return false;
    for (int i = 1; i <= count; ++i) {
        const std::string text = file.value(kPadSection, std::to_string(i));
        // The last colon splits off the byte value, so "0x100-16:0xAA" fills 16 bytes from 0x100
        // with 0xAA; the range must end within kMaxImageBytes.
        const std::size_t colon = text.rfind(':');
        PadEntry pad;
        uint32_t value = 0;
        const bool valid =
            colon != std::string::npos &&
            parse_range(std::string_view(text).substr(0, colon), pad.start, pad.length) &&
            strict_number(std::string_view(text).substr(colon + 1), value) && value <= 0xFF &&
            uint64_t{pad.start} + pad.length <= kMaxImageBytes;
        if (!valid) {
            log(kLogWarning,
                "Error,[%s] entry %d \"%s\" is not start-length:value inside 16 MiB.\n",
                kPadSection, i, text.c_str());
            return false;
        }
        pad.value = static_cast<uint8_t>(value);
        out.pads.push_back(pad);
    }
    return true;
}

}  // namespace

// Coefficients, plain sections and pads are read in that order, stopping at the first failure;
// `out` is assigned only when all three succeed.
bool parse_bt_efuse_data(std::string_view text, BtEfuseData& out) {
    KeyFile file;
    file.parse(text);
    BtEfuseData data;
    if (!read_coefficients(file, data) || !read_plain_sections(file, data) ||
        !read_pads(file, data)) {
        return false;
    }
    out = std::move(data);
    return true;
}

bool read_bt_efuse_data(const std::string& path, BtEfuseData& out) {
    std::vector<uint8_t> bytes;
    if (!platform::read_whole_file(path, bytes)) {
        log(kLogWarning, "Error,cannot read efuse file %s.\n", path.c_str());
        return false;
    }
    return parse_bt_efuse_data(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out);
}

// Steps: check the CRC-16 frames, strip them to plain data, apply the pads, round up to whole
// frame blocks, encrypt a copy, put the plain sections back from the unencrypted bytes, and
// rebuild the frames in place.
bool encrypt_framed_image(std::vector<uint8_t>& framed, const BtEfuseData& efuse) {
    if (!frames_valid(framed.data(), framed.size())) {
        log(kLogWarning, "Error,image file is not in CRC-16 frames.\n");
        return false;
    }
    std::vector<uint8_t> plain = strip_frames(framed.data(), framed.size());
    for (const PadEntry& pad : efuse.pads) {
        const std::size_t end = std::size_t{pad.start} + pad.length;
        // A pad reaching past the end first grows the data with 0xFF, so any gap before pad.start
        // is 0xFF as well.
        if (end > plain.size()) plain.resize(end, kPadFill);
        std::fill_n(plain.begin() + pad.start, pad.length, pad.value);
    }
    // Whole blocks only: a padded tail is encrypted like the rest.
    plain.resize((plain.size() + kFrameDataBytes - 1) / kFrameDataBytes * kFrameDataBytes,
                 kPadFill);
    // The unencrypted bytes stay in `plain` so that the not_encript sections can be copied back
    // after encryption.
    std::vector<uint8_t> data = plain;
    const qx_encrypt key(efuse.coef[0], efuse.coef[1], efuse.coef[2], efuse.coef[3]);
    encrypt_image_bytes(key, data.data(), data.size());
    for (const PlainSection& section : efuse.plain_sections) {
        const uint64_t end = uint64_t{section.start} + section.length;
        // A section beyond the rounded-up image is only logged to the file and skipped; it does
        // not fail the step. The second value logged is the length, not the end.
        if (end > data.size()) {
            log(kLogFileOnly, "not_encript section 0x%x-0x%x lies beyond the image.\n",
                section.start, section.length);
            continue;
        }
        std::copy_n(plain.begin() + section.start, section.length, data.begin() + section.start);
    }
    // The framed buffer is replaced by a new one sized for the encrypted data.
    framed.assign(framed_size(data.size()), 0);
    build_frames(data.data(), data.size(), framed.data(), framed.size());
    return true;
}

// The image file is rewritten in place, and only after the eFuse file has parsed and the
// encryption has succeeded.
bool add_efuse_data_2_image(const std::string& image_path, const std::string& efuse_path) {
    log(kLogFileOnly, ">>>add_efuse_data_2_image\n");
    BtEfuseData efuse;
    if (!read_bt_efuse_data(efuse_path, efuse)) {
        log(kLogWarning, "Read efuse config fail.\n");
        return false;
    }
    std::vector<uint8_t> image;
    if (!load_image_file(image_path, image) || !encrypt_framed_image(image, efuse)) return false;
    return save_image_file(image_path, image);
}

}  // namespace qx

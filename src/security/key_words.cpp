/*
 * Turns key-material texts into 32-bit register words and opens the run's key file.
 * parse_hex_words checks each text with parse_hex_word, which caps the digits at 8 so that a
 * parsed value fits one register.
 */
#include "security/key_words.h"

#include <algorithm>

#include "app/value_parsing.h"
#include "controller/download.h"
#include "security/key_file.h"

namespace qx {

namespace {

constexpr std::size_t kOtaWordChars = 4;

}  // namespace

bool parse_hex_value(std::string_view text, uint64_t& value, int max_digits) {
    // A zero or negative limit is refused before the cast, where it would otherwise become a huge
    // size.
    return max_digits > 0 && parse_hex_number(text, static_cast<std::size_t>(max_digits), value);
}

bool parse_hex_word(std::string_view text, uint32_t& value) {
    uint64_t parsed = 0;
    if (!parse_hex_value(text, parsed, 8)) return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

bool parse_hex_words(Download& d, const char* what, const std::vector<std::string>& texts,
                     std::vector<uint32_t>& words) {
    words.clear();
    for (const std::string& text : texts) {
        uint32_t word = 0;
        if (!parse_hex_word(text, word)) {
            d.log(kLogWarning, "%s word \"%s\" is not a hexadecimal 32-bit word\n", what,
                  text.c_str());
            return false;
        }
        words.push_back(word);
    }
    return true;
}

bool ota_word(std::string_view text, uint32_t& value) {
    if (text.size() > kOtaWordChars) return false;
    uint32_t codes = 0;
    // Shorter words stay right-aligned before the swap: "ab" packs to 0x6162 and comes out as
    // 0x62610000.
    for (const char c : text) codes = codes << 8 | static_cast<uint8_t>(c);
    value = (codes >> 24) | ((codes >> 8) & 0xFF00u) | ((codes << 8) & 0xFF0000u) | (codes << 24);
    return true;
}

bool open_key_file(const Download& d, const DownloadSettings& settings, KeyFile& file) {
    // A key file named in the settings takes the place of the controller's own.
    const std::string& path = settings.efuse_file.empty() ? d.m_efuse_file : settings.efuse_file;
    return !path.empty() && file.load(path);
}

}  // namespace qx

#pragma once
// Key material as the key file or the command line gives it: hexadecimal words, and
// the OTA key and IV as short text words.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

class Download;
struct DownloadSettings;
class KeyFile;

// An optional "0x", then 1 to `max_digits` (at most 16) hexadecimal digits and nothing else.
bool parse_hex_value(std::string_view text, uint64_t& value, int max_digits);
// One hexadecimal 32-bit word.
bool parse_hex_word(std::string_view text, uint32_t& value);
// Every text a hexadecimal word; false (logged with `what`) at the first that is not.
bool parse_hex_words(Download& d, const char* what, const std::vector<std::string>& texts,
                     std::vector<uint32_t>& words);
// An OTA text word of at most 4 characters: the hexadecimal text of its character codes,
// parsed and byte-swapped ("abcd" gives 0x64636261). False for a longer word.
bool ota_word(std::string_view text, uint32_t& value);

// The key file of the run when one was given and can be read.
bool open_key_file(const Download& d, const DownloadSettings& settings, KeyFile& file);

}  // namespace qx

#pragma once
// The secure-boot key file: INI text with sections, "key=value" entries and numbered
// key lists. A missing key reads "0"; list entries that read exactly "0" are left out.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// Lists hold at most this many numbered keys.
constexpr int kKeyFileMaxListKeys = 24;

// The first of "\r\n", "\n\r", "\n", "\r" found in `text` ("\n" when there is none).
std::string_view detect_line_ending(std::string_view text);

class KeyFile {
public:
    // False when the file cannot be read.
    bool load(const std::string& path);
    void parse(std::string_view text);

    std::string value(std::string_view section, std::string_view key) const;
    // `prefix`0 .. `prefix`(count-1), at most kKeyFileMaxListKeys.
    std::vector<std::string> list(std::string_view section, std::string_view prefix,
                                  int count) const;

private:
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> sections_;
};

}  // namespace qx

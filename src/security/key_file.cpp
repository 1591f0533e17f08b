/*
 * Parses an INI-style key file into named sections of key/value strings. load reads the whole file
 * and hands it to parse, which splits it on the first line-ending kind found and trims blanks and
 * tabs. parse opens a section at each bracketed line and files key=value lines under the current
 * one. value answers "0" for a missing section or key, and list gathers prefix0, prefix1 and so
 * on.
 */
#include "security/key_file.h"

#include <algorithm>
#include <cstdint>

#include "platform/files.h"

namespace qx {

namespace {

constexpr std::string_view kMissingValue = "0";
constexpr std::string_view kBlanks = " \t";

std::string_view trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string_view detect_line_ending(std::string_view text) {
    // "\r\n" is tried before "\n", so a CRLF file splits on the pair; the one ending found is used
    // for every line.
    for (const std::string_view ending : {"\r\n", "\n\r", "\n", "\r"}) {
        if (text.find(ending) != std::string_view::npos) return ending;
    }
    return "\n";
}

bool KeyFile::load(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!platform::read_whole_file(path, bytes)) return false;
    parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return true;
}

void KeyFile::parse(std::string_view text) {
    sections_.clear();
    const std::string_view ending = detect_line_ending(text);
    std::map<std::string, std::string, std::less<>>* section = nullptr;
    while (!text.empty()) {
        const std::size_t end = text.find(ending);
        const std::string_view line = trim(text.substr(0, end));
        text =
            end == std::string_view::npos ? std::string_view{} : text.substr(end + ending.size());
        if (line.starts_with('[')) {
            const std::size_t close = line.find(']');
            // A line with '[' but no ']' is skipped, and the current section stays as it was.
            if (close == std::string_view::npos) continue;
            // A repeated header reopens the same map, so its keys merge.
            section = &sections_[std::string(trim(line.substr(1, close - 1)))];
            continue;
        }
        const std::size_t equals = line.find('=');
        // Lines before any header, or without '=', are dropped.
        if (!section || equals == std::string_view::npos) continue;
        // The first entry of a key counts.
        section->try_emplace(std::string(trim(line.substr(0, equals))),
                             std::string(trim(line.substr(equals + 1))));
    }
}

std::string KeyFile::value(std::string_view section, std::string_view key) const {
    const auto found_section = sections_.find(section);
    if (found_section == sections_.end()) return std::string(kMissingValue);
    const auto found = found_section->second.find(key);
    return found == found_section->second.end() ? std::string(kMissingValue) : found->second;
}

std::vector<std::string> KeyFile::list(std::string_view section, std::string_view prefix,
                                       int count) const {
    std::vector<std::string> values;
    for (int i = 0; i < std::min(count, kKeyFileMaxListKeys); ++i) {
        std::string entry = value(section, std::string(prefix) + std::to_string(i));
        // An entry that reads "0" is dropped just like a missing one.
        if (entry != kMissingValue) values.push_back(std::move(entry));
    }
    return values;
}

}  // namespace qx

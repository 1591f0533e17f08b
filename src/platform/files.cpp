/*
 * Small file helpers on stdio and std::filesystem that report failure as false or -1 rather than
 * throwing.
 */
#include "platform/files.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

namespace qx::platform {

bool readable_file_exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool directory_exists(const std::string& path) {
    std::error_code ec;
    // The error_code overload returns false on a failure instead of throwing.
    return std::filesystem::is_directory(path, ec);
}

bool make_directory(const std::string& path) {
    std::error_code ec;
    // Success is judged by the directory existing afterwards, so an existing directory also counts
    // as true.
    std::filesystem::create_directory(path, ec);
    return directory_exists(path);
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    uint8_t chunk[64 * 1024];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    // A read error after some data returns false, with out holding what was read so far.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

int64_t file_size(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    int64_t size = -1;
    // If seeking fails, size stays -1, the same value returned when the file cannot be opened.
    if (std::fseek(f, 0, SEEK_END) == 0) size = static_cast<int64_t>(std::ftell(f));
    std::fclose(f);
    return size;
}

}  // namespace qx::platform

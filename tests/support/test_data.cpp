/*
 * Makes repeatable test bytes, unique temporary paths and small file helpers. Both pattern
 * generators share one linear congruential sequence seeded from an 8-bit seed, so equal seeds give
 * equal bytes. noise uses a separate xorshift sequence with a 32-bit seed.
 */
#include "support/test_data.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qx::test {

namespace {

template <typename Map>
Bytes lcg_bytes(std::size_t n, uint8_t seed, Map map) {
    Bytes bytes(n);
    uint32_t x = 0x9E3779B9u * (seed + 1u);
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of this kind of sequence repeat with short
        // periods.
        b = map(static_cast<uint8_t>(x >> 24));
    }
    return bytes;
}

}  // namespace

Bytes pattern(std::size_t n, uint8_t seed) {
    return lcg_bytes(n, seed, [](uint8_t b) { return b; });
}

Bytes non_blank_pattern(std::size_t n, uint8_t seed) {
    // Mapping 0xFF to 0x5A keeps the length and the sequence and changes only those bytes.
    return lcg_bytes(n, seed, [](uint8_t b) { return b == 0xFF ? uint8_t{0x5A} : b; });
}

Bytes noise(std::size_t n, uint32_t seed) {
    Bytes bytes(n);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

std::string temp_path(const std::string& stem) {
    // The per-process counter plus the process id keeps names apart within one process and across
    // test processes running at once.
    static int serial = 0;
    return (std::filesystem::temp_directory_path() /
            (stem + std::to_string(::getpid()) + "_" + std::to_string(++serial)))
        .string();
}

std::string scratch_dir(const std::string& prefix, const std::string& name) {
    const auto dir =
        std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()) + "_" + name);
    // Removing first drops files left by an earlier run with the same process id and name.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives no bytes.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(dir))
        names.push_back(item.path().filename().string());
    // Sorting makes the order independent of how the directory is iterated.
    std::sort(names.begin(), names.end());
    return names;
}

TempFile::TempFile(const std::string& stem, const std::string& text) : path_(temp_path(stem)) {
    std::ofstream(path_, std::ios::binary) << text;
}

TempFile::~TempFile() {
    // The error code is ignored so that a missing file cannot throw from the destructor.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

}  // namespace qx::test

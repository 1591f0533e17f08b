#pragma once
// Bytes and files for tests: patterns that show misplaced data, scratch files and directories.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::test {

using Bytes = std::vector<uint8_t>;

// Pseudo-random bytes (a linear congruential sequence started from `seed`).
Bytes pattern(std::size_t n, uint8_t seed);
// The same sequence with 0xFF replaced, so that no byte reads as erased flash.
Bytes non_blank_pattern(std::size_t n, uint8_t seed);
// Bytes that never repeat within a sector, so a misplaced sector shows.
Bytes noise(std::size_t n, uint32_t seed);

// A path in the temporary directory, "<stem><pid>_<serial>", new at each call.
std::string temp_path(const std::string& stem);
// A fresh, empty directory "<prefix><pid>_<name>" in the temporary directory.
std::string scratch_dir(const std::string& prefix, const std::string& name);
void write_file(const std::string& path, const Bytes& bytes);
Bytes file_bytes(const std::string& path);
// The files of a directory, by name.
std::vector<std::string> files_in(const std::string& dir);

// A temporary file holding `text`, removed with the object.
class TempFile {
public:
    TempFile(const std::string& stem, const std::string& text);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace qx::test

#pragma once
// File-system helpers used by argument interpretation and the dump writers.
#include <cstdint>
#include <string>
#include <vector>

namespace qx::platform {

// A path exists for the program when it can be opened for reading.
bool readable_file_exists(const std::string& path);

bool directory_exists(const std::string& path);

// Creates one directory level; true when it exists afterwards.
bool make_directory(const std::string& path);

// Whole file into `out`; false when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& out);

// Size of a file in bytes, or -1 when it cannot be opened.
int64_t file_size(const std::string& path);

}  // namespace qx::platform

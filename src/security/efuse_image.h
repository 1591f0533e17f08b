#pragma once
// The 32-byte eFuse image of a secure-boot chip, built from the key file's section
// "efuse_cfg" or from the --efuse-key words.
#include <array>
#include <cstdint>
#include <string>

namespace qx {

class Download;
class KeyFile;

constexpr std::size_t kEfuseImageBytes = 32;
using EfuseImage = std::array<uint8_t, kEfuseImageBytes>;

// Byte 30 doubles as the secure-boot control byte.
constexpr int kEfuseSecureBootByte = 30;
constexpr int kEfuseProtectionByte = 31;

// Reads section "efuse_cfg" of the key file at `path` into `image`: 1, or 0 when the file
// cannot be read or a value does not fit its bytes (logged).
int ReadEfuseConfig(Download& d, const std::string& path, EfuseImage& image);
int efuse_image_from_key_file(Download& d, const KeyFile& file, EfuseImage& image);
// Comma-separated hexadecimal words from byte 0, least significant byte first: 1, or 0 for
// a word that is not hexadecimal or more words than the image holds (logged).
int efuse_image_from_words(Download& d, const std::string& words, EfuseImage& image);

}  // namespace qx

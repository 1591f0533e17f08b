/*
 * Builds the 32-byte eFuse image from section efuse_cfg of a key file or from --efuse-key words.
 * From the key file, coef1 to coef4 fill bytes 0 to 15, UID fills bytes 16 to 23, MAC fills bytes
 * 24 to 29 and raw fills byte 30, each least significant byte first. Byte 31 gathers one bit per
 * protection key. The first value that is not hexadecimal or is too long for its bytes ends the
 * build with 0.
 */
#include "security/efuse_image.h"

#include <iterator>

#include "app/value_parsing.h"
#include "controller/download.h"
#include "security/key_file.h"
#include "security/key_words.h"

namespace qx {

namespace {

constexpr const char* kSection = "efuse_cfg";
constexpr int kCoefWords = 4;
constexpr int kUidByte = 16;
constexpr int kUidBytes = 8;
constexpr int kMacByte = 24;
constexpr int kMacBytes = 6;
constexpr int kRawByte = 30;

// Bit 7 down to bit 0 of the protection byte.
constexpr const char* kProtectionKeys[] = {
    "disJtag",     "disSpiFlash", "enEncryptWord", "disReadEncryptWord", "disWriteEncryptWord",
    "disWriteUID", "disWriteMAC", "disWriteEfuse"};

// Always false, so read_value can chain it after the parse with ||.
bool refuse(Download& d, const char* key, const std::string& value) {
    d.log(kLogWarning, "efuse_cfg %s = \"%s\" is not a hexadecimal value that fits its bytes\n",
          key, value.c_str());
    return false;
}

bool read_value(Download& d, const KeyFile& file, const char* key, int bytes, uint64_t& value) {
    const std::string text = file.value(kSection, key);
    // A missing key reads as "0" from KeyFile::value, so its bytes are written as zero.
    return parse_hex_value(text, value, 2 * bytes) || refuse(d, key, text);
}

// Least significant byte first, so that the digit pairs of a full-length text land in
// reverse order.
bool put_value(Download& d, const KeyFile& file, const char* key, uint8_t* out, int bytes) {
    uint64_t value = 0;
    if (!read_value(d, file, key, bytes, value)) return false;
    // E.g. UID "0102030405060708" stores the bytes 08 07 06 05 04 03 02 01.
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
    return true;
}

}  // namespace

int efuse_image_from_key_file(Download& d, const KeyFile& file, EfuseImage& image) {
    image.fill(0);
    for (int i = 0; i < kCoefWords; ++i) {
        const std::string key = "coef" + std::to_string(i + 1);
        if (!put_value(d, file, key.c_str(), image.data() + 4 * i, 4)) return 0;
    }
    if (!put_value(d, file, "UID", image.data() + kUidByte, kUidBytes) ||
        !put_value(d, file, "MAC", image.data() + kMacByte, kMacBytes) ||
        !put_value(d, file, "raw", image.data() + kRawByte, 1))
        return 0;
    uint8_t flags = 0;
    for (std::size_t i = 0; i < std::size(kProtectionKeys); ++i) {
        uint64_t value = 0;
        if (!read_value(d, file, kProtectionKeys[i], 4, value)) return 0;
        // Only zero against nonzero counts: disJtag sets 0x80 and disWriteEfuse sets 0x01.
        if (value != 0) flags |= static_cast<uint8_t>(0x80u >> i);
    }
    image[kEfuseProtectionByte] = flags;
    return 1;
}

int ReadEfuseConfig(Download& d, const std::string& path, EfuseImage& image) {
    KeyFile file;
    if (!file.load(path)) {
        d.log(kLogWarning, "cannot read the key file %s\n", path.c_str());
        return 0;
    }
    return efuse_image_from_key_file(d, file, image);
}

int efuse_image_from_words(Download& d, const std::string& words, EfuseImage& image) {
    image.fill(0);
    std::vector<uint32_t> values;
    if (!parse_hex_words(d, "--efuse-key", split_list(words), values)) return 0;
    // At most eight words are accepted; bytes after the last word stay zero from the fill.
    if (values.size() > kEfuseImageBytes / 4) {
        d.log(kLogWarning, "--efuse-key holds %zu words, the eFuse image only %zu\n", values.size(),
              kEfuseImageBytes / 4);
        return 0;
    }
    for (std::size_t i = 0; i < values.size(); ++i)
        for (int b = 0; b < 4; ++b) image[4 * i + b] = static_cast<uint8_t>(values[i] >> (8 * b));
    return 1;
}

}  // namespace qx

#pragma once
// Personalising a Bluetooth image before it is written: the Bluetooth name and
// address go into the image's environment-configuration ("env cfg") block, and with
// eFuse data the image is encrypted. The download writes a patched working copy.
//
// Image information: the six-character chip model at byte 0x110 of a framed image
// (0x100 of its data) or at byte 0x100 of a plain image; the byte nine bytes after it
// is non-zero when the image carries an env cfg block. The block is 4096 bytes at the
// model's data offset (0x5000 for QX2140, 0x4000 for QX2160 and QX2180) and starts
// with the model name and two zero bytes; tag-length-value items follow (tag and
// length 16 bits each, least significant byte first) up to a tag of 0x0000 or 0xFFFF.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

struct DownloadSettings;

constexpr uint32_t kEnvBlockBytes = 4096;
constexpr std::size_t kEnvHeaderBytes = 8;
constexpr uint16_t kEnvItemName = 0xCF10;
constexpr uint16_t kEnvItemAddress = 0xCF11;
constexpr std::size_t kModelNameChars = 6;
constexpr uint32_t kMaxImageBytes = 16u * 1024 * 1024;

struct BtImageInfo {
    std::string model;    // six characters
    bool framed = false;  // CRC-16 frames around every 32 data bytes
    bool has_env_block = false;
    uint32_t env_position = 0;  // data offset of the block
};

// The whole image file (at most 16 MiB), and writing it back; false (logged) otherwise.
bool load_image_file(const std::string& path, std::vector<uint8_t>& image);
bool save_image_file(const std::string& path, const std::vector<uint8_t>& image);

// False when neither place names a known model.
bool read_bt_image_info(const std::vector<uint8_t>& image, BtImageInfo& out);

// What is patched into the env cfg block.
struct BtPatchItems {
    std::optional<std::string> name{};  // at most 32 bytes
    std::optional<uint64_t> address{};  // 48 bits
};

// Patches the block of the plain image data `data` (in place) and renews the image CRC
// when the data ends at the block's position + 4092 or + 4096 + 4. False (logged) when
// the image has no block or the items do not fit.
bool patch_env_block(std::vector<uint8_t>& data, const BtImageInfo& info,
                     const BtPatchItems& items);

// The value of item `tag` in the block of `data`, or nothing.
std::optional<std::vector<uint8_t>> env_item(const std::vector<uint8_t>& data,
                                             const BtImageInfo& info, uint16_t tag);

// Loads the image file, patches it and writes it back.
bool modify_image_bt_addr_name(const std::string& path, const BtPatchItems& items);

// ---- eFuse data file ----
struct PlainSection {
    uint32_t start = 0;
    uint32_t length = 0;
};
struct PadEntry {
    uint32_t start = 0;
    uint32_t length = 0;
    uint8_t value = 0;
};
constexpr int kMaxPlainSections = 10;
constexpr int kMaxPadEntries = 5;

struct BtEfuseData {
    std::array<uint32_t, 4> coef{};
    std::vector<PlainSection> plain_sections;  // key order
    std::vector<PadEntry> pads;
};

// Reads the INI eFuse data file (sections "efuse_cfg", "not_encript", "pad"); false
// (logged) when it cannot be read or an entry is malformed.
bool read_bt_efuse_data(const std::string& path, BtEfuseData& out);
bool parse_bt_efuse_data(std::string_view text, BtEfuseData& out);

// Encrypts a framed image in place: strip the frames, apply the pads, encrypt, restore
// the plain sections, frame again. False (logged) when the image is not framed.
bool encrypt_framed_image(std::vector<uint8_t>& framed, const BtEfuseData& efuse);

// Loads the image file, encrypts it with the eFuse data file and writes it back.
bool add_efuse_data_2_image(const std::string& image_path, const std::string& efuse_path);

// The name, address and eFuse file a download patches in: the options first, then the
// "CLASSIC_BT" section of the configuration file. False when an input is refused.
struct BtPersonalisation {
    BtPatchItems items;
    std::string efuse_file;

    bool any() const { return items.name || items.address || !efuse_file.empty(); }
};
bool personalisation_of(const DownloadSettings& settings, BtPersonalisation& out);

// The working copy lives in "temp" under the program's directory; tests that run side by
// side put it under a directory of their own instead (empty: the program's directory).
void set_working_copy_base(const std::string& directory);

}  // namespace qx

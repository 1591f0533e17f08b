/*
 * Personalises a Bluetooth image file: it finds the chip model and env cfg block, rewrites the
 * name and address items, renews the trailing CRC-32 when the image ends where expected, and
 * writes the file back. modify_image_bt_addr_name drives the flow: load, identify, check and strip
 * frames, patch, reframe and save. EnvItems keeps a reference to the data vector plus offsets into
 * it. Its scan must run before find or store, because list_end_ starts at 0.
 */
#include "bt/bt_image_patch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/log.h"
#include "boot/crc32.h"
#include "bt/bt_encrypt.h"
#include "bt/bt_json.h"
#include "platform/files.h"

namespace qx {

namespace {

// name is compared for kModelNameChars characters; env_position is a data offset, not a file
// offset.
struct ImageModel {
    const char* name;
    uint32_t env_position;
};

// Searched in this order; the first six characters of the name are compared.
constexpr ImageModel kImageModels[] = {
    {.name = "QX214001", .env_position = 0x5000},
    {.name = "QX216001", .env_position = 0x4000},
    {.name = "QX218001", .env_position = 0x4000},
};

constexpr uint32_t kFramedInfoOffset = 0x110;
constexpr uint32_t kPlainInfoOffset = 0x100;
constexpr uint32_t kEnvFlagDistance = 9;
constexpr std::size_t kItemHeaderBytes = 4;
// The image CRC closes the data 4092 bytes after the block's start (the block's own last
// word), or right after a whole block.
constexpr uint32_t kCrcInsideBlock = kEnvBlockBytes - 4;
// Whole block followed by its 4-byte CRC.
constexpr uint32_t kCrcAfterBlock = kEnvBlockBytes + 4;

uint16_t load_le16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

void store_le16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

// Both zero and all-ones bytes end an item list.
bool is_end_tag(uint16_t tag) { return tag == 0x0000 || tag == 0xFFFF; }

// The item list of one block: [first, end) holds items up to a terminating tag.
class EnvItems {
public:
    // Offsets index into data_, so the vector must outlive the list and keep its size.
    EnvItems(std::vector<uint8_t>& data, std::size_t first, std::size_t end)
        : data_(data), first_(first), end_(end) {}

    // False when an item runs past the block.
    bool scan() {
        // Stops at an end tag, or when fewer than 4 bytes remain. E.g. items of lengths 6 and 2
        // put list_end_ at first + 16, where the next item would go.
        std::size_t at = first_;
        while (at + kItemHeaderBytes <= end_) {
            const uint16_t tag = load_le16(&data_[at]);
            if (is_end_tag(tag)) {
                end_tag_ = tag;
                break;
            }
            const std::size_t next = at + kItemHeaderBytes + load_le16(&data_[at + 2]);
            if (next > end_) return false;
            at = next;
        }
        list_end_ = at;
        return true;
    }

    // Walks by each item's length from the start; with duplicate tags the first one wins.
    std::optional<std::size_t> find(uint16_t tag) const {
        for (std::size_t at = first_; at < list_end_; at += size_at(at)) {
            if (load_le16(&data_[at]) == tag) return at;
        }
        return std::nullopt;
    }

    std::vector<uint8_t> value_at(std::size_t at) const {
        const auto begin = data_.begin() + static_cast<long>(at + kItemHeaderBytes);
        return {begin, begin + load_le16(&data_[at + 2])};
    }

    // Replaces the value in place when its length is unchanged; otherwise the old item
    // is removed and the new one appended. False when the block has no room.
    bool store(uint16_t tag, const uint8_t* value, std::size_t length) {
        if (const auto at = find(tag)) {
            if (load_le16(&data_[*at + 2]) == length) {
                std::memcpy(&data_[*at + kItemHeaderBytes], value, length);
                return true;
            }
            // The later items are shifted down over the removed one, so the list stays contiguous
            // before the new item is appended.
            const std::size_t size = size_at(*at);
            std::copy(data_.begin() + static_cast<long>(*at + size),
                      data_.begin() + static_cast<long>(list_end_),
                      data_.begin() + static_cast<long>(*at));
            list_end_ -= size;
        }
        if (list_end_ + kItemHeaderBytes + length > end_) return false;
        store_le16(&data_[list_end_], tag);
        store_le16(&data_[list_end_ + 2], static_cast<uint16_t>(length));
        std::memcpy(&data_[list_end_ + kItemHeaderBytes], value, length);
        list_end_ += kItemHeaderBytes + length;
        // Rewrites the tag scan found (0x0000 or 0xFFFF) after the new last item, if two bytes of
        // room remain.
        if (list_end_ + 2 <= end_) store_le16(&data_[list_end_], end_tag_);
        return true;
    }

private:
    std::size_t size_at(std::size_t at) const {
        return kItemHeaderBytes + load_le16(&data_[at + 2]);
    }

    std::vector<uint8_t>& data_;
    std::size_t first_;
    std::size_t end_;
    std::size_t list_end_ = 0;
    uint16_t end_tag_ = 0xFFFF;
};

// E.g. env_position 0x4000 matches lengths 0x4FFC and 0x5004.
bool crc_closes_image(std::size_t length, uint32_t position) {
    return length == uint64_t{position} + kCrcInsideBlock ||
           length == uint64_t{position} + kCrcAfterBlock;
}

// The block's header must be inside the data and name the image's model.
bool env_block_present(const std::vector<uint8_t>& data, const BtImageInfo& info) {
    // The header check compares kEnvHeaderBytes bytes: the model name, then zeros.
    if (!info.has_env_block || uint64_t{info.env_position} + kEnvHeaderBytes > data.size()) {
        return false;
    }
    uint8_t header[kEnvHeaderBytes] = {};
    std::memcpy(header, info.model.data(), std::min(info.model.size(), kModelNameChars));
    return std::memcmp(&data[info.env_position], header, kEnvHeaderBytes) == 0;
}

// Where the items of the block end inside `data`.
std::size_t items_end(const std::vector<uint8_t>& data, const BtImageInfo& info) {
    // When the CRC sits at the block's end, its 4 bytes are kept out of the item area so store
    // cannot overwrite them. E.g. at 0x4000 with size 0x4FFC, items end at 0x4FF8.
    const std::size_t block_end =
        std::min<std::size_t>(data.size(), std::size_t{info.env_position} + kEnvBlockBytes);
    const bool crc_inside = data.size() == std::size_t{info.env_position} + kCrcInsideBlock;
    return crc_inside ? block_end - 4 : block_end;
}

// The plain data of an image (framed images lose their CRC-16 frames); false (logged)
// when a framed image's frames are broken.
bool image_data(const std::vector<uint8_t>& image, bool framed, std::vector<uint8_t>& data) {
    if (!framed) {
        data = image;
        return true;
    }
    if (!frames_valid(image.data(), image.size())) {
        log(kLogWarning, "Error,image file is not in CRC-16 frames.\n");
        return false;
    }
    data = strip_frames(image.data(), image.size());
    return true;
}

// The buffer is sized by framed_size, so build_frames always has room here.
std::vector<uint8_t> framed_image(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> framed(framed_size(data.size()));
    build_frames(data.data(), data.size(), framed.data(), framed.size());
    return framed;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // A failing fclose also fails the write, since buffered bytes may not have reached the file.
    return std::fclose(file) == 0 && written;
}

}  // namespace

bool load_image_file(const std::string& path, std::vector<uint8_t>& image) {
    if (!platform::read_whole_file(path, image) || image.size() > kMaxImageBytes) {
        log(kLogWarning, "Read bin file:%s fail.\n", path.c_str());
        return false;
    }
    return true;
}

bool save_image_file(const std::string& path, const std::vector<uint8_t>& image) {
    if (write_file(path, image)) return true;
    log(kLogWarning, "Error,write image file %s fail.\n", path.c_str());
    return false;
}

bool read_bt_image_info(const std::vector<uint8_t>& image, BtImageInfo& out) {
    // The framed position is tried first, and the first model matching at either position wins.
    // The size check keeps the flag byte at offset + 9 readable.
    for (const uint32_t offset : {kFramedInfoOffset, kPlainInfoOffset}) {
        if (image.size() < offset + kEnvFlagDistance + 1) continue;
        for (const ImageModel& model : kImageModels) {
            if (std::memcmp(&image[offset], model.name, kModelNameChars) != 0) continue;
            out.model.assign(model.name, kModelNameChars);
            out.framed = offset == kFramedInfoOffset;
            out.has_env_block = image[offset + kEnvFlagDistance] != 0;
            out.env_position = model.env_position;
            return true;
        }
    }
    return false;
}

bool patch_env_block(std::vector<uint8_t>& data, const BtImageInfo& info,
                     const BtPatchItems& items) {
    if (!env_block_present(data, info)) {
        log(kLogWarning, "Error,image file has no env cfg\n");
        return false;
    }
    EnvItems list(data, info.env_position + kEnvHeaderBytes, items_end(data, info));
    if (!list.scan()) {
        log(kLogWarning, "Error,image file env cfg is broken.\n");
        return false;
    }
    bool stored = true;
    if (items.name) {
        uint8_t name[kBtNameMax] = {};
        // Only the name's own bytes, at most kBtNameMax, are stored; "abc" becomes a 3-byte item.
        const std::size_t length = std::min(items.name->size(), kBtNameMax);
        std::memcpy(name, items.name->data(), length);
        stored = list.store(kEnvItemName, name, length);
    }
    if (stored && items.address) {
        uint8_t address[6];
        // Little-endian: 0x112233445566 is stored as 66 55 44 33 22 11.
        for (int i = 0; i < 6; ++i) address[i] = static_cast<uint8_t>(*items.address >> (8 * i));
        stored = list.store(kEnvItemAddress, address, sizeof address);
    }
    if (!stored) {
        log(kLogWarning, "Error,image file env cfg is full.\n");
        return false;
    }
    if (crc_closes_image(data.size(), info.env_position)) {
        // The CRC covers everything but the last 4 bytes and is stored least significant byte
        // first.
        const std::size_t covered = data.size() - 4;
        const uint32_t crc = crc32_jam(data.data(), covered);
        for (int i = 0; i < 4; ++i) data[covered + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    return true;
}

std::optional<std::vector<uint8_t>> env_item(const std::vector<uint8_t>& data,
                                             const BtImageInfo& info, uint16_t tag) {
    if (!env_block_present(data, info)) return std::nullopt;
    // EnvItems needs a writable vector, so it works on a copy and data stays untouched.
    std::vector<uint8_t> copy = data;
    EnvItems list(copy, info.env_position + kEnvHeaderBytes, items_end(copy, info));
    if (!list.scan()) return std::nullopt;
    const auto at = list.find(tag);
    if (!at) return std::nullopt;
    return list.value_at(*at);
}

bool modify_image_bt_addr_name(const std::string& path, const BtPatchItems& items) {
    log(kLogFileOnly, ">>>modify_image_bt_addr_name\n");
    std::vector<uint8_t> image;
    if (!load_image_file(path, image)) return false;
    BtImageInfo info;
    if (!read_bt_image_info(image, info)) {
        log(kLogWarning, "Error,image file has no env cfg\n");
        return false;
    }
    std::vector<uint8_t> data;
    if (!image_data(image, info.framed, data) || !patch_env_block(data, info, items)) return false;
    // Patching happens on the plain data; framed images get new frames, and so new CRC-16s, before
    // saving.
    return save_image_file(path, info.framed ? framed_image(data) : data);
}

}  // namespace qx

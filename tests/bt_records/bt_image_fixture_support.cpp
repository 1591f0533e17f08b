/*
 * Builds the synthetic images the Bluetooth tests patch and the file helpers around them.
 * env_image fills a buffer with the byte pattern i*7+3, writes the six-character model at 0x100
 * and the flag at 0x109, and lays an env cfg block at the layout's position. framed sizes its
 * output with framed_size and fills it with build_frames. ScratchDir names a temporary directory
 * after the process id and a per-process counter, and removes it with everything inside when the
 * object dies.
 */
#include "bt_records/bt_image_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "bt/bt_encrypt.h"
#include "support/test_data.h"

namespace qx::test {

std::vector<uint8_t> env_image(const EnvImageLayout& layout) {
    std::vector<uint8_t> data(layout.length);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    std::memcpy(&data[0x100], layout.model, 6);
    data[0x109] = layout.flag;
    const std::string header = layout.block_model.empty() ? layout.model : layout.block_model;
    // The block is laid only if 32 bytes fit from its position. With length 0x4004 and position
    // 0x4000, 0x4020 exceeds 0x4004, so the image has no block at all.
    if (layout.position + 32 <= data.size()) {
        uint8_t* block = &data[layout.position];
        // The block runs to 4096 bytes or to the image end, whichever comes first. Length
        // 0x4000+40 gives a 40-byte block.
        const std::size_t block_bytes = std::min<std::size_t>(4096, data.size() - layout.position);
        std::memset(block, 0xFF, block_bytes);
        std::memset(block, 0, 8);
        std::memcpy(block, header.data(), std::min<std::size_t>(header.size(), 6));
        // Each item is a little-endian tag, a little-endian length and then the data. Tag 0xCF10
        // holds 6 bytes and tag 0x1234 holds 3, 17 bytes in all. The 0xFF fill that follows them
        // is what the tests read as the end tag.
        const uint8_t items[] = {0x10, 0xCF, 6,    0, 'o', 'l', 'd', '-', 'n',
                                 'm',  0x34, 0x12, 3, 0,   7,   8,   9};
        std::memcpy(block + 8, items, sizeof items);
    }
    return data;
}

std::vector<uint8_t> framed(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(framed_size(data.size()));
    build_frames(data.data(), data.size(), out.data(), out.size());
    return out;
}

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    write_file(path.string(), bytes);
}

std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    return file_bytes(path.string());
}

ScratchDir::ScratchDir() {
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("qx_bt_records_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    std::filesystem::create_directories(dir_);
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace qx::test

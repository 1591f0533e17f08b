#pragma once
#include <cstdint>
#include <string>

namespace qx {

// One file of a run: an image to write (download) or a range to erase or dump.
struct FileEntry {
    uint8_t selected = 1;
    // Packed images may clear it; only entries that keep it get whole sectors erased and written.
    uint8_t keep = 1;
    // 1 when the image is written through the chip's second-stage loader.
    uint32_t stage = 0;
    std::string file_path;
    uint32_t file_startAddr = 0;
    uint32_t file_crc = 0;
    uint32_t file_length = 0;
    uint32_t image_word1 = 0;
    uint32_t image_word2 = 0;
    // An OTP image keeps its exact length and goes to OTP instead of flash.
    uint8_t otp_image = 0;
};

}  // namespace qx

#pragma once
// CRC-32 as the boot loader computes it for a flash range: reflected polynomial
// 0xEDB88320, initial value 0xFFFFFFFF, no final XOR (the JAMCRC variant).
#include <cstddef>
#include <cstdint>

namespace qx {

constexpr uint32_t kCrc32Init = 0xFFFFFFFFu;

// Pass the previous result as `crc` to continue a CRC over data given in pieces.
uint32_t crc32_jam(const uint8_t* data, std::size_t n, uint32_t crc = kCrc32Init);

}  // namespace qx

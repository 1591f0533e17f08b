/*
 * Derives a per-word XOR keystream from four coefficient words and each word's byte offset, and
 * wraps images in CRC-16 frames, checks them and strips them. The constructor splits the
 * coefficients into key fields once. keystream then combines three offset-derived terms (L, G, H)
 * with the third key word, and a control bit can switch each of them off. encrypt_word,
 * encrypt_blocks and encrypt_image_bytes all XOR data with that keystream, so running any of them
 * twice restores the input. framed_size, build_frames, frames_valid and strip_frames share
 * frame_crc16 and the 32 data bytes plus 2 CRC bytes layout, so build_frames output passes
 * frames_valid and strips back to the data, 0xFF-padded to whole frames.
 */
#include "bt/bt_encrypt.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qx {

namespace {

// Fills the unused data bytes of the last frame before its CRC is computed, so the CRC covers the
// padding too.
constexpr uint8_t kFramePadByte = 0xFF;

// Control-word bits.
constexpr uint32_t kDisableTermL = 1u << 0;
constexpr uint32_t kDisableTermG = 1u << 1;
constexpr uint32_t kDisableTermH = 1u << 2;
constexpr uint32_t kDisableKeyWord3 = 1u << 3;
// Bit 4 is a single bit folded into term G's input; each shift below starts a two-bit field (bits
// 5–6, 8–9 and 11–12) that keystream reads with & 3, and the top byte is the on/off switch.
constexpr int kExtraBitShift = 4;
constexpr int kMixModeShift = 5;
constexpr int kAddressShiftShift = 8;
constexpr int kRotationShift = 11;

// Only the low 16 bits of value are used, e.g. 0x12345678 gives 0x7856.
uint16_t swap16(uint32_t value) {
    return static_cast<uint16_t>(((value & 0xFF) << 8) | ((value >> 8) & 0xFF));
}

// Only called with 9; value is promoted to int, so the bits shifted past 16 are dropped by the
// cast.
uint16_t rotl16(uint16_t value, int count) {
    return static_cast<uint16_t>((value << count) | (value >> (16 - count)));
}

// The 16 address bits term L starts from.
uint32_t mixed_address(uint32_t address, uint32_t mode) {
    // Folds the address to 16 bits by XORing its halves, byte-swapping neither, the low, the high
    // or both. E.g. 0x00012345 in mode 0 gives 0x2345 ^ 0x0001 = 0x2344, and in mode 1 gives
    // 0x4523 ^ 0x0001 = 0x4522.
    const uint32_t low = address & 0xFFFF;
    const uint32_t high = address >> 16;
    switch (mode) {
        case 0:
            return (low ^ high) & 0xFFFF;
        case 1:
            return (swap16(low) ^ high) & 0xFFFF;
        case 2:
            return (low ^ swap16(high)) & 0xFFFF;
        default:
            return (swap16(low) ^ swap16(high)) & 0xFFFF;
    }
}

// Rotates by whole bytes: 0x12345678 becomes 0x78123456 for rotation 1, 0x56781234 for 2 and
// 0x34567812 for 3.
uint32_t rotated_address(uint32_t address, uint32_t rotation) {
    switch (rotation) {
        case 0:
            return address;
        case 1:
            return std::rotr(address, 8);
        case 2:
            return std::rotr(address, 16);
        default:
            return std::rotl(address, 8);
    }
}

// Works on 16 bits: the key half is XORed in, and the result is rotated left by 9 and XORed with a
// masked value built from bits 5–15 of x. It stays within 16 bits because keystream shifts it into
// the upper half.
uint32_t term_l(uint32_t c, uint16_t key_half_c) {
    const uint32_t x = (c ^ key_half_c) & 0xFFFF;
    const uint32_t mixed = ((((x >> 5) & 0xF) * 0x111) + ((x & 0xFFE0) << 7)) & 0x6371;
    return (rotl16(static_cast<uint16_t>(x), 9) ^ mixed) & 0xFFFF;
}

// n gathers bits 13, 9, 5 and 1 of d into bits 0–3. The result is cut to 16 bits and forms the
// lower half of the keystream.
uint32_t term_g(uint32_t d) {
    const uint32_t n = ((d >> 13) & 1) | ((d >> 8) & 2) | ((d >> 3) & 4) | ((d & 2) << 2);
    const uint32_t spread = ((n * 0x1111) + ((d & 0xFFFFFFF0u) << 12)) & 0x13659;
    return (spread ^ (((d >> 10) & 0x7F) + (d << 7))) & 0xFFFF;
}

// Full 32 bits: bits 2–5 of k are copied into every nibble, masked, and XORed with k rotated left
// by 17.
uint32_t term_h(uint32_t k) {
    return std::rotl(k, 17) ^ ((((k >> 2) & 0xF) * 0x11111111u) & 0xE519A4F1u);
}

// Little-endian, matching how encrypt_image_bytes writes the word back.
uint32_t load_le32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
           (uint32_t{bytes[3]} << 24);
}

}  // namespace

// coef2 is split bytewise: for 0xAABBCCDD, byte a is 0xDD, byte b is 0xCC and half c is 0xAABB.
qx_encrypt::qx_encrypt(uint32_t coef1, uint32_t coef2, uint32_t coef3, uint32_t coef4)
    : m_key_word0(coef1),
      m_key_byte_a(static_cast<uint8_t>(coef2)),
      m_key_byte_b(static_cast<uint8_t>(coef2 >> 8)),
      m_key_half_c(static_cast<uint16_t>(coef2 >> 16)),
      m_key_word3(coef3),
      m_control(coef4) {}

uint32_t qx_encrypt::keystream(uint32_t byte_offset) const {
    const uint32_t switch_byte = m_control >> 24;
    // With the switch byte at 0x00 or 0xFF the keystream is 0, so every encryption leaves the data
    // unchanged.
    if (switch_byte == 0x00 || switch_byte == 0xFF) return 0;
    const uint32_t a = byte_offset;

    const uint32_t c = mixed_address(a, (m_control >> kMixModeShift) & 3);
    const uint32_t extra_bit = (m_control >> kExtraBitShift) & 1;
    // d is the offset shifted right by 0–3 bits, XORed with key byte a in bits 0–7, the extra bit
    // in bit 8 and key byte b in bits 9–16. E.g. extra 1, b 0x01, a 0x02 gives 0x302.
    uint32_t d = a >> ((m_control >> kAddressShiftShift) & 3);
    d ^= ((extra_bit | (uint32_t{m_key_byte_b} << 1)) << 8) + m_key_byte_a;
    const uint32_t k = rotated_address(a, (m_control >> kRotationShift) & 3) ^ m_key_word0;

    const uint32_t l = (m_control & kDisableTermL) ? 0 : term_l(c, m_key_half_c);
    const uint32_t g = (m_control & kDisableTermG) ? 0 : term_g(d);
    const uint32_t h = (m_control & kDisableTermH) ? 0 : term_h(k);
    const uint32_t w3 = (m_control & kDisableKeyWord3) ? 0 : m_key_word3;
    // g never exceeds 0xFFFF, so the addition places l and g side by side without carries before h
    // and the key word are XORed in.
    return ((l << 16) + g) ^ h ^ w3;
}

uint32_t qx_encrypt::encrypt_word(uint32_t byte_offset, uint32_t word) const {
    return word ^ keystream(byte_offset);
}

void qx_encrypt::encrypt_blocks(const uint32_t* source, uint32_t* destination,
                                std::size_t blocks) const {
    // Offsets count from source[0], 4 per word. Each word is read before the same index is
    // written, which is why in-place use works.
    for (std::size_t i = 0; i < blocks * kBlockWords; ++i) {
        destination[i] = encrypt_word(static_cast<uint32_t>(i * 4), source[i]);
    }
}

void encrypt_image_bytes(const qx_encrypt& key, uint8_t* data, std::size_t length) {
    // Only whole 32-byte blocks are encrypted: length 70 gives 2 blocks, 16 words, 64 bytes, and
    // the last 6 bytes stay plain.
    const std::size_t words = length / kFrameDataBytes * kBlockWords;
    for (std::size_t i = 0; i < words; ++i) {
        uint8_t* bytes = data + i * 4;
        const uint32_t word = key.encrypt_word(static_cast<uint32_t>(i * 4), load_le32(bytes));
        for (int b = 0; b < 4; ++b) bytes[b] = static_cast<uint8_t>(word >> (8 * b));
    }
}

// MSB-first: each byte enters the high byte, and each shifted-out top bit XORs in the polynomial.
// Empty input gives 0.
uint16_t frame_crc16(const uint8_t* data, std::size_t length) {
    uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x8005)
                                 : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

std::vector<uint8_t> strip_frames(const uint8_t* framed, std::size_t length) {
    // The CRC bytes are dropped unchecked. 70 bytes give 2 frames and 64 data bytes, and the 2
    // trailing bytes are ignored.
    const std::size_t frames = length / kFrameBytes;
    std::vector<uint8_t> data(frames * kFrameDataBytes);
    for (std::size_t f = 0; f < frames; ++f) {
        std::memcpy(data.data() + f * kFrameDataBytes, framed + f * kFrameBytes, kFrameDataBytes);
    }
    return data;
}

bool frames_valid(const uint8_t* framed, std::size_t length) {
    // An empty buffer is refused. Each stored CRC is read high byte first, as build_frames writes
    // it.
    if (length == 0 || length % kFrameBytes != 0) return false;
    for (std::size_t offset = 0; offset < length; offset += kFrameBytes) {
        const uint16_t crc = frame_crc16(framed + offset, kFrameDataBytes);
        const uint16_t stored = static_cast<uint16_t>((framed[offset + kFrameDataBytes] << 8) |
                                                      framed[offset + kFrameDataBytes + 1]);
        if (crc != stored) return false;
    }
    return true;
}

std::size_t framed_size(std::size_t length) {
    // Rounds up to whole frames: 0 gives 0, 32 gives 34 and 33 gives 68.
    return (length + kFrameDataBytes - 1) / kFrameDataBytes * kFrameBytes;
}

std::size_t build_frames(const uint8_t* data, std::size_t length, uint8_t* destination,
                         std::size_t capacity) {
    const std::size_t needed = framed_size(length);
    // 0 is also the result for empty input, since nothing is written then.
    if (capacity < needed) return 0;
    for (std::size_t in = 0, out = 0; in < length; in += kFrameDataBytes, out += kFrameBytes) {
        uint8_t* frame = destination + out;
        // Only the last frame can be short: for 40 bytes the second frame takes 8 data bytes and
        // 24 pad bytes.
        const std::size_t part = std::min(kFrameDataBytes, length - in);
        std::memcpy(frame, data + in, part);
        std::memset(frame + part, kFramePadByte, kFrameDataBytes - part);
        const uint16_t crc = frame_crc16(frame, kFrameDataBytes);
        frame[kFrameDataBytes] = static_cast<uint8_t>(crc >> 8);
        frame[kFrameDataBytes + 1] = static_cast<uint8_t>(crc);
    }
    return needed;
}

}  // namespace qx

#pragma once
// Flash encryption of the Bluetooth chips: every 32-bit image word is XORed with a
// keystream that depends on its byte offset and on four coefficient words (the same
// words are burnt into the chip's eFuse). Images travel in CRC-16 frames: 32 data
// bytes followed by their CRC-16, most significant byte first.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx {

constexpr std::size_t kFrameDataBytes = 32;
constexpr std::size_t kFrameBytes = 34;
constexpr std::size_t kBlockWords = kFrameDataBytes / 4;

// The keystream of one coefficient set.
class qx_encrypt {
public:
    qx_encrypt(uint32_t coef1, uint32_t coef2, uint32_t coef3, uint32_t coef4);
    virtual ~qx_encrypt() = default;

    // The keystream word for the word at `byte_offset`.
    uint32_t keystream(uint32_t byte_offset) const;
    // The word at `byte_offset` XORed with its keystream; applying it twice restores the word.
    uint32_t encrypt_word(uint32_t byte_offset, uint32_t word) const;
    // Block b, word w sits at byte offset (8b + w) * 4. `source` and `destination` may be equal.
    void encrypt_blocks(const uint32_t* source, uint32_t* destination, std::size_t blocks) const;

private:
    uint32_t m_key_word0;
    uint8_t m_key_byte_a;
    uint8_t m_key_byte_b;
    uint16_t m_key_half_c;
    uint32_t m_key_word3;
    uint32_t m_control;
};

// Encrypts the whole 32-byte blocks of `data` in place, the words least significant byte
// first, byte offsets counted from the start of `data`; a shorter tail stays plain.
void encrypt_image_bytes(const qx_encrypt& key, uint8_t* data, std::size_t length);

// CRC-16 of one frame: polynomial 0x8005, initial value 0, no reflection, no final XOR.
uint16_t frame_crc16(const uint8_t* data, std::size_t length);

// The data bytes of the whole frames in `framed` (a trailing partial frame is dropped).
std::vector<uint8_t> strip_frames(const uint8_t* framed, std::size_t length);

// True when `framed` is a whole number of frames, each carrying the CRC-16 of its data.
bool frames_valid(const uint8_t* framed, std::size_t length);

// Frame bytes for `length` data bytes: ceil(length / 32) * 34.
std::size_t framed_size(std::size_t length);

// Writes the frames of `data` (the last one padded with 0xFF) into `destination`: the
// bytes written, or 0 when `capacity` is below framed_size(length).
std::size_t build_frames(const uint8_t* data, std::size_t length, uint8_t* destination,
                         std::size_t capacity);

}  // namespace qx

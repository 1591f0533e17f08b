// Keystream, image encryption and CRC-16 framing of the Bluetooth images.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "bt/bt_encrypt.h"

namespace qx {
namespace {

constexpr uint32_t kCoef1 = 0x12345678;
constexpr uint32_t kCoef2 = 0x9ABCDEF0;
constexpr uint32_t kCoef3 = 0x0F1E2D3C;

// One keystream check: a control word, the byte address fed to the keystream and the word it must
// yield.
struct KeystreamCase {
    uint32_t control;
    uint32_t address;
    uint32_t expected;
};

// Worked out apart from this code, one control field at a time, so that each term and
// each address mode shows in the result.
const KeystreamCase kKeystreamCases[] = {
    {0x01000000, 0x0, 0x7f82c18a},      {0x01000000, 0x1234, 0xf7c6791f},
    {0x01000000, 0xabcde4, 0xd8e9b67f}, {0x01000010, 0x1234, 0xf7c6f91f},    // extra bit
    {0x01000020, 0x1234, 0xba9b791f},   {0x01000040, 0xabcde4, 0xceefb67f},  // mix modes 1, 2
    {0x01000060, 0xabcde4, 0x9dacb67f}, {0x01000100, 0x1234, 0xf7c6c851},    // mix 3, shift 1
    {0x01000300, 0xabcde4, 0xd8e98a43}, {0x01000800, 0x1234, 0x5293918e},    // shift 3, rot 1
    {0x01001000, 0xabcde4, 0x63670cd1}, {0x01001800, 0x1234, 0x7eb7fdea},    // rot 2, rot 3
    {0x0100000E, 0x0, 0x38640000},      {0x0100000E, 0xabcde4, 0x85de0000},  // term L alone
    {0x0100000D, 0x1234, 0x507a},       {0x0100000B, 0x1234, 0xa9890459},    // G alone, H alone
    {0x5A001B75, 0xabcde4, 0x0f1e0b0d},
};

TEST(QxEncrypt, KeystreamFollowsEveryControlField) {
    for (const KeystreamCase& c : kKeystreamCases) {
        const qx_encrypt key(kCoef1, kCoef2, kCoef3, c.control);
        EXPECT_EQ(key.keystream(c.address), c.expected)
            << std::hex << "control " << c.control << " address " << c.address;
        // encrypt_word is the data XORed with the keystream for that address.
        EXPECT_EQ(key.encrypt_word(c.address, 0xA5A5A5A5), 0xA5A5A5A5 ^ c.expected);
    }
}

TEST(QxEncrypt, ControlWordsThatLeaveWordsUnchangedOrApplyOnlyKeyWord3) {
    // These four control words leave every word of the first 1 KiB unchanged.
    for (const uint32_t control : {0x00000000u, 0xFF000000u, 0x00001B7Fu, 0x0100000Fu}) {
        const qx_encrypt key(kCoef1, kCoef2, kCoef3, control);
        for (uint32_t address = 0; address < 0x400; address += 4) {
            EXPECT_EQ(key.encrypt_word(address, 0xDEADBEEF), 0xDEADBEEFu) << std::hex << control;
        }
    }
    // 0x01000007 gives the same keystream, kCoef3, at every address.
    const qx_encrypt key3(kCoef1, kCoef2, kCoef3, 0x01000007);
    for (uint32_t address = 0; address < 0x400; address += 4) {
        EXPECT_EQ(key3.encrypt_word(address, 0xDEADBEEF), 0xDEADBEEF ^ kCoef3);
    }
}

TEST(QxEncrypt, BlocksUseTheirByteOffsetAndTwiceRestoresThePlainWords) {
    const qx_encrypt key(kCoef1, kCoef2, kCoef3, 0x5A001B75);
    // Three blocks of kBlockWords words each, filled with counting values.
    std::vector<uint32_t> plain(3 * kBlockWords);
    std::iota(plain.begin(), plain.end(), 0x01020304u);
    std::vector<uint32_t> once(plain.size());
    key.encrypt_blocks(plain.data(), once.data(), 3);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // Word i is keyed by byte offset i * 4, counting on across block boundaries rather than
        // restarting at each block.
        EXPECT_EQ(once[i], plain[i] ^ key.keystream(static_cast<uint32_t>(i * 4)));
    }
    std::vector<uint32_t> twice(plain.size());
    key.encrypt_blocks(once.data(), twice.data(), 3);
    EXPECT_EQ(twice, plain);
}

TEST(QxEncrypt, ImageBytesAreLittleEndianWordsAndAShortTailStaysPlain) {
    const qx_encrypt key(kCoef1, kCoef2, kCoef3, 0x01000007);  // XOR with key word 3 only
    // 70 bytes are 64 plus a 6-byte tail.
    std::vector<uint8_t> image(70, 0x00);
    encrypt_image_bytes(key, image.data(), image.size());
    for (std::size_t i = 0; i < 64; i += 4) {
        // 0x3C, the low byte of kCoef3, comes first and 0x0F last, so words are taken
        // little-endian.
        EXPECT_EQ(image[i], 0x3C);
        EXPECT_EQ(image[i + 3], 0x0F);
    }
    // Bytes from 64 on stay zero though 64 to 67 is a whole word, so only the leading 64 bytes are
    // encrypted here.
    EXPECT_EQ(image[64], 0x00);
    EXPECT_EQ(image[69], 0x00);
    encrypt_image_bytes(key, image.data(), image.size());
    EXPECT_EQ(image, std::vector<uint8_t>(70, 0x00));
}

TEST(FrameCrc16, KnownValues) {
    const uint8_t zeros[32] = {};
    // Thirty-two zero bytes give zero, as they do with a zero initial value.
    EXPECT_EQ(frame_crc16(zeros, sizeof zeros), 0x0000);
    EXPECT_EQ(frame_crc16(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xFEE8);
}

TEST(Frames, BuildPadsTheLastFrameAndStripRestoresTheData) {
    // Lengths below, at and just above multiples of the 32-byte frame payload.
    for (const std::size_t length :
         {std::size_t{1}, std::size_t{32}, std::size_t{33}, std::size_t{95}, std::size_t{96}}) {
        std::vector<uint8_t> data(length);
        std::iota(data.begin(), data.end(), uint8_t{7});
        std::vector<uint8_t> framed(framed_size(length));
        // Each 32 data bytes, or part of them, become a 34-byte frame: 33 bytes need two frames,
        // 68 bytes.
        ASSERT_EQ(framed.size(), (length + 31) / 32 * 34);
        ASSERT_EQ(build_frames(data.data(), length, framed.data(), framed.size()), framed.size());
        EXPECT_TRUE(frames_valid(framed.data(), framed.size()));
        const std::vector<uint8_t> stripped = strip_frames(framed.data(), framed.size());
        // Stripping returns whole frames of data, so 33 bytes come back as 64 with 0xFF after the
        // data.
        ASSERT_EQ(stripped.size(), (length + 31) / 32 * 32);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), stripped.begin()));
        EXPECT_TRUE(std::all_of(stripped.begin() + static_cast<long>(length), stripped.end(),
                                [](uint8_t b) { return b == 0xFF; }));
        // CRC most significant byte first after each 32 data bytes.
        const uint16_t crc = frame_crc16(framed.data(), 32);
        EXPECT_EQ(framed[32], crc >> 8);
        EXPECT_EQ(framed[33], crc & 0xFF);
    }
}

TEST(Frames, StripKeepsOnlyWholeFramesAndBuildRefusesASmallDestination) {
    std::vector<uint8_t> framed(34 * 2 + 20, 0x11);
    // Two whole frames give 64 bytes; the 20-byte tail is dropped.
    EXPECT_EQ(strip_frames(framed.data(), framed.size()).size(), 64u);
    EXPECT_FALSE(frames_valid(framed.data(), framed.size()));

    const std::vector<uint8_t> data(40, 0x22);
    // 40 bytes need two frames, 68 bytes; 67 is one short, so nothing is built or written.
    std::vector<uint8_t> destination(67, 0xEE);
    EXPECT_EQ(build_frames(data.data(), data.size(), destination.data(), destination.size()), 0u);
    EXPECT_EQ(destination, std::vector<uint8_t>(67, 0xEE));
}

TEST(Frames, ACorruptedFrameIsDetected) {
    std::vector<uint8_t> data(64, 0x5A);
    std::vector<uint8_t> framed(framed_size(data.size()));
    build_frames(data.data(), data.size(), framed.data(), framed.size());
    // Byte 40 is in the data of the second frame (bytes 34 to 67), so that frame's CRC no longer
    // matches.
    framed[40] ^= 0x01;
    EXPECT_FALSE(frames_valid(framed.data(), framed.size()));
}

}  // namespace
}  // namespace qx

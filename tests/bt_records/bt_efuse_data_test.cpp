// The eFuse data file ("efuse_cfg", "not_encript", "pad") and the image encryption.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "bt/bt_encrypt.h"
#include "bt/bt_image_patch.h"
#include "bt_records/bt_image_fixture.h"
#include "support/log_capture.h"

namespace qx {
namespace {

// Uses CRLF lines, coefficient words with and without 0x, all three section forms (hex
// start-length, decimal start~end, a mixed one) and one pad with a byte value.
constexpr const char* kEfuseFile =
    "[efuse_cfg]\r\ncoef1=12345678\r\ncoef2=0x9ABCDEF0\r\ncoef3=0F1E2D3C\r\ncoef4=01000007\r\n"
    "UID=0\r\n[not_encript]\r\nnum_of_sections=3\r\n1=0x20-0x20\r\n2=96~128\r\n"
    "3=0x100000-16\r\n[pad]\r\nnum_of_sections=1\r\n1=0x40-0x10:0xAA\r\n";

TEST(BtEfuseData, CoefficientsSectionsAndPadsAreRead) {
    BtEfuseData data;
    ASSERT_TRUE(parse_bt_efuse_data(kEfuseFile, data));
    // Coefficients read as hexadecimal even without a prefix: "12345678" gives 0x12345678.
    EXPECT_EQ(data.coef, (std::array<uint32_t, 4>{0x12345678, 0x9ABCDEF0, 0x0F1E2D3C, 0x01000007}));
    ASSERT_EQ(data.plain_sections.size(), 3u);
    EXPECT_EQ(data.plain_sections[0].start, 0x20u);
    EXPECT_EQ(data.plain_sections[0].length, 0x20u);
    EXPECT_EQ(data.plain_sections[1].start, 96u);
    // start~end becomes a length: 128 - 96 = 32.
    EXPECT_EQ(data.plain_sections[1].length, 32u);
    EXPECT_EQ(data.plain_sections[2].start, 0x100000u);
    ASSERT_EQ(data.pads.size(), 1u);
    EXPECT_EQ(data.pads[0].start, 0x40u);
    EXPECT_EQ(data.pads[0].length, 0x10u);
    EXPECT_EQ(data.pads[0].value, 0xAA);
}

TEST(BtEfuseData, SectionCountsAreCapped) {
    std::string text = "[not_encript]\nnum_of_sections=12\n";
    for (int i = 1; i <= 12; ++i) text += std::to_string(i) + "=" + std::to_string(i * 64) + "-4\n";
    text += "[pad]\nnum_of_sections=7\n";
    for (int i = 1; i <= 7; ++i) text += std::to_string(i) + "=0-1:" + std::to_string(i) + "\n";
    BtEfuseData data;
    ASSERT_TRUE(parse_bt_efuse_data(text, data));
    // Of twelve listed sections only ten are kept, and of seven pads only five.
    EXPECT_EQ(data.plain_sections.size(), 10u);
    EXPECT_EQ(data.pads.size(), 5u);
    // The coefficient keys are absent from this text, and each reads as zero.
    EXPECT_EQ(data.coef, (std::array<uint32_t, 4>{}));  // missing keys read "0"

    // data is reused from the parse above, so these empty results show each parse replaces the old
    // sections and pads; a zero or negative count reads no entries.
    for (const char* none : {"[not_encript]\nnum_of_sections=0\n1=0-4\n",
                             "[not_encript]\nnum_of_sections=-2\n1=0-4\n", "[pad]\n"}) {
        ASSERT_TRUE(parse_bt_efuse_data(none, data)) << none;
        EXPECT_TRUE(data.plain_sections.empty());
        EXPECT_TRUE(data.pads.empty());
    }
}

TEST(BtEfuseData, MalformedEntriesAreRefused) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Among the refusals: nine hex digits overflow a word, a listed but missing entry reads as
    // "0", an end before its start, a start-length past 32 bits, a pad without a value, a value
    // over one byte, and a pad reaching past 0x1000000.
    const Case cases[] = {
        {"[efuse_cfg]\ncoef1=xyz\n",
         "Error,[efuse_cfg] coef1 \"xyz\" is not a 32-bit hexadecimal word.\n"},
        {"[efuse_cfg]\ncoef4=123456789\n",
         "Error,[efuse_cfg] coef4 \"123456789\" is not a 32-bit hexadecimal word.\n"},
        {"[not_encript]\nnum_of_sections=many\n",
         "Error,[not_encript] num_of_sections \"many\" is not a number.\n"},
        {"[not_encript]\nnum_of_sections=1\n1=100\n",
         "Error,[not_encript] entry 1 \"100\" is not start-length or start~end.\n"},
        {"[not_encript]\nnum_of_sections=2\n1=0-4\n",
         "Error,[not_encript] entry 2 \"0\" is not start-length or start~end.\n"},
        {"[not_encript]\nnum_of_sections=1\n1=200~100\n",
         "Error,[not_encript] entry 1 \"200~100\" is not start-length or start~end.\n"},
        {"[not_encript]\nnum_of_sections=1\n1=0x10-abc\n",
         "Error,[not_encript] entry 1 \"0x10-abc\" is not start-length or start~end.\n"},
        {"[not_encript]\nnum_of_sections=1\n1=0xFFFFFFFF-2\n",
         "Error,[not_encript] entry 1 \"0xFFFFFFFF-2\" is not start-length or start~end.\n"},
        {"[pad]\nnum_of_sections=1\n1=0x0-0x10\n",
         "Error,[pad] entry 1 \"0x0-0x10\" is not start-length:value inside 16 MiB.\n"},
        {"[pad]\nnum_of_sections=1\n1=0-16:0x100\n",
         "Error,[pad] entry 1 \"0-16:0x100\" is not start-length:value inside 16 MiB.\n"},
        {"[pad]\nnum_of_sections=1\n1=0xFFFFF0-0x20:1\n",
         "Error,[pad] entry 1 \"0xFFFFF0-0x20:1\" is not start-length:value inside 16 MiB.\n"},
    };
    for (const Case& c : cases) {
        test::LogCapture capture;
        BtEfuseData data;
        EXPECT_FALSE(parse_bt_efuse_data(c.text, data)) << c.text;
        // The captured log is printed with the case so a wrong message is easy to see.
        EXPECT_EQ(capture.count(c.message), 1) << c.text << "\n" << capture.text();
    }
}

// Reads a little-endian 32-bit word, the byte order the image words use.
uint32_t word_at(const std::vector<uint8_t>& data, std::size_t offset) {
    return uint32_t{data[offset]} | uint32_t{data[offset + 1]} << 8 |
           uint32_t{data[offset + 2]} << 16 | uint32_t{data[offset + 3]} << 24;
}

TEST(EncryptFramedImage, PlainSectionsStayPlainAndPadsAreEncrypted) {
    BtEfuseData efuse;
    ASSERT_TRUE(parse_bt_efuse_data(kEfuseFile, efuse));  // key word 3 only
    std::vector<uint8_t> plain(0xA0);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
    // framed wraps the bytes in CRC-16 frames; after encryption the frames must still check, so
    // the CRCs are rebuilt.
    std::vector<uint8_t> image = test::framed(plain);
    ASSERT_TRUE(encrypt_framed_image(image, efuse));
    ASSERT_TRUE(frames_valid(image.data(), image.size()));
    const std::vector<uint8_t> data = strip_frames(image.data(), image.size());
    ASSERT_EQ(data.size(), plain.size());
    for (std::size_t offset = 0; offset < data.size(); offset += 4) {
        // 0x20 to 0x40 and decimal 96 to 128 (0x60 to 0x80) are the not_encript sections.
        const bool plain_section =
            (offset >= 0x20 && offset < 0x40) || (offset >= 96 && offset < 128);
        // The pad 0x40-0x10 replaces those bytes with 0xAA before they are encrypted like the
        // rest.
        const bool padded = offset >= 0x40 && offset < 0x50;
        const uint32_t source = padded ? 0xAAAAAAAA : word_at(plain, offset);
        EXPECT_EQ(word_at(data, offset), plain_section ? source : source ^ 0x0F1E2D3C)
            << std::hex << offset;
    }
}

TEST(EncryptFramedImage, TwiceRestoresTheImageAndAPadMayExtendIt) {
    BtEfuseData efuse;
    // With this control word the keystream varies, unlike the key-word-3-only setting.
    efuse.coef = {0x12345678, 0x9ABCDEF0, 0x0F1E2D3C, 0x5A001B75};
    std::vector<uint8_t> plain(0x400);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13);
    const std::vector<uint8_t> original = test::framed(plain);
    std::vector<uint8_t> image = original;
    ASSERT_TRUE(encrypt_framed_image(image, efuse));
    EXPECT_NE(image, original);
    // Encryption is an XOR with a keystream, so applying it twice gives back the framed original,
    // CRCs included.
    ASSERT_TRUE(encrypt_framed_image(image, efuse));
    EXPECT_EQ(image, original);

    efuse.coef[3] = 0;  // encryption off: only the pad shows
    // 0x3F0 + 0x20 = 0x410 runs past the 0x400 data bytes, so the image grows; frames round 0x410
    // up to 0x420, and the rest is 0xFF.
    efuse.pads = {{.start = 0x3F0, .length = 0x20, .value = 0x5C}};
    image = original;
    ASSERT_TRUE(encrypt_framed_image(image, efuse));
    const std::vector<uint8_t> data = strip_frames(image.data(), image.size());
    ASSERT_EQ(data.size(), 0x420u);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 0x3F0, data.begin()));
    EXPECT_TRUE(std::all_of(data.begin() + 0x3F0, data.begin() + 0x410,
                            [](uint8_t b) { return b == 0x5C; }));
    EXPECT_TRUE(std::all_of(data.begin() + 0x410, data.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(EncryptFramedImage, AnImageWithoutFramesIsRefused) {
    test::LogCapture capture;
    std::vector<uint8_t> image(0x220, 0x11);  // (all zeros would be valid frames)
    const std::vector<uint8_t> before = image;
    // 0x220 is exactly 16 frames of 34 bytes, so the length alone fits and the refusal rests on
    // the frame contents.
    EXPECT_FALSE(encrypt_framed_image(image, BtEfuseData{}));
    // A refused image is left as it was.
    EXPECT_EQ(image, before);
    EXPECT_EQ(capture.count("Error,image file is not in CRC-16 frames.\n"), 1);
}

TEST(AddEfuseData, EncryptsTheFileOrReportsAnUnreadableEfuseFile) {
    test::ScratchDir dir;
    std::vector<uint8_t> plain(0x80, 0x00);
    test::write_bytes(dir / "app.bin", test::framed(plain));
    test::write_bytes(dir / "efuse.ini",
                      std::vector<uint8_t>(kEfuseFile, kEfuseFile + std::strlen(kEfuseFile)));
    // Encrypts app.bin in place, using the efuse settings written above.
    ASSERT_TRUE(add_efuse_data_2_image((dir / "app.bin").string(), (dir / "efuse.ini").string()));
    const std::vector<uint8_t> file = test::read_bytes(dir / "app.bin");
    const std::vector<uint8_t> data = strip_frames(file.data(), file.size());
    // Zero data under key word 3 alone yields the word itself.
    EXPECT_EQ(word_at(data, 0), 0x0F1E2D3Cu);
    EXPECT_EQ(word_at(data, 0x20), 0u);  // not_encript 0x20-0x20

    test::LogCapture capture;
    EXPECT_FALSE(add_efuse_data_2_image((dir / "app.bin").string(), (dir / "none.ini").string()));
    EXPECT_EQ(capture.count("Read efuse config fail.\n"), 1);
    // When the efuse file cannot be read, the image file is not rewritten.
    EXPECT_EQ(test::read_bytes(dir / "app.bin"), file);
}

}  // namespace
}  // namespace qx

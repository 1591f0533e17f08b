// The Bluetooth name and address patched into the env cfg block, and the image CRC.
#include <gtest/gtest.h>

#include <cstring>

#include "boot/crc32.h"
#include "bt/bt_encrypt.h"
#include "bt/bt_image_patch.h"
#include "bt_records/bt_image_fixture.h"
#include "support/log_capture.h"

namespace qx {
namespace {

using test::env_image;
using test::EnvImageLayout;

// Copies the characters without a terminator, matching the raw item bytes that env_item returns.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(BtImageInfo, ModelPlacesTheBlockAndTheNamePositionTellsTheFraming) {
    struct Case {
        const char* model;
        bool framed;
        uint8_t flag;
        uint32_t position;
    };
    // Every image is built with its block at 0x6000, yet the expected env_position is 0x5000 or
    // 0x4000 by model. read_bt_image_info is thus expected to take the position from the model,
    // not from the data, and has_env_block from the flag byte.
    const Case cases[] = {
        {"QX2140", false, 1, 0x5000},
        {"QX2160", true, 1, 0x4000},
        {"QX2180", false, 0, 0x4000},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data =
            env_image({.model = c.model, .position = 0x6000, .length = 0x7000, .flag = c.flag});
        BtImageInfo info;
        ASSERT_TRUE(read_bt_image_info(c.framed ? test::framed(data) : data, info)) << c.model;
        EXPECT_EQ(info.model, c.model);
        EXPECT_EQ(info.framed, c.framed);
        EXPECT_EQ(info.has_env_block, c.flag != 0);
        EXPECT_EQ(info.env_position, c.position);
    }
    // QX2170 is not one of the known models, so it is refused. The 0x100-byte buffer fails as
    // well.
    std::vector<uint8_t> unknown = env_image({.model = "QX2170"});
    BtImageInfo info;
    EXPECT_FALSE(read_bt_image_info(unknown, info));
    EXPECT_FALSE(read_bt_image_info(std::vector<uint8_t>(0x100, 0), info));
}

TEST(EnvBlock, NameAndAddressItemsAreStoredAndOtherItemsKept) {
    std::vector<uint8_t> data = env_image({});
    const std::vector<uint8_t> before = data;
    BtImageInfo info;
    ASSERT_TRUE(read_bt_image_info(data, info));
    // The 48-bit address is expected back least significant byte first: 0xC0FFEE123456 becomes 56
    // 34 12 EE FF C0.
    ASSERT_TRUE(patch_env_block(data, info, {.name = "QxSpeaker-01", .address = 0xC0FFEE123456}));
    EXPECT_EQ(env_item(data, info, kEnvItemName), bytes_of("QxSpeaker-01"));
    EXPECT_EQ(env_item(data, info, kEnvItemAddress),
              (std::vector<uint8_t>{0x56, 0x34, 0x12, 0xEE, 0xFF, 0xC0}));
    EXPECT_EQ(env_item(data, info, 0x1234), (std::vector<uint8_t>{7, 8, 9}));
    // The block's items: the kept item first, then the two new ones and the end tag.
    const uint8_t* items = &data[0x4000 + 8];
    // The patch drops the old name item and moves the 0x1234 item to the front. That item is 4
    // header bytes plus 3 data bytes, so the new name item begins at offset 7 with tag bytes 10 CF
    // and length 12.
    EXPECT_EQ(items[0], 0x34);
    EXPECT_EQ(items[1], 0x12);
    EXPECT_EQ(items[7], 0x10);
    EXPECT_EQ(items[8], 0xCF);
    EXPECT_EQ(items[9], 12);
    // 7 bytes for the kept item, 4+12 for the name and 4+6 for the address put the end tag at
    // offset 33.
    EXPECT_EQ(items[7 + 4 + 12 + 4 + 6], 0xFF);
    // Nothing outside the block changes (no CRC rule at this length).
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 0x4000, data.begin()));
    EXPECT_TRUE(std::equal(before.begin() + 0x5000, before.end(), data.begin() + 0x5000));

    // A name of the same length is replaced in place.
    ASSERT_TRUE(patch_env_block(data, info, {.name = "QxSpeaker-02"}));
    // Offset 22 is the last character of the 12-byte name, so the new name sits at the same place
    // as the old one.
    EXPECT_EQ(items[7 + 4 + 11], '2');
    EXPECT_EQ(env_item(data, info, kEnvItemName), bytes_of("QxSpeaker-02"));
}

TEST(EnvBlock, ImageCrcIsRenewedOnlyWhenItClosesTheImage) {
    struct Case {
        std::size_t length;
        bool renewed;
    };
    // Each case only states what the test expects. At lengths 0x4000+4092 and 0x4000+4100 the
    // final word must be renewed. At 0x4000+4096 and 0x6000 the last four bytes must stay as
    // built.
    const Case cases[] = {
        {0x4000 + 4092, true}, {0x4000 + 4100, true}, {0x4000 + 4096, false}, {0x6000, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> data = env_image({.length = c.length});
        const std::vector<uint8_t> before = data;
        BtImageInfo info;
        ASSERT_TRUE(read_bt_image_info(data, info));
        ASSERT_TRUE(patch_env_block(data, info, {.address = 0x112233445566}));
        // For length 0x4FFC the CRC covers bytes 0 to 0x4FF7, and the stored word is read from
        // 0x4FF8.
        const std::size_t covered = data.size() - 4;
        const uint32_t crc = crc32_jam(data.data(), covered);
        // The stored CRC is read little-endian from the last four bytes.
        const uint32_t stored = uint32_t{data[covered]} | uint32_t{data[covered + 1]} << 8 |
                                uint32_t{data[covered + 2]} << 16 |
                                uint32_t{data[covered + 3]} << 24;
        if (c.renewed) {
            EXPECT_EQ(stored, crc) << std::hex << c.length;
        } else {
            EXPECT_TRUE(std::equal(before.end() - 4, before.end(), data.end() - 4)) << c.length;
        }
    }
}

TEST(EnvBlock, ImagesWithoutAUsableBlockAreRefused) {
    struct Case {
        const char* what;
        EnvImageLayout layout;
        BtPatchItems items;
        const char* message;
    };
    // In every case read_bt_image_info succeeds, so the refusal comes from patch_env_block. "Block
    // full" uses a 40-byte block: 32 bytes remain after the 8-byte header, but a 32-byte name item
    // needs 36 bytes. "Block beyond file" has no block, because the fixture lays none at length
    // 0x4004.
    const std::vector<Case> cases = {
        {"other model in block",
         {.block_model = "QX2180"},
         {.name = "n"},
         "Error,image file has no env cfg\n"},
        {"flag clear", {.flag = 0}, {.name = "n"}, "Error,image file has no env cfg\n"},
        {"block beyond file",
         {.length = 0x4004},
         {.name = "n"},
         "Error,image file has no env cfg\n"},
        {"block full",
         {.length = 0x4000 + 40},
         {.name = std::string(32, 'x')},
         "Error,image file env cfg is full.\n"},
    };
    for (const Case& c : cases) {
        test::LogCapture capture;
        std::vector<uint8_t> data = env_image(c.layout);
        const std::vector<uint8_t> before = data;
        BtImageInfo info;
        ASSERT_TRUE(read_bt_image_info(data, info)) << c.what;
        EXPECT_FALSE(patch_env_block(data, info, c.items)) << c.what;
        EXPECT_EQ(capture.count(c.message), 1) << c.what << "\n" << capture.text();
    }
    // An item that claims more bytes than the block holds.
    std::vector<uint8_t> broken = env_image({});
    // Sets the first item's little-endian length field to 0x7FFF, far past the 4096-byte block.
    broken[0x4000 + 8 + 2] = 0xFF;
    broken[0x4000 + 8 + 3] = 0x7F;
    BtImageInfo info;
    ASSERT_TRUE(read_bt_image_info(broken, info));
    test::LogCapture capture;
    EXPECT_FALSE(patch_env_block(broken, info, {.name = "n"}));
    EXPECT_EQ(capture.count("Error,image file env cfg is broken.\n"), 1);
}

TEST(ModifyImage, AFramedImageIsPatchedThroughItsFrames) {
    test::ScratchDir dir;
    const std::vector<uint8_t> data =
        env_image({.model = "QX2140", .position = 0x5000, .length = 0x5000 + 4092 + 4});
    test::write_bytes(dir / "app.bin", test::framed(data));
    ASSERT_TRUE(modify_image_bt_addr_name((dir / "app.bin").string(), {.name = "framed"}));
    const std::vector<uint8_t> file = test::read_bytes(dir / "app.bin");
    // Patching in place keeps the framed file the same size and its frames valid.
    ASSERT_EQ(file.size(), framed_size(data.size()));
    EXPECT_TRUE(frames_valid(file.data(), file.size()));
    const std::vector<uint8_t> patched = strip_frames(file.data(), file.size());
    BtImageInfo info;
    // Info is read from the framed file, while env_item is given the stripped data. The reported
    // position is therefore an offset into the unframed bytes.
    ASSERT_TRUE(read_bt_image_info(file, info));
    EXPECT_EQ(env_item(patched, info, kEnvItemName), bytes_of("framed"));
}

TEST(ModifyImage, BrokenFramesOrMissingInformationAreRefused) {
    test::ScratchDir dir;
    std::vector<uint8_t> file = test::framed(env_image({}));
    // Flipping one bit inside the framed data is expected to fail the frame check. The file must
    // then be left exactly as written.
    file[0x200] ^= 0x40;
    test::write_bytes(dir / "broken.bin", file);
    // 0x8000 bytes of 0x11 carry no known model and no frames.
    test::write_bytes(dir / "plain.bin", std::vector<uint8_t>(0x8000, 0x11));
    test::LogCapture capture;
    EXPECT_FALSE(modify_image_bt_addr_name((dir / "broken.bin").string(), {.name = "n"}));
    EXPECT_EQ(capture.count("Error,image file is not in CRC-16 frames.\n"), 1);
    EXPECT_EQ(test::read_bytes(dir / "broken.bin"), file);
    EXPECT_FALSE(modify_image_bt_addr_name((dir / "plain.bin").string(), {.name = "n"}));
    EXPECT_EQ(capture.count("Error,image file has no env cfg\n"), 1);
}

}  // namespace
}  // namespace qx

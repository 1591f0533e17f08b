// End to end: the built qx_loader personalises a Bluetooth download on the simulated chip
// (build/qx_chip_sim on a pseudo-terminal, system clock): the name and address patched into
// the image's env cfg block, the BLE and CRC records written into flash after the image, and a
// record file that cannot be read stopping the run before the flash is touched. A
// pseudo-terminal carries no reset line, so the runs stay at 115200 baud.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string>

#include "boot/crc32.h"
#include "bt_records/bt_image_fixture.h"
#include "support/loader_e2e_fixture.h"
#include "support/test_data.h"

namespace {

using qx::test::Bytes;
using qx::test::contains;

constexpr uint32_t kFlashBytes = 0x200000;  // the simulator's default part, 2 MiB

const qx::test::SimChip kGeneric{.kind = "GENERIC"};

// The flash the simulator starts from: a pattern over the first MiB, erased above.
Bytes starting_flash() {
    Bytes flash = qx::test::non_blank_pattern(0x100000, 41);
    flash.resize(kFlashBytes, 0xFF);
    return flash;
}

// Empty when the two images are equal, else where they first differ: a whole flash does not
// print well.
std::string difference(const Bytes& actual, const Bytes& expected) {
    if (actual.size() != expected.size())
        return "size " + std::to_string(actual.size()) + ", expected " +
               std::to_string(expected.size());
    const auto [at, want] = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (at == actual.end()) return "";
    char text[64];
    std::snprintf(text, sizeof text, "byte 0x%06zx is 0x%02x, expected 0x%02x",
                  static_cast<std::size_t>(at - actual.begin()), *at, *want);
    return text;
}

// `image` written at `start`: its sectors erased first, the last one padded with 0xFF.
void lay_image(Bytes& flash, uint32_t start, const Bytes& image) {
    const std::size_t sectors_end = start + ((image.size() + 0xFFF) & ~std::size_t{0xFFF});
    std::fill(flash.begin() + start, flash.begin() + sectors_end, 0xFF);
    std::copy(image.begin(), image.end(), flash.begin() + start);
}

void put(Bytes& bytes, std::size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), bytes.begin() + at);
}

void expect_lines(const std::string& console, std::initializer_list<const char*> lines) {
    for (const char* line : lines) EXPECT_TRUE(contains(console, line)) << line << "\n" << console;
}

class BtRecordsPtyEndToEnd : public qx::test::LoaderE2e {
protected:
    // The patched working copy the loader keeps beside itself.
    static std::filesystem::path working_copy() {
        return std::filesystem::path(QX_LOADER_PATH).parent_path() / "temp" /
               ("port" + std::to_string(qx::test::kE2ePort)) / "~download.bin";
    }
};

TEST_F(BtRecordsPtyEndToEnd, NameAndAddressArePatchedIntoTheWrittenImageAndTheFileIsKept) {
    // The block at 0x4000 and the image CRC in the 4 bytes right after it.
    const Bytes image = qx::test::env_image({.model = "QX2160", .length = 0x4000 + 4096 + 4});
    write_file("app.bin", image);
    std::filesystem::remove(working_copy());

    const qx::test::Outcome run =
        run_on_sim(starting_flash(), {}, "download -a",
                   "-i " + path("app.bin") +
                       " -s 20000 -b 115200 --bt-name Speaker-7 --bt-address C0FFEE123456",
                   kGeneric);

    EXPECT_EQ(run.exit_code, 1);
    expect_lines(run.console, {"Current Chip is : Generic Chip", "Check download image file...",
                               "Erase Flash ->pass", "Download Flash ->pass",
                               "Enprotect flash ->pass", qx::test::kDoneBanner});
    EXPECT_FALSE(contains(run.console, "fail")) << run.console;

    // The fixture's block: "old-nm" (0xCF10) then 0x1234 = {7, 8, 9}. The longer name
    // moves to the end of the list, the address follows it.
    Bytes patched = image;
    // clang-format off
    const uint8_t items[] = {
        0x34, 0x12, 3, 0,  7, 8, 9,                         // the other item, moved up
        0x10, 0xCF, 9, 0,  'S', 'p', 'e', 'a', 'k', 'e', 'r', '-', '7',
        0x11, 0xCF, 6, 0,  0x56, 0x34, 0x12, 0xEE, 0xFF, 0xC0,
        0xFF, 0xFF,                                         // end of the list
    };
    // clang-format on
    std::copy(std::begin(items), std::end(items), patched.begin() + 0x4000 + 8);
    const uint32_t crc = qx::crc32_jam(patched.data(), patched.size() - 4);
    for (int i = 0; i < 4; ++i)
        patched[patched.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));

    Bytes expected = starting_flash();
    lay_image(expected, 0x20000, patched);
    EXPECT_EQ(difference(run.flash, expected), "");
    EXPECT_EQ(difference(read_file("app.bin"), image), "");
    EXPECT_EQ(difference(qx::test::file_bytes(working_copy().string()), patched), "");
}

// Every field of the BLE record set; the record crosses from sector 0x7F000 into 0x80000.
constexpr const char* kRecordsFile = R"({
  "BLE": {"enable": true, "basic address": "7FFC0",
          "BT": {"name": "Qx-Speaker", "address": "C0FFEE123456", "end address": "C0FFEE1234FF",
                 "roll": true, "pair pin": "1234", "pair mode": 2},
          "LE": {"name": "Qx-LE", "pair pin": "654321", "pair mode": 1,
                 "address same as bt": true},
          "function": {"service uuid": "000102030405060708090A0B0C0D0E0F",
                       "notify uuid": "101112131415161718191A1B1C1D1E1F",
                       "write uuid": "ABCD", "buck": true, "advertising interval": 320,
                       "digital voltage": 3, "analog voltage": 5, "rf power": 7,
                       "frequency offset": 200}},
  "CRC32": {"enable": true, "basic address": "7C0FC"}
})";

// The 133-byte record kRecordsFile describes.
Bytes expected_ble_record() {
    Bytes record(133, 0);
    const uint8_t address[] = {0x56, 0x34, 0x12, 0xEE, 0xFF, 0xC0, 0x34, 0x33};
    std::copy(std::begin(address), std::end(address), record.begin());
    put(record, 8, "Qx-Speaker");
    record[40] = 10;
    record[41] = 2;
    put(record, 42, "1234");
    record[48] = 4;
    record[49] = 1;
    put(record, 50, "Qx-LE");
    record[70] = 5;
    record[71] = 1;
    put(record, 72, "654321");
    record[78] = 6;
    for (int i = 0; i < 16; ++i) {
        record[79 + i] = static_cast<uint8_t>(i);
        record[95 + i] = static_cast<uint8_t>(0x10 + i);
    }
    // The write UUID is too short and stays 0.
    record[127] = 0x40;
    record[128] = 0x01;
    record[129] = 7;
    record[130] = 200;
    record[131] = 0x53;
    record[132] = 1;
    return record;
}

TEST_F(BtRecordsPtyEndToEnd, BleAndCrcRecordsLandAtTheirAddressesAndTheirSectorsKeepTheRest) {
    const Bytes image = qx::test::non_blank_pattern(0x1800, 9);
    write_file("app.bin", image);
    write_file("bt.json", Bytes(kRecordsFile, kRecordsFile + std::strlen(kRecordsFile)));

    const qx::test::Outcome run =
        run_on_sim(starting_flash(), {}, "download -a",
                   "-i " + path("app.bin") + " -s 0 -b 115200 --bt-cfgfile " + path("bt.json") +
                       " --bt-ble --bt-crc",
                   kGeneric);

    EXPECT_EQ(run.exit_code, 1);
    expect_lines(run.console,
                 {"Download Flash ->pass", "Enprotect flash ->pass", qx::test::kDoneBanner});
    EXPECT_FALSE(contains(run.console, "fail")) << run.console;
    ASSERT_EQ(run.flash.size(), kFlashBytes);
    const Bytes ble = expected_ble_record();
    EXPECT_EQ(qx::test::hex(run.flash.data() + 0x7FFC0, ble.size()),
              qx::test::hex(ble.data(), ble.size()));
    EXPECT_EQ(qx::test::hex(run.flash.data() + 0x7C0FC, 4), "ffffffff");

    Bytes expected = starting_flash();
    lay_image(expected, 0, image);
    std::copy(ble.begin(), ble.end(), expected.begin() + 0x7FFC0);
    std::fill_n(expected.begin() + 0x7C0FC, 4, 0xFF);
    EXPECT_EQ(difference(run.flash, expected), "");
}

TEST_F(BtRecordsPtyEndToEnd, AnUnreadableRecordFileStopsTheRunBeforeTheFlashIsTouched) {
    write_file("app.bin", qx::test::non_blank_pattern(0x1800, 9));
    // No comma after the first member.
    const std::string broken =
        "{\n  \"BLE\": {\"enable\": true\n   \"basic address\": \"7F000\"}\n}\n";
    write_file("bt.json", Bytes(broken.begin(), broken.end()));

    const Bytes flash_in = starting_flash();
    const qx::test::Outcome run = run_on_sim(
        flash_in, {}, "download -a",
        "-i " + path("app.bin") + " -s 0 -b 115200 --bt-cfgfile " + path("bt.json") + " --bt-ble",
        kGeneric);

    EXPECT_EQ(run.exit_code, 0);
    // The parser stops at byte 30, the start of line 2 (counted from 0) plus 3 characters.
    expect_lines(run.console, {"Error offset: 30", "Json file error at line 2, column 3",
                               "read ble config from json file fail.",
                               "Check download image file fail.", qx::test::kWarningBanner});
    EXPECT_FALSE(contains(run.console, "Erase Flash...")) << run.console;
    EXPECT_EQ(difference(run.flash, flash_in), "");
}

}  // namespace

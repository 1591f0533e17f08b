// What the preparation makes of a command line: file list, settings, or a message and an exit code.
#include <gtest/gtest.h>

#include "app/preparation.h"
#include "app/value_parsing.h"
#include "cli_runner.h"
#include "controller/download.h"
#include "platform/process.h"

namespace qx::test {
namespace {

// Each test fills a CommandLine by hand and runs prepare_operation on a Download whose work
// buffers SetUp allocated; the console output is kept in out for checks and failure text.
class Preparing : public testing::Test {
  protected:
    // Image slots must exist before preparing, since the multi-image case reads the copied file
    // contents back from them.
    void SetUp() override { ASSERT_TRUE(d.allocate_work_buffers()); }

    Preparation prepare(int operation) {
        testing::internal::CaptureStdout();
        const Preparation p = prepare_operation(d, line, operation);
        out = testing::internal::GetCapturedStdout();
        return p;
    }

    static std::string program_dir() {
        std::string dir;
        platform::program_directory(dir);
        return dir;
    }

    TempDir dir;
    Download d;
    CommandLine line;
    std::string out;
};

// The start 11000 is read as hex 0x11000, and the 1000-byte image's length is rounded up to the
// next multiple of 256, which is 1024.
TEST_F(Preparing, DownloadImageAtStartRoundedTo256) {
    line.infile = dir.file("app.bin", 1000);
    line.startaddress = "11000";
    ASSERT_TRUE(prepare(kOperationDownload).proceed) << out;
    ASSERT_EQ(d.m_file_list.size(), 1u);
    EXPECT_EQ(d.m_file_list[0].file_startAddr, 0x11000u);
    EXPECT_EQ(d.m_file_list[0].file_length, 1024u);
    EXPECT_TRUE(d.m_settings.has_file_list);
}

// An end address of 0 does not count as ending below the start, unlike 11000-10000 in the
// command-line cases.
TEST_F(Preparing, EndAddressZeroIsAccepted) {
    line.infile = dir.file("app.bin", 300);
    line.startaddress = "11000-0";
    EXPECT_TRUE(prepare(kOperationDownload).proceed) << out;
}

// hex_value rejects the uppercase 0X prefix, so 0X100 gives start 0, as the ValueParsing table
// also shows.
TEST_F(Preparing, UpperCaseHexPrefixGivesStartZero) {
    line.infile = dir.file("app.bin", 256);
    line.startaddress = "0X100";
    ASSERT_TRUE(prepare(kOperationDownload).proceed) << out;
    EXPECT_EQ(d.m_file_list.at(0).file_startAddr, 0u);
}

// Items are path@start-length separated by commas, all in hex. Here the number after the dash is a
// length, so 11000-100 gives start 0x11000 and length 0x100 even though the file has 0x400 bytes.
TEST_F(Preparing, MultiImageListFillsSlotsInOrder) {
    const std::string boot = dir.file("bootloader.bin", 512);
    const std::string app = dir.file("app.bin", 0x400);
    line.mainbin_multi = boot + "@0," + app + "@11000-100";
    ASSERT_TRUE(prepare(kOperationDownload).proceed) << out;
    ASSERT_EQ(d.m_file_list.size(), 2u);
    EXPECT_EQ(d.m_file_list[0].file_startAddr, 0u);
    EXPECT_EQ(d.m_file_list[0].file_length, 512u);
    EXPECT_EQ(d.m_file_list[1].file_startAddr, 0x11000u);
    EXPECT_EQ(d.m_file_list[1].file_length, 0x100u);
    // Each image has its own slot: the bootloader's padding stays erased.
    EXPECT_EQ(d.image_buffer(0).data()[1], static_cast<uint8_t>(1 * 7 + 1));
    // Past the 512-byte bootloader, slot 0 holds 0xFF, while slot 1's byte 512 is the app's
    // pattern value, 1.
    EXPECT_EQ(d.image_buffer(0).data()[512], 0xFF);
    EXPECT_EQ(d.image_buffer(1).data()[512], static_cast<uint8_t>(512 * 7 + 1));
}

// The requested length 0x100 exceeds the 0x80-byte file, and the message reports both sizes in
// decimal.
TEST_F(Preparing, MultiImageShorterThanAskedUsesItsRealSize) {
    const std::string app = dir.file("app.bin", 0x80);
    line.mainbin_multi = app + "@11000-100";
    ASSERT_TRUE(prepare(kOperationDownload).proceed) << out;
    EXPECT_NE(out.find("iRealLength is 128,but input file length is 256\r\n"), std::string::npos)
        << out;
    EXPECT_EQ(d.m_file_list.at(0).file_length, 0x100u);  // 0x80 rounded up to 256
}

// Each value is written as text@address-length with the address after 0x; the twelve MAC hex
// digits become six bytes.
TEST_F(Preparing, MacAndDeviceName) {
    line.infile = dir.file("app.bin", 256);
    line.mac = "aabbccddeeff@0x1e000-6";
    line.dev_name = "tovar@0x2e000-5";
    ASSERT_TRUE(prepare(kOperationDownload).proceed) << out;
    const DownloadSettings& s = d.m_settings;
    EXPECT_TRUE(s.mac_set);
    EXPECT_EQ(s.mac, (std::array<uint8_t, 6>{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
    EXPECT_EQ(s.mac_addr, 0x1E000u);
    EXPECT_EQ(s.mac_len, 6u);
    EXPECT_TRUE(s.dev_name_set);
    EXPECT_STREQ(s.dev_name.data(), "tovar");
    EXPECT_EQ(s.dev_name_addr, 0x2E000u);
    EXPECT_EQ(s.dev_name_len, 5u);
}

// Without 0x the address is parsed as decimal, which stops at the e, so 1e000 gives 1.
TEST_F(Preparing, MacAddressWithoutPrefixIsDecimal) {
    line.infile = dir.file("app.bin", 256);
    line.mac = "aabbccddeeff@1e000-6";
    ASSERT_TRUE(prepare(kOperationDownload).proceed) << out;
    EXPECT_EQ(d.m_settings.mac_addr, 1u);
}

struct RefusedInput {
    const char* name;
    const char* mac;
    const char* dev_name;
};

class RefusedPlacedValues : public Preparing, public testing::WithParamInterface<RefusedInput> {};

// Every refused value stops preparation with kExitInputError and prints a message.
TEST_P(RefusedPlacedValues, EndWithInputError) {
    line.infile = dir.file("app.bin", 256);
    line.mac = GetParam().mac;
    line.dev_name = GetParam().dev_name;
    const Preparation p = prepare(kOperationDownload);
    EXPECT_FALSE(p.proceed);
    EXPECT_EQ(p.exit_code, kExitInputError) << out;
    EXPECT_FALSE(out.empty());
}

// The refusals are thirteen MAC digits, MAC digits that are not hex, a 32-character name, and a
// name with no @.
INSTANTIATE_TEST_SUITE_P(
    Preparing, RefusedPlacedValues,
    testing::Values(RefusedInput{"mac_13_digits", "aabbccddeeff0@0x1e000-6", ""},
                    RefusedInput{"mac_not_hex", "aabbccddeezz@0x1e000-6", ""},
                    RefusedInput{"name_32_chars", "", "abcdefghijklmnopqrstuvwxyz012345@0-20"},
                    RefusedInput{"name_without_at", "", "tovar"}),
    [](const auto& info) { return std::string(info.param.name); });

// 31 characters (length 0x1f) is the longest name accepted; a 32-character name is refused above.
TEST_F(Preparing, LongestDeviceNameFits) {
    line.infile = dir.file("app.bin", 256);
    line.dev_name = "abcdefghijklmnopqrstuvwxyz01234@0-1f";
    ASSERT_TRUE(prepare(kOperationDownload).proceed) << out;
    EXPECT_STREQ(d.m_settings.dev_name.data(), "abcdefghijklmnopqrstuvwxyz01234");
}

// A whole-chip erase becomes one entry at address 0 with length 1, and m_chip_erase is set.
TEST_F(Preparing, EraseWholeChipMarker) {
    line.flags.chip_erase = 1;
    ASSERT_TRUE(prepare(kOperationErase).proceed) << out;
    ASSERT_EQ(d.m_file_list.size(), 1u);
    EXPECT_EQ(d.m_file_list[0].file_startAddr, 0u);
    EXPECT_EQ(d.m_file_list[0].file_length, 1u);
    EXPECT_EQ(d.m_chip_erase, 1);
}

// Erase items with no file name become x<n>.bin in the program directory, numbered by their
// position in the list; 30000-0 has zero length and is dropped.
TEST_F(Preparing, EraseRangesGetNumberedNames) {
    line.freedom = "0-10000,20000-1000,30000-0";
    ASSERT_TRUE(prepare(kOperationErase).proceed) << out;
    ASSERT_EQ(d.m_file_list.size(), 2u);  // a zero length adds no entry
    EXPECT_EQ(d.m_file_list[0].file_path, program_dir() + "x1.bin");
    EXPECT_EQ(d.m_file_list[0].file_length, 0x10000u);
    EXPECT_EQ(d.m_file_list[1].file_path, program_dir() + "x2.bin");
    EXPECT_EQ(d.m_file_list[1].file_startAddr, 0x20000u);
    EXPECT_EQ(d.m_file_list[1].file_length, 0x1000u);
}

// Without a length, the erase covers the image: 5000 bytes rounded up to 5120, a multiple of 256.
TEST_F(Preparing, EraseFromImageWithoutLengthCoversTheImage) {
    line.infile = dir.file("app.bin", 5000);
    line.startaddress = "11000";
    ASSERT_TRUE(prepare(kOperationErase).proceed) << out;
    ASSERT_EQ(d.m_file_list.size(), 1u);
    EXPECT_EQ(d.m_file_list[0].file_startAddr, 0x11000u);
    EXPECT_EQ(d.m_file_list[0].file_length, 5120u);
}

// With m_force_create, a missing output file is accepted and its parent directory is created;
// 0-1000 gives a length of 0x1000.
TEST_F(Preparing, ReadMissingOutputWithForceCreate) {
    line.infile = (dir.path() / "sub" / "out.bin").string();
    line.startaddress = "0-1000";
    d.m_force_create = 1;
    ASSERT_TRUE(prepare(kOperationRead).proceed) << out;
    ASSERT_EQ(d.m_file_list.size(), 1u);
    EXPECT_EQ(d.m_file_list[0].file_path, line.infile);
    EXPECT_EQ(d.m_file_list[0].file_length, 0x1000u);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "sub"));
}

// Without a range the request is refused, yet the exit code is 0, and the message is the whole
// output.
TEST_F(Preparing, ReadMissingOutputWithForceCreateNeedsARange) {
    line.infile = (dir.path() / "out.bin").string();
    line.startaddress = "1000";
    d.m_force_create = 1;
    const Preparation p = prepare(kOperationRead);
    EXPECT_FALSE(p.proceed);
    EXPECT_EQ(p.exit_code, 0);
    EXPECT_EQ(out,
              line.infile + " is not exist,but startaddress must be 2 args,such as '0-10000'.\r\n");
}

// An existing file given with no length is read at its own size: 700 rounded up to 768.
TEST_F(Preparing, ReadExistingFileWithoutLengthReadsItsSize) {
    line.infile = dir.file("old.bin", 700);
    line.startaddress = "11000";
    ASSERT_TRUE(prepare(kOperationRead).proceed) << out;
    ASSERT_EQ(d.m_file_list.size(), 1u);
    EXPECT_EQ(d.m_file_list[0].file_startAddr, 0x11000u);
    EXPECT_EQ(d.m_file_list[0].file_length, 768u);
}

// A named item's path gets the program directory in front and .bin appended, even when the path is
// already absolute and ends in .bin; the unnamed second item is x2.bin.
TEST_F(Preparing, ReadListWithNamedAndUnnamedItems) {
    const std::string named = (dir.path() / "dump.bin").string();
    line.freedom = named + "@0-1000,2000-10";
    ASSERT_TRUE(prepare(kOperationRead).proceed) << out;
    ASSERT_EQ(d.m_file_list.size(), 2u);
    EXPECT_EQ(d.m_file_list[0].file_path, program_dir() + named + ".bin");
    EXPECT_EQ(d.m_file_list[1].file_path, program_dir() + "x2.bin");
    EXPECT_EQ(d.m_file_list[1].file_startAddr, 0x2000u);
}

// --safe-infile without --infile still produces a download list, here at 0x20000.
TEST_F(Preparing, SafeImageAloneIsADownload) {
    line.safe_infile = dir.file("safe.bin", 256);
    line.startaddress = "20000";
    ASSERT_TRUE(prepare(kOperationDownload).proceed) << out;
    ASSERT_EQ(d.m_file_list.size(), 1u);
    EXPECT_EQ(d.m_file_list[0].file_startAddr, 0x20000u);
}

// Per these expectations, a 0.5 timeout becomes 1.0 and a retry count of -3 becomes 20. The boot
// command gets CRLF appended, CP2102 maps to uart type 2, and secureboot 2 leaves secure_info off.
TEST_F(Preparing, CommonValues) {
    line.infile = dir.file("app.bin", 256);
    line.getbus_timeout = "0.5";
    line.retrycnt = "-3";
    line.boot = "uartdwld";
    line.uart_type = "CP2102";
    line.flags.secureboot = 2;
    ASSERT_TRUE(prepare(kOperationDownload).proceed) << out;
    EXPECT_FLOAT_EQ(d.m_getbus_timeout, 1.0f);
    EXPECT_EQ(d.m_retry_count, 20);
    EXPECT_EQ(d.m_boot_cmd, "uartdwld\r\n");
    EXPECT_EQ(d.m_uart_type, 2);
    EXPECT_EQ(d.m_secureboot, 2);
    EXPECT_FALSE(d.m_settings.secure_info);
}

// The unset emergency baud rate becomes 19200, and a wait time of 300 keeps 300 mod 256 = 44.
TEST_F(Preparing, DlpValuesAreDecimal) {
    line.infile = dir.file("app.bin", 256);
    line.dlp_baudrate = "921600";
    line.dlp_em_waittime = "300";  // kept in one byte
    ASSERT_TRUE(prepare(kOperationDownload).proceed) << out;
    EXPECT_EQ(d.m_settings.dlp_baudrate, 921600);
    EXPECT_EQ(d.m_settings.dlp_em_baudrate, 19200);
    EXPECT_EQ(d.m_settings.dlp_em_waittime, 300 % 256);
}

struct NumberCase {
    const char* text;
    int64_t parsed;
    uint32_t hex;
};

// In this table, parse_number accepts either case of the 0x prefix and stops at the first
// character it cannot use, so 1e000 gives 1. hex_value gives 0 for an uppercase prefix, a minus
// sign, or a doubled prefix.
TEST(ValueParsing, NumbersAndHexValues) {
    const NumberCase cases[] = {
        {"", 0, 0},
        {"11000", 11000, 0x11000},
        {"0x11000", 0x11000, 0x11000},
        {"0X100", 0x100, 0},
        {"-5", -5, 0},
        {"1e000", 1, 0x1e000},
        {"zz", 0, 0},
        {"+0x10", 16, 16},
        {"0x0x20", 0x20, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_number(c.text), c.parsed) << c.text;
        EXPECT_EQ(hex_value(c.text), c.hex) << c.text;
    }
    // split_range returns start and end as hex and gives 0 for a missing second part; split_list
    // drops empty items.
    EXPECT_EQ(split_range("11000-10000").first, 0x11000u);
    EXPECT_EQ(split_range("11000-10000").second, 0x10000u);
    EXPECT_EQ(split_range("400").second, 0u);
    EXPECT_EQ(split_list("a,,b,"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace qx::test

// The common eFuse/OTP executor against the simulated chip in virtual time: register
// words with their partial merges, main flash, the flash security-register record, the
// eFuse list and the security-control bits, and the refusal of a description that the
// chip cannot take before anything is written.
#include <gtest/gtest.h>

#include <string>

#include "boot/boot_command_table.h"
#include "chips/family_download.h"
#include "chips/wifi_chipset.h"
#include "json_bench.h"
#include "security/provisioning.h"

namespace {

using security_json_test::Bytes;
using security_json_test::JsonBench;
using security_json_test::LogFile;
using security_json_test::pattern;

// The same register appears as "0xA00010" in the entries. It is preset to a known word so that
// merges and absent writes can be seen.
constexpr uint32_t kScratchRegister = 0x00A00010;

// The bench counts commands by code and frame form together, so the form must come from the
// command table entry.
bool is_long(const qx::BootCommand& command) { return command.form == qx::FrameForm::Long; }

int command_count(const JsonBench& bench, const qx::BootCommand& command) {
    return bench.commands(command.code, is_long(command));
}

// Builds one user_operate JSON object with string fields only. The default last_valid_addr
// "0xFFFFFFFF" keeps the range check from limiting the cases that do not test it.
std::string entry(const std::string& name, const std::string& mode, const std::string& start,
                  const std::string& len, const std::string& data, const std::string& type = "hex",
                  const std::string& last = "0xFFFFFFFF") {
    return R"({"name": ")" + name + R"(", "mode": ")" + mode + R"(", "start_addr": ")" + start +
           R"(", "last_valid_addr": ")" + last + R"(", "byte_len": ")" + len + R"(", "data": ")" +
           data + R"(", "data_type": ")" + type + R"(", "status": "true"})";
}

// Wraps the comma-joined entries in a list with user_operate_enable "true". An empty string gives
// an empty list.
std::string user_list(const std::string& entries) {
    return R"({"user_operate_enable": "true", "user_operate": [)" + entries + "]}";
}

// Copies the bench's settings and runs the common executor with the given family register table.
// The tests expect 1 after a run and -1 when the description is refused.
int run_common(JsonBench& bench, const qx::UserOperateRegisters* registers) {
    qx::DownloadSettings settings = bench.settings();
    return qx::user_operate(bench.d, settings, registers);
}

struct MergeCase {
    std::string data;
    std::string type;
    uint32_t expected;
};

// 2, 4 and 6 hexadecimal digits (1 to 3 characters) keep the rest of the register. A
// byte_len of 1 takes any data of at least one character that fits one word.
TEST(UserOperate, RegisterWritesMergePartialWords) {
    // Traced from 0x11223344: hex "AB" replaces the low byte (0x112233AB), "abcd" the low half,
    // and "ABCDEF" the low three bytes. "12345" has five digits and replaces the whole word
    // (0x00012345). Ascii "ab" becomes 0x62613344, with the characters in the upper half and
    // 0x3344 kept. Ascii "abcd" fills the word as 0x64636261.
    const MergeCase cases[] = {
        {"AB", "hex", 0x112233AB},     {"abcd", "hex", 0x1122ABCD},
        {"ABCDEF", "hex", 0x11ABCDEF}, {"0x00000005", "hex", 0x00000005},
        {"12345", "hex", 0x00012345},  {"ab", "ascii", 0x62613344},
        {"abcd", "ascii", 0x64636261},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.data + " " + c.type);
        // Each case gets a new bench, so no register value or log line carries over from the case
        // before.
        JsonBench bench("QX5410N");
        ASSERT_TRUE(bench.identify());
        bench.chip.set_register(kScratchRegister, 0x11223344);
        ASSERT_TRUE(
            bench.describe(user_list(entry("reg", "write", "0xA00010", "1", c.data, c.type))));
        LogFile log;
        EXPECT_EQ(run_common(bench, qx::kQx5410nDownload.registers), 1);
        EXPECT_EQ(bench.chip.register_value(kScratchRegister), c.expected);
        // Room for the text with two eight-digit words and its terminator.
        char line[96];
        std::snprintf(line, sizeof line,
                      "name = reg,Addr = 0xa00010,Write = 0x%.8x , Read = 0x%.8x", c.expected,
                      c.expected);
        // Exactly one line, so the entry is written and read back once and logged once.
        EXPECT_EQ(log.count(line), 1) << log.text();
    }
}

TEST(UserOperate, ByteLenZeroReadsOneWord) {
    JsonBench bench("QX5410N");
    ASSERT_TRUE(bench.identify());
    bench.chip.set_register(kScratchRegister, 0xCAFE0001);
    // byte_len "0" with empty data still reads one register word.
    ASSERT_TRUE(bench.describe(user_list(entry("reg", "read", "0xA00010", "0", ""))));
    // Clearing after describe means only the executor's own commands are counted.
    bench.clear_commands();
    LogFile log;
    EXPECT_EQ(run_common(bench, qx::kQx5410nDownload.registers), 1);
    EXPECT_EQ(command_count(bench, qx::boot_commands::kReadReg), 1);
    EXPECT_EQ(log.count("name = reg,Addr = 0xa00010,Read = 0xcafe0001"), 1) << log.text();
}

// 512 bytes go through the byte read (pieces of at most 255), 513 read the whole sector.
TEST(UserOperate, FlashReadOf512BytesUsesTheByteRead) {
    // The length is written in hexadecimal with "%x", so byte_len is "200" for 512 and "201" for
    // 513.
    for (const uint32_t len : {512u, 513u}) {
        SCOPED_TRACE(len);
        JsonBench bench("QX5410N");
        const Bytes content = pattern(0x3000, 5);
        bench.chip.flash().load(content.data(), content.size());
        ASSERT_TRUE(bench.identify());
        char length[16];
        std::snprintf(length, sizeof length, "%x", len);
        ASSERT_TRUE(bench.describe(user_list(entry("flash_dump", "read", "0x2000", length, ""))));
        bench.clear_commands();
        LogFile log;
        EXPECT_EQ(run_common(bench, qx::kQx5410nDownload.registers), 1);
        // 512 splits into 255 + 255 + 2, which is three byte reads. 513 takes one 4K sector read
        // and no byte read.
        EXPECT_EQ(command_count(bench, qx::boot_commands::kFlashRead), len == 512 ? 3 : 0);
        EXPECT_EQ(command_count(bench, qx::boot_commands::kFlashRead4K), len == 512 ? 0 : 1);
        char first[64];
        // The first two bytes of the read line must match the loaded content at 0x2000, which
        // shows the read used that address.
        std::snprintf(first, sizeof first, "name = flash_dump,Addr = 0x2000,Read = %02x %02x ",
                      content[0x2000], content[0x2001]);
        EXPECT_TRUE(log.has(first)) << log.text();
    }
}

TEST(UserOperate, FlashWriteIsVerified) {
    JsonBench bench("QX5410N");
    ASSERT_TRUE(bench.identify());
    // "0x" followed by twelve digits is six bytes, filling byte_len 6 exactly.
    ASSERT_TRUE(
        bench.describe(user_list(entry("flash_mac", "write", "0x1F0000", "6", "0x001122AABBCC"))));
    LogFile log;
    EXPECT_EQ(run_common(bench, qx::kQx5410nDownload.registers), 1);
    const auto& image = bench.chip.flash().image();
    // The bytes land in the order the digits give them, with no word reordering.
    EXPECT_EQ(Bytes(image.begin() + 0x1F0000, image.begin() + 0x1F0006),
              (Bytes{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}));
    EXPECT_TRUE(log.has("name = flash_mac,Addr = 0x1f0000,Write = 00 11 22 aa bb cc "));
    EXPECT_TRUE(log.has("name = flash_mac,Addr = 0x1f0000,Read = 00 11 22 aa bb cc "));
}

// A record: 0xA5, two bytes, 124 at byte 3, then its content.
std::string flash_otp_record(uint8_t mark, std::size_t len) {
    std::string data;
    char pair[4];
    for (std::size_t i = 0; i < len; ++i) {
        const uint8_t b = i == 0 ? mark : i == 3 ? 124 : static_cast<uint8_t>(i);
        std::snprintf(pair, sizeof pair, "%02x", b);
        data += pair;
    }
    return data;
}

// The boot sector is read, erased and written back at 0 with its flag byte: the sector
// at the record's address is not touched.
TEST(UserOperate, FlashOtpRecordKeepsTheBootSector) {
    JsonBench bench("QX5410N");
    const Bytes content = pattern(0x3000, 9);
    bench.chip.flash().load(content.data(), content.size());
    ASSERT_TRUE(bench.identify());
    ASSERT_TRUE(bench.describe(user_list(
        entry("flash_otp_cfg", "write", "0x1000", "0x80", flash_otp_record(0xA5, 0x80)))));
    LogFile log;
    EXPECT_EQ(run_common(bench, qx::kQx5410nDownload.registers), 1) << log.text();

    // The expected boot sector is the loaded content with only byte 0x116 changed to 0xE1.
    Bytes boot_sector(content.begin(), content.begin() + 0x1000);
    boot_sector[0x116] = 0xE1;
    const auto& image = bench.chip.flash().image();
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 0x1000), boot_sector);
    // The sectors from 0x1000 to 0x3000 keep their content, even though the record's start_addr is
    // 0x1000.
    EXPECT_EQ(Bytes(image.begin() + 0x1000, image.begin() + 0x3000),
              Bytes(content.begin() + 0x1000, content.begin() + 0x3000));
    // The record goes to security register 1. Byte 0x7F holds its index as the last record byte,
    // and byte 0x80, past the record, stays 0xFF.
    const auto& secured = bench.chip.flash().security_register(1);
    EXPECT_EQ(secured[0], 0xA5);
    EXPECT_EQ(secured[3], 124);
    EXPECT_EQ(secured[0x7F], 0x7F);
    EXPECT_EQ(secured[0x80], 0xFF);
}

TEST(UserOperate, FlashOtpRecordWithoutMarkIsSkippedAndTheRunGoesOn) {
    JsonBench bench("QX5410N");
    ASSERT_TRUE(bench.identify());
    // Mark 0x5A instead of 0xA5. The register entry that follows shows the run goes on past the
    // skipped record.
    ASSERT_TRUE(bench.describe(
        user_list(entry("flash_otp_cfg", "write", "0x1000", "0x10", flash_otp_record(0x5A, 0x10)) +
                  "," + entry("reg", "write", "0xA00010", "4", "0x600DF00D"))));
    bench.clear_commands();
    LogFile log;
    EXPECT_EQ(run_common(bench, qx::kQx5410nDownload.registers), 1);
    EXPECT_EQ(log.count("name = flash_otp_cfg,uos.data byte[0] != 0xA5,skip write process"), 1);
    // No erase is issued for the skipped record, and security register 1 keeps its erased first
    // byte.
    EXPECT_EQ(command_count(bench, qx::boot_commands::kFlashErase), 0);
    EXPECT_EQ(bench.chip.flash().security_register(1)[0], 0xFF);
    EXPECT_EQ(bench.chip.register_value(kScratchRegister), 0x600DF00Du);
}

struct RefusedCase {
    const char* what;
    std::string json;  // a scratch-register write comes first in the list
    const char* message;
};

// A description the chip cannot take is refused before its first entry runs.
TEST(UserOperate, RefusesUntrustedInputBeforeWritingAnything) {
    // The scratch-register write, with a trailing comma so that a second entry can follow it.
    const std::string first = entry("reg", "write", "0xA00010", "4", "0x600DF00D") + ",";
    const std::string only_first = first.substr(0, first.size() - 1);
    // Opens a description with efuse_enable on and the user_operate list still open. Each eFuse
    // case closes it and adds its own "efuse" array.
    const std::string efuse_head =
        R"({"user_operate_enable": "true", "efuse_enable": "true", "user_operate": [)" + only_first;
    // Worked limits: 0xA00014 + 0xFFFFFFFF overflows 32 bits, and 0x1FFF00 + 0x200 = 0x200100
    // exceeds 0x200000. The eFuse range 0x1F + 2 = 0x21 passes 0x20, and byte 40 passes 0x20 as
    // well. A 0x40-byte record is shorter than byte_len 0x80, and "1234" is two bytes for length
    // 1. The messages show the values in lower case.
    const RefusedCase cases[] = {
        {"start_addr that is not hexadecimal",
         user_list(first + entry("reg2", "read", "0xA0001G", "4", "")),
         "name = reg2,\"start_addr\" is not hexadecimal : 0xa0001g\n"},
        {"data that is not hexadecimal",
         user_list(first + entry("reg2", "write", "0xA00014", "4", "12x45678")),
         "name = reg2,\"data\" is not hexadecimal\n"},
        {"data longer than byte_len",
         user_list(first + entry("reg2", "write", "0xA00014", "4", "1122334455667788")),
         "name = reg2,data is longer than \"byte_len\"\n"},
        {"byte_len that overflows the range check",
         user_list(first + entry("reg2", "read", "0xA00014", "0xFFFFFFFF", "")),
         "name = reg2,start_addr + byte_len > last_valid_addr\n"},
        {"flash byte_len beyond 4K",
         user_list(first + entry("flash_x", "read", "0x1000", "0x1001", "")),
         "name = flash_x,max length is 4K\n"},
        {"flash range beyond the flash part",
         user_list(first + entry("flash_x", "read", "0x1FFF00", "0x200", "")),
         "name = flash_x,start_addr + byte_len is beyond the flash size 0x200000\n"},
        {"flash_otp data shorter than byte_len",
         user_list(first +
                   entry("flash_otp_cfg", "write", "0x1000", "0x80", flash_otp_record(0xA5, 0x40))),
         "name = flash_otp_cfg,data is shorter than \"byte_len\"\n"},
        {"flash_otp record with byte 3 not 124",
         user_list(first + entry("flash_otp_cfg", "write", "0x1000", "4", "A5000001")),
         "name = flash_otp_cfg,uos.data byte[3] != 124"},
        {"eFuse index beyond efuse_byte_count",
         efuse_head + R"(], "efuse": [{"name": "mac", "mode": "write", "byte_addr": "0x1F",
             "length": "2", "last_valid_addr": "0xFF", "data": "1234", "status": "true"}]})",
         "name = mac,byte_addr + length is beyond efuse_byte_count 0x20\n"},
        {"eFuse data that does not fit its length",
         efuse_head + R"(], "efuse": [{"name": "mac", "mode": "write", "byte_addr": "0x4",
             "length": "1", "last_valid_addr": "0xFF", "data": "1234", "status": "true"}]})",
         "name = mac,data does not fit \"length\" : 1234\n"},
        {"security_ctrl byte beyond efuse_byte_count",
         R"({"user_operate_enable": "true", "security_ctrl_enable": "true", "user_operate": [)" +
             only_first + R"(], "security_ctrl": [{"boot": "40,0,1"}]})",
         "key:boot -> value:40,0,1,eFuse byte or bit beyond efuse_byte_count 0x20\n"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        JsonBench bench("QX5410N");
        ASSERT_TRUE(bench.identify());
        // The preset value proves below that the valid first entry was not written either.
        bench.chip.set_register(kScratchRegister, 0x11223344);
        ASSERT_TRUE(bench.describe(c.json));
        bench.clear_commands();
        LogFile log;
        EXPECT_EQ(run_common(bench, qx::kQx5410nDownload.registers), -1);
        EXPECT_TRUE(log.has(c.message)) << log.text();
        EXPECT_EQ(bench.chip.register_value(kScratchRegister), 0x11223344u);
        // Neither a register write nor a flash SPI command may reach the chip once the description
        // is refused.
        EXPECT_EQ(command_count(bench, qx::boot_commands::kWriteReg), 0);
        EXPECT_EQ(command_count(bench, qx::boot_commands::kFlashSpiCommand), 0);
    }
}

TEST(UserOperate, EfuseListBurnsBytesInEfuseOrder) {
    JsonBench bench("QX5760");
    ASSERT_TRUE(bench.identify());
    ASSERT_TRUE(bench.describe(R"({"efuse_enable": "true", "efuse": [
        {"name": "pair", "mode": "write", "byte_addr": "0x4", "length": "2",
         "last_valid_addr": "0x1F", "data": "0x1234", "status": "true"},
        {"name": "word", "mode": "write", "byte_addr": "0x8", "length": "4",
         "last_valid_addr": "0x1F", "data": "11223344", "status": "true"},
        {"name": "peek", "mode": "read", "byte_addr": "0x0", "length": "1",
         "last_valid_addr": "0x1F", "data": "", "status": "true"},
        {"name": "off", "mode": "write", "byte_addr": "0x10", "length": "1",
         "last_valid_addr": "0x1F", "data": "FF", "status": "false"}]})"));
    // Byte 0 is preset so that the read entry has a known value to log.
    bench.chip.efuse_otp().set_efuse_byte(0, 0x5A);
    LogFile log;
    EXPECT_EQ(run_common(bench, qx::kQx5760Download.registers), 1) << log.text();
    const auto& fuses = bench.chip.efuse_otp();
    // "0x1234" with length 2 puts 0x12 at byte 4 and 0x34 at byte 5. "11223344" with length 4 at
    // byte 8 lands reversed, with 0x44 at byte 8 and 0x11 at byte 11.
    EXPECT_EQ(fuses.efuse_byte(4), 0x12);
    EXPECT_EQ(fuses.efuse_byte(5), 0x34);
    EXPECT_EQ(fuses.efuse_byte(8), 0x44);
    EXPECT_EQ(fuses.efuse_byte(11), 0x11);
    // Byte 16 stays 0 because the "off" entry has status "false".
    EXPECT_EQ(fuses.efuse_byte(16), 0x00);
    // One OK line for the whole eFuse list, not one per entry.
    EXPECT_EQ(log.count("Operate EFuse OK\n"), 1);
    EXPECT_TRUE(log.has("read eFuse, addr = 0x00,read = 0x5a"));
}

// Bit 0 of byte 30 burns and switches the security function on, also when the eFuse list
// does not run (the value array is the security-control pass's too).
TEST(UserOperate, SecurityCtrlByte30SwitchesTheSecurityFunctionOn) {
    JsonBench bench("QX5760");
    ASSERT_TRUE(bench.identify());
    ASSERT_TRUE(bench.describe(R"({"security_ctrl_enable": "true", "efuse_enable": "false",
        "security_ctrl": [{"secure_boot": "30,0,1", "log": "30,1,1", "not_now": "31,7,0"}]})"));
    bench.clear_commands();
    LogFile log;
    EXPECT_EQ(run_common(bench, qx::kQx5760Download.registers), 1) << log.text();
    EXPECT_EQ(bench.chip.efuse_otp().efuse_byte(30), 0x03);
    EXPECT_EQ(bench.chip.efuse_otp().efuse_byte(31), 0x00);
    // The eFuse pass starts the burn of byte 30 (0x03) with this word once; five more
    // switch the function on.
    EXPECT_EQ(bench.register_writes(0x44880000, 0x80011E03 + (1u << 17)), 1 + 5);
    // The security function is switched on once, even though two of the keys name bits of byte 30.
    EXPECT_EQ(log.count("enable efuse : 1"), 1);
    EXPECT_EQ(log.count("key:secure_boot -> value:30,0,1"), 1);
    EXPECT_EQ(bench.chip.register_value(0x44880000) & 0x80000000u, 0u);
    EXPECT_EQ(bench.chip.register_value(0x4B00800C) & 1u, 0u);
}

// The family puts its register parameters into the record the controller keeps.
TEST(UserOperate, FamilyParametersAreWrittenBackIntoTheController) {
    JsonBench bench("QX5410N");
    ASSERT_TRUE(bench.identify());
    // An empty user_operate list still runs and returns 1, and the family parameters are kept all
    // the same.
    ASSERT_TRUE(bench.describe(user_list("")));
    // The QX5410N bench is run with the QX5630 table, so the kept values below are QX5630's,
    // stored as strings.
    EXPECT_EQ(run_common(bench, qx::kQx5630Download.registers), 1);
    const qx::UserOperateConfig& kept = bench.d.m_settings.user_operate_config;
    EXPECT_EQ(kept.efuse_byte_count, "0x4");
    EXPECT_EQ(kept.efuse_ctrl_reg, "0x44880010");
    EXPECT_EQ(kept.otp_power_reg, "0x44010040");
    EXPECT_EQ(kept.user_operate_enable, "true");
}

// The whole way: the description file is read at identification, and the QX5920's
// download runs it after writing with the family's register parameters.
TEST(UserOperate, Qx5920DownloadRunsTheSafeJsonDescription) {
    JsonBench bench("QX5920");
    security_json_test::TempFile file(
        "security_json_qx5920_",
        R"({"security_ctrl_enable": "true", "security_ctrl": [{"secure_boot": "30,0,1"}]})");
    // The path is set before identification, because the description file is read there.
    bench.d.m_safe_json = file.path();
    qx::ImageBuffer& buffer = bench.d.image_buffer(0);
    // A 0x2000-byte erased buffer whose first 0x1000 bytes become 0x5A. This is the content of the
    // one file entry at 0x11000.
    buffer.reset_erased(0x2000);
    std::fill(buffer.data(), buffer.data() + 0x1000, 0x5A);
    qx::FileEntry image;
    image.file_path = "app.bin";
    image.file_startAddr = 0x11000;
    image.file_length = 0x1000;
    bench.d.m_file_list.push_back(image);
    bench.d.m_settings.has_file_list = true;
    bench.d.m_operation = qx::kOperationDownload;
    LogFile log;
    ASSERT_TRUE(bench.identify());
    EXPECT_EQ(bench.d.m_settings.user_operate_config.security_ctrl.at("secure_boot"), "30,0,1");

    // Writes the image and then runs the description through the QX5920 download path.
    EXPECT_TRUE(bench.d.m_chipset->do_Download_Start()) << log.text();

    // Only bit 0 of byte 30 is named, so the byte ends at 0x01.
    EXPECT_EQ(bench.chip.efuse_otp().efuse_byte(30), 0x01);
    EXPECT_EQ(log.count("enable efuse : 1"), 1);
    // After the run, the controller keeps the QX5920 family's eFuse control register.
    EXPECT_EQ(bench.d.m_settings.user_operate_config.efuse_ctrl_reg, "0x44880000");
    EXPECT_EQ(bench.chip.flash().image()[0x11000], 0x5A);
}

}  // namespace

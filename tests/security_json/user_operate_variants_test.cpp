// The QX5630 executor with its OTP permissions and key slots, and the QX5850 executor
// whose OTP is the flash part's security registers with their lock bits.
#include <gtest/gtest.h>

#include <string>

#include "chips/family_download.h"
#include "json_bench.h"
#include "security/provisioning.h"

namespace {

using security_json_test::JsonBench;
using security_json_test::LogFile;

// The first OTP word, named by the "0x4B100400" start_addr of the entries below.
constexpr uint32_t kOtpWord = 0x4B100400;
// Nibbles 0.. of this register hold the permissions of the words from kOtpWord on.
constexpr uint32_t kOtpPermissionRegister = 0x4B100080;
// A part with a write opcode per status byte, so that a lock bit can be set on its own.
constexpr uint32_t kThreeStatusBytePart = 0x1860A1;

// Builds one user_operate object with a "permission" field and a fixed last_valid_addr that does
// not limit the range.
std::string otp_entry(const std::string& name, const std::string& mode, const std::string& start,
                      const std::string& len, const std::string& data,
                      const std::string& permission) {
    return R"({"name": ")" + name + R"(", "mode": ")" + mode + R"(", "permission": ")" +
           permission + R"(", "start_addr": ")" + start +
           R"(", "last_valid_addr": "0xFFFFFFFF", "byte_len": ")" + len + R"(", "data": ")" + data +
           R"(", "data_type": "hex", "status": "true"})";
}

std::string user_list(const std::string& entries) {
    return R"({"user_operate_enable": "true", "user_operate": [)" + entries + "]}";
}

// Runs the QX5630 executor with that family's register table. It returns 1 after a run and -1 on
// refusal.
int run_qx5630(JsonBench& bench) {
    qx::DownloadSettings settings = bench.settings();
    return qx::user_operate_qx5630(bench.d, settings, qx::kQx5630Download.registers);
}

// Runs the QX5850 executor with that family's register table. It returns 1 after a run and -1 on
// refusal.
int run_qx5850(JsonBench& bench) {
    qx::DownloadSettings settings = bench.settings();
    return qx::user_operate_qx5850(bench.d, settings, qx::kQx5850Download.registers);
}

// The words are written while their permission is "wr", then get "ro"; a second write of
// the same words is refused by the permission check.
TEST(UserOperateQx5630, OtpWordsGetTheirPermissionAfterTheList) {
    JsonBench bench("QX5630");
    ASSERT_TRUE(bench.identify());
    // Eight bytes at 0x4B100400 are two OTP words. The aes_key entry is a plain register whose log
    // uses lower-case "addr", "write" and "read".
    ASSERT_TRUE(bench.describe(
        user_list(otp_entry("otp_word", "write", "0x4B100400", "8", "1122334455667788", "ro") +
                  "," + otp_entry("aes_key", "write", "0x00A00020", "4", "0x0BADC0DE", "ro"))));
    {
        LogFile log;
        EXPECT_EQ(run_qx5630(bench), 1) << log.text();
        EXPECT_EQ(
            log.count("name = aes_key,addr = 0xa00020,write = 0x0badc0de , read = 0x0badc0de"), 1)
            << log.text();
    }
    const auto& otp = bench.chip.efuse_otp();
    // "1122334455667788" is split into words in digit order: 0x11223344 first, then 0x55667788.
    EXPECT_EQ(otp.otp_word(kOtpWord), 0x11223344u);
    EXPECT_EQ(otp.otp_word(kOtpWord + 4), 0x55667788u);
    // The low two nibbles, one per written word, each hold 3 for "ro".
    EXPECT_EQ(otp.otp_word(kOtpPermissionRegister) & 0xFFu, 0x33u);
    // The OTP is left unpowered once the list is done.
    EXPECT_FALSE(otp.otp_powered());

    // Same bench and chip, so the words and permissions from the first run are still in place.
    ASSERT_TRUE(bench.describe(
        user_list(otp_entry("otp_word", "write", "0x4B100400", "4", "99999999", "ro"))));
    LogFile log;
    EXPECT_EQ(run_qx5630(bench), -1);
    EXPECT_EQ(log.count("name : otp_word,check_otp_permission fail!\n"), 1) << log.text();
    EXPECT_EQ(otp.otp_word(kOtpWord), 0x11223344u);
}

TEST(UserOperateQx5630, UnknownPermissionIsRefusedBeforeWriting) {
    JsonBench bench("QX5630");
    ASSERT_TRUE(bench.identify());
    ASSERT_TRUE(bench.describe(
        user_list(otp_entry("otp_word", "write", "0x4B100400", "4", "11223344", "rw"))));
    LogFile log;
    EXPECT_EQ(run_qx5630(bench), -1);
    // Only "wr", "ro" and "na" are accepted. The whole description is refused before the word is
    // touched, which stays 0.
    EXPECT_TRUE(log.has("name = otp_word,permission \"rw\" is not wr, ro or na\n"));
    EXPECT_EQ(bench.chip.efuse_otp().otp_word(kOtpWord), 0u);
}

// Written, read back, locked with status bit 11; a locked register refuses the next write.
TEST(UserOperateQx5850, OtpLivesInTheSecurityRegistersWithLockBits) {
    // The bench is built with this part id so that the lock bit can be written without changing
    // the other status bytes.
    JsonBench bench("QX5850", kThreeStatusBytePart);
    ASSERT_TRUE(bench.identify());
    // Address 0x1010 lands at offset 0x10 of security register 1. The read at 0x2001 is of an
    // unwritten register and shows 0xFF bytes.
    ASSERT_TRUE(bench.describe(
        user_list(otp_entry("otp_serial", "write", "0x1010", "8", "0102030405060708", "ro") + "," +
                  otp_entry("otp_peek", "read", "0x2001", "4", "", "wr"))));
    {
        LogFile log;
        EXPECT_EQ(run_qx5850(bench), 1) << log.text();
        EXPECT_TRUE(
            log.has("name = otp_serial,addr = 0x1010,write otp value : \r\n"
                    "01 02 03 04 05 06 07 08\r\n"));
        EXPECT_TRUE(
            log.has("name = otp_serial,addr = 0x1010,read otp value : \r\n"
                    "01 02 03 04 05 06 07 08\r\n"));
        EXPECT_TRUE(log.has("name = otp_serial,addr = 0x1010,set otp permission success.\r\n"));
        EXPECT_TRUE(log.has("name = otp_peek,addr = 0x2001,read otp value : \r\nff ff ff ff\r\n"));
    }
    const auto& secured = bench.chip.flash().security_register(1);
    EXPECT_EQ(secured[0x10], 0x01);
    EXPECT_EQ(secured[0x17], 0x08);
    EXPECT_NE(bench.chip.flash().status_value() & (1u << 11), 0u);
    // Bits 12 and 13 stay clear, so only bit 11 changes among these three bits.
    EXPECT_EQ(bench.chip.flash().status_value() & (3u << 12), 0u);

    ASSERT_TRUE(
        bench.describe(user_list(otp_entry("otp_serial", "write", "0x1010", "1", "FF", "wr"))));
    LogFile log;
    EXPECT_EQ(run_qx5850(bench), -1);
    EXPECT_TRUE(
        log.has("name = otp_serial, OTP_reg_address is 0x00001010,CurrPermission is : 0x1\n"));
    EXPECT_TRUE(
        log.has("name = otp_serial,addr = 0x1010,write otp failed : permission denied.\r\n"));
}

TEST(UserOperateQx5850, OtpAddressOutsideTheRegistersIsRefused) {
    JsonBench bench("QX5850", kThreeStatusBytePart);
    ASSERT_TRUE(bench.identify());
    // The entry starts at offset 0x3E0 of register 1 and covers 16 bytes. It is refused as a
    // whole, and that byte stays erased.
    ASSERT_TRUE(bench.describe(user_list(otp_entry("otp_serial", "write", "0x13E0", "0x10",
                                                   "00112233445566778899aabbccddeeff", "wr"))));
    LogFile log;
    EXPECT_EQ(run_qx5850(bench), -1);
    EXPECT_TRUE(log.has("name : otp_serial,Invalid otp address : 0x000013e0\n")) << log.text();
    EXPECT_EQ(bench.chip.flash().security_register(1)[0x3E0], 0xFF);
}

}  // namespace

// Key material into the simulated chips' key registers, the eFuse image burn and the
// QX5760 secure-boot enable. The simulated key windows take words only while their
// access-enable bits are raised, so a successful read-back shows the bits were raised.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/chip_kind.h"
#include "secure_rig.h"
#include "security/provisioning.h"
#include "support/log_capture.h"

namespace {

using secure_test::Rig;

// The controller's bit 31 and the OTP power register's bit 0 are expected clear after every
// operation, showing access was closed again.
constexpr uint32_t kQx5760Ctrl = 0x44880000;
constexpr uint32_t kQx5760OtpPower = 0x4B00800C;
constexpr uint32_t kBit31 = 1u << 31;

// Reads count consecutive 32-bit registers starting at base, four bytes apart.
std::vector<uint32_t> registers(const Rig& rig, uint32_t base, int count) {
    std::vector<uint32_t> values;
    for (int i = 0; i < count; ++i) values.push_back(rig.chip.register_value(base + 4u * i));
    return values;
}

// A complete set: three public-key words, two app-key words, eight AES words, the chip model, two
// OTA-key words and one IV word.
void set_qx5760_keys(qx::Download& d) {
    d.m_public_key = "A0000001,A0000002,A0000003";
    d.m_app_public_key = "B0000001,B0000002";
    d.m_aes_key = "10,11,12,13,14,15,16,17";
    d.m_schipmodel = "5760";
    d.m_ota_key = "abcd,efgh";
    d.m_ota_iv = "ijkl";
}

TEST(Qx5760Keys, EveryItemLandsInItsWindowAndTheAccessIsClosedAgain) {
    Rig rig("QX5760");
    ASSERT_TRUE(rig.identify());
    set_qx5760_keys(rig.d);
    qx::DownloadSettings settings = rig.settings();

    EXPECT_EQ(qx::write_otp_keys(rig.d, settings), 1);

    EXPECT_EQ(registers(rig, 0x4B005000, 3),
              (std::vector<uint32_t>{0xA0000001, 0xA0000002, 0xA0000003}));
    EXPECT_EQ(registers(rig, 0x4B0048B0, 2), (std::vector<uint32_t>{0xB0000001, 0xB0000002}));
    // w3, w2, w1, w0, w7, w6, w5, w4.
    EXPECT_EQ(registers(rig, 0x4B0057E0, 8),
              (std::vector<uint32_t>{0x13, 0x12, 0x11, 0x10, 0x17, 0x16, 0x15, 0x14}));
    EXPECT_EQ(rig.chip.register_value(0x4B004800), 0x5760u);
    // "abcd" and "efgh" follow ota_word's byte order: first character in the low byte.
    EXPECT_EQ(registers(rig, 0x4B004810, 2), (std::vector<uint32_t>{0x64636261, 0x68676665}));
    EXPECT_EQ(registers(rig, 0x4B004838, 1), (std::vector<uint32_t>{0x6C6B6A69}));
    EXPECT_EQ(rig.chip.register_value(kQx5760Ctrl) & kBit31, 0u);
    EXPECT_EQ(rig.chip.register_value(kQx5760OtpPower) & 1u, 0u);
    // Counts words the simulator rejected because access was not enabled; zero means every word
    // went in while the window was open.
    EXPECT_EQ(rig.chip.secure_boot().refused_key_writes(), 0);
}

TEST(Qx5760Keys, KeyFileWithoutAesSectionFailsOnTheAesCount) {
    Rig rig("QX5760");
    ASSERT_TRUE(rig.identify());
    set_qx5760_keys(rig.d);  // the key file takes precedence
    rig.d.m_efuse_file = rig.write_file("keys",
                                        "[public_key]\r\nboot_key0=C1\r\nboot_key1=0\r\n"
                                        "boot_key2=C3\r\n[app_public_key]\r\n"
                                        "boot_app_key0=D1\r\n");
    qx::DownloadSettings settings = rig.settings();
    qx::test::LogCapture log;

    // The key file has no [aes_key] section, so the AES count check fails with -15 even though
    // m_aes_key holds eight words; the public and app keys were already written by then.
    EXPECT_EQ(qx::write_otp_keys(rig.d, settings), -15);

    EXPECT_EQ(log.count("m_aes_key isn`t equal with 8!\n"), 1);
    // What was written stays; the access enable does not stay raised.
    EXPECT_EQ(registers(rig, 0x4B005000, 2), (std::vector<uint32_t>{0xC1, 0xC3}));
    EXPECT_EQ(rig.chip.register_value(0x4B0048B0), 0xD1u);
    EXPECT_EQ(rig.chip.register_value(0x4B0057E0), 0u);
    EXPECT_EQ(rig.chip.register_value(kQx5760Ctrl) & kBit31, 0u);
    EXPECT_EQ(rig.chip.register_value(kQx5760OtpPower) & 1u, 0u);
}

TEST(Qx5760Keys, MissingItemsStopWithTheirStatus) {
    struct Case {
        std::string qx::Download::*setting;
        const char* value;
        int status;
        const char* message;
    };
    // Each case spoils one item of an otherwise complete set, so only that item's check fails.
    // ",," holds no word and is checked only by its status. An empty chip model shares -14 with
    // the empty AES key.
    const Case cases[] = {
        {&qx::Download::m_public_key, "", -6, "public_Key is empty!\n"},
        {&qx::Download::m_public_key, ",,", -61, nullptr},
        {&qx::Download::m_app_public_key, "", -10, "m_app_public_key is empty!\n"},
        {&qx::Download::m_aes_key, "", -14, "m_aes_key is empty!\n"},
        {&qx::Download::m_aes_key, "1,2,3,4,5,6,7", -15, "m_aes_key isn`t equal with 8!\n"},
        {&qx::Download::m_schipmodel, "", -14, "m_schipmodel is empty!\n"},
        {&qx::Download::m_ota_key, "", -20, "m_ota_key is empty!\n"},
        {&qx::Download::m_ota_key, "abcde", -22,
         "m_ota_key word \"abcde\" is longer than 4 characters\n"},
        {&qx::Download::m_ota_iv, "", -23, "m_ota_iv is empty!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Rig rig("QX5760");
        ASSERT_TRUE(rig.identify());
        set_qx5760_keys(rig.d);
        // The pointer to member selects which string setting this case overwrites.
        rig.d.*c.setting = c.value;
        qx::DownloadSettings settings = rig.settings();
        qx::test::LogCapture log;

        EXPECT_EQ(qx::write_otp_keys(rig.d, settings), c.status);
        if (c.message) {
            EXPECT_EQ(log.count(c.message), 1);
        }
    }
}

// The words 0x5920A000 to 0x5920A00F, in order.
std::vector<uint32_t> sixteen_words() {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < 16; ++i) words.push_back(0x5920A000 + i);
    return words;
}

// Formats as uppercase hex without a prefix, comma-separated. Sixteen bytes hold a comma, eight
// digits and the terminator.
std::string as_list(const std::vector<uint32_t>& words) {
    std::string text;
    for (const uint32_t w : words) {
        char item[16];
        std::snprintf(item, sizeof item, "%s%X", text.empty() ? "" : ",", w);
        text += item;
    }
    return text;
}

TEST(Qx5920PublicKey, SixteenWordsAfterTheDeviceIdCheck) {
    Rig rig("QX5920");
    ASSERT_TRUE(rig.identify());
    rig.d.m_public_key = as_list(sixteen_words());
    qx::DownloadSettings settings = rig.settings();
    qx::test::LogCapture log;

    EXPECT_EQ(qx::write_public_key(rig.d, settings), 1);

    EXPECT_EQ(registers(rig, 0xD02000, 16), sixteen_words());
    // The default device ID is compared with the one read from the chip before any key word goes
    // out.
    EXPECT_EQ(log.count("Defalut = 0x21650820 , Read = 0x21650820\n"), 1);
    // The read-back of the last word, 0x5920A00F, is logged in lowercase hex.
    EXPECT_EQ(log.count("Write = 0x5920a00f , Read = 0x5920a00f\n"), 1);
    // After a successful key write, register 0x802740 holds 0x1E00, the lock value Qx5920Lock
    // shows accepting an image at 0.
    EXPECT_EQ(rig.chip.register_value(0x802740), 0x1E00u);
    EXPECT_EQ(rig.chip.secure_boot().refused_key_writes(), 0);
}

TEST(Qx5920PublicKey, RefusalsWriteNoKeyWord) {
    struct Case {
        const char* name;
        std::string key;
        std::string device_id;
        uint32_t chip_device_id;
        const char* message;
    };
    std::vector<uint32_t> fifteen = sixteen_words();
    fifteen.pop_back();
    // The two key cases are refused on the word count or the empty key. "other device" makes the
    // chip report a different ID. "device option" sets m_device_id, so the expected ID no longer
    // matches the chip's default one.
    const Case cases[] = {
        {"short key", as_list(fifteen), "", 0x21650820,
         "public_Key holds 15 words, it must hold 16!\n"},
        {"empty key", "", "", 0x21650820, "public_Key is empty!\n"},
        {"other device", as_list(sixteen_words()), "", 0x21650821,
         "Write Device_ID data is different with Read!\n Defalut = 0x21650820 , Read = "
         "0x21650821\n"},
        {"device option", as_list(sixteen_words()), "12345678", 0x21650820,
         "Write Device_ID data is different with Read!\n Defalut = 0x12345678 , Read = "
         "0x21650820\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qx::sim::ChipConfig config = secure_test::chip_config("QX5920");
        config.secure_boot.qx5920_device_id = c.chip_device_id;
        Rig rig(config);
        ASSERT_TRUE(rig.identify());
        rig.d.m_public_key = c.key;
        rig.d.m_device_id = c.device_id;
        qx::DownloadSettings settings = rig.settings();
        // Records of command 0x01 are counted before the call so the key cases can show none were
        // added.
        const std::size_t writes_before = rig.command_records(0x01, false).size();
        qx::test::LogCapture log;

        EXPECT_EQ(qx::write_public_key(rig.d, settings), 0);

        EXPECT_EQ(log.count(c.message), 1);
        EXPECT_EQ(rig.chip.register_value(0xD02000), 0u);
        for (const auto& write : rig.command_records(0x01, false)) {
            // Rebuilds the little-endian address from the first four parameter bytes. The top byte
            // is widened to uint32_t first, so the 24-bit shift stays unsigned.
            const uint32_t address = write.params[0] | write.params[1] << 8 |
                                     write.params[2] << 16 | uint32_t{write.params[3]} << 24;
            // 0xD02000..0xD0203C covers the sixteen key registers, 16 × 4 = 0x40 bytes.
            EXPECT_FALSE(address >= 0xD02000 && address <= 0xD0203C);
        }
        // Only "short key" and "empty key" match this test.
        if (std::string(c.name).find("key") != std::string::npos) {
            // Refused before anything at all is written.
            EXPECT_EQ(rig.command_records(0x01, false).size(), writes_before);
        }
        // A refusal leaves bit 31 of 0x802740 clear.
        EXPECT_EQ(rig.chip.register_value(0x802740) & kBit31, 0u);
    }
}

TEST(Qx5920PublicKey, KeyFileDeviceIdDefaultsWhenEmpty) {
    Rig rig("QX5920");
    ASSERT_TRUE(rig.identify());
    // An empty DeviceID falls back to the default ID, which the unmodified chip reports, so the
    // key is written. The words follow as boot_key0..boot_key15 in hex.
    std::string text = "[security_boot]\nDeviceID=\n[public_key]\n";
    const std::vector<uint32_t> words = sixteen_words();
    for (std::size_t i = 0; i < words.size(); ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "boot_key%zu=%X\n", i, words[i]);
        text += line;
    }
    rig.d.m_efuse_file = rig.write_file("keys", text);
    qx::DownloadSettings settings = rig.settings();

    EXPECT_EQ(qx::write_public_key(rig.d, settings), 1);
    EXPECT_EQ(registers(rig, 0xD02000, 16), words);
}

constexpr const char* kEfuseKeyFile =
    "[efuse_cfg]\ncoef1=04030201\nUID=1122334455667788\nraw=07\ndisJtag=1\n"
    "[security_boot]\nsecurity_boot=1\nsecurity_boot_log=1\nsecurity_boot_fastboot=0\n";

TEST(EfuseBurn, ImageLandsInTheChipsFuses) {
    struct Case {
        const char* kind;
        bool key_file;
    };
    // The QX5760 and one QX5920 take the image from the key file; the other QX5920 and the QX5410N
    // take it from words.
    for (const Case c : {Case{"QX5760", true}, Case{"QX5920", true}, Case{"QX5920", false},
                         Case{"QX5410N", false}}) {
        SCOPED_TRACE(testing::Message() << c.kind << (c.key_file ? " key file" : " words"));
        Rig rig(c.kind);
        ASSERT_TRUE(rig.identify());
        std::vector<uint8_t> expected(32, 0);
        if (c.key_file) {
            rig.d.m_efuse_file = rig.write_file("efuse", kEfuseKeyFile);
            // coef1 04030201 becomes 01 02 03 04, the UID is reversed at bytes 16..23, raw=07 is
            // byte 30 and disJtag sets 0x80 in byte 31.
            expected = {1,    2,    3,    4,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,
                        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0, 0, 7, 0x80};
        } else {
            // The first word fills bytes 0..3, the zero word fills 4..7 and A5 lands in byte 8.
            rig.d.m_efuse_key = "11223344,0,A5";
            expected[0] = 0x44, expected[1] = 0x33, expected[2] = 0x22, expected[3] = 0x11;
            expected[8] = 0xA5;
        }
        // Bits already burnt stay.
        rig.chip.efuse_otp().set_efuse_byte(9, 0x40);
        expected[9] |= 0x40;
        qx::DownloadSettings settings = rig.settings();

        EXPECT_EQ(qx::write_efuse(rig.d, settings), 1);

        std::vector<uint8_t> fuses;
        for (int i = 0; i < 32; ++i) fuses.push_back(rig.chip.efuse_otp().efuse_byte(i));
        EXPECT_EQ(fuses, expected);
        // No program request was refused by the simulated fuses.
        EXPECT_EQ(rig.chip.efuse_otp().efuse_refused_programs(), 0);
    }
}

TEST(EfuseBurn, NoImageOrAnUnknownControllerBurnsNothing) {
    struct Case {
        const char* kind;
        const char* words;
        const char* message;
    };
    // The QX5630 case needs eight words: the eighth starts at byte 28, past the chip's four eFuse
    // bytes, so nothing is burnt.
    const Case cases[] = {
        {"QX5760", "", "no eFuse image: neither --efuse-file nor --efuse-key is given\n"},
        {"QX5850", "1", "no eFuse writer is known for this chip\n"},
        {"QX5630", "0,0,0,0,0,0,0,1", "eFuse image byte 28 is beyond the chip's 4 eFuse bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Rig rig(c.kind);
        ASSERT_TRUE(rig.identify());
        rig.d.m_efuse_key = c.words;
        qx::DownloadSettings settings = rig.settings();
        qx::test::LogCapture log;

        EXPECT_EQ(qx::write_efuse(rig.d, settings), 0);
        EXPECT_EQ(log.count(c.message), 1);
        EXPECT_EQ(rig.chip.efuse_otp().efuse_programs(), 0);
    }
}

TEST(SecureBootEnable, BurnsByteThirtyFromTheKeyFileOrTheOptions) {
    struct Case {
        const char* name;
        const char* key_file;
        int enable;
        int log_flag;
        uint8_t byte30;
    };
    // Bit 0 of byte 30 is the enable, bit 1 the log and bit 2 fast boot. A key file overrides the
    // options: "key file off" burns nothing despite enable 1. The log flag alone, without enable,
    // burns nothing.
    const Case cases[] = {
        {"key file", kEfuseKeyFile, 0, 0, 0x03},
        {"key file, fast boot", "[security_boot]\nsecurity_boot=1\nsecurity_boot_fastboot=1\n", 0,
         0, 0x05},
        {"key file off", "[security_boot]\nsecurity_boot=0\n", 1, 0, 0x00},
        {"option", nullptr, 1, 0, 0x01},
        {"option with log", nullptr, 1, 1, 0x03},
        {"nothing asked", nullptr, 0, 1, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig("QX5760");
        ASSERT_TRUE(rig.identify());
        if (c.key_file) rig.d.m_efuse_file = rig.write_file("enable", c.key_file);
        rig.d.m_enable_sec_boot = c.enable;
        rig.d.m_enable_sec_boot_log = c.log_flag;
        qx::DownloadSettings settings = rig.settings();
        qx::test::LogCapture log;

        EXPECT_EQ(qx::enable_secure_boot(rig.d, settings), 1);

        EXPECT_EQ(rig.chip.efuse_otp().efuse_byte(30), c.byte30);
        // The console line appears only when a nonzero byte is burnt.
        EXPECT_EQ(log.count("enable efuse : 1"), c.byte30 != 0 ? 1 : 0);
        EXPECT_EQ(rig.chip.register_value(kQx5760Ctrl) & kBit31, 0u);
        EXPECT_EQ(rig.chip.register_value(kQx5760OtpPower) & 1u, 0u);
    }
}

// The simulated QX5920's lock register decides where images may go.
TEST(Qx5920Lock, ConfiguredLockValueDecidesThePlacement) {
    struct Case {
        uint32_t lock;
        uint32_t start;
        bool accepted;
    };
    // Lock 0x1E00 accepts an image at 0. Lock 0 refuses start 0 but accepts 0x11000.
    for (const Case c :
         {Case{0x1E00, 0x0, true}, Case{0x0, 0x0, false}, Case{0x0, 0x11000, true}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.lock << " " << c.start);
        qx::sim::ChipConfig config = secure_test::chip_config("QX5920");
        config.secure_boot.qx5920_placement = c.lock;
        Rig rig(config);
        const std::vector<uint8_t> image = secure_test::pattern(0x1000, 2);
        rig.add_entry(c.start, image);
        ASSERT_TRUE(rig.identify());

        EXPECT_EQ(rig.d.m_chipset->do_Download_Start(), c.accepted);
        // The flash comparison shows that a refused start writes nothing at that address.
        EXPECT_EQ(rig.flash(c.start, image.size()) == image, c.accepted);
    }
}

}  // namespace

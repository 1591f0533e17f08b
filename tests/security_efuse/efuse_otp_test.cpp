// eFuse bytes and OTP words of the simulated chip through the host's primitives: reads,
// burns that only ever set bits, OTP power, and the OTP permission nibbles.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "efuse_bench.h"
#include "security/efuse.h"
#include "security/otp.h"
#include "security/qx5630_security.h"
#include "support/log_capture.h"

namespace {

using security_efuse_test::Bench;
using security_efuse_test::Bytes;
using security_efuse_test::kOtpPower;
using security_efuse_test::kQx5630Ctrl;

// Bit 31 of the control register; every burn and OTP power-off below must leave it clear.
constexpr uint32_t kEnable = 1u << 31;
// The first AES-key OTP word; the following words come every 4 bytes.
constexpr uint32_t kAesWord0 = 0x4B100460;
// The permission register of the AES-key words (nibbles 0..7 = words 0x460..0x47C).
constexpr uint32_t kAesPermissions = 0x4B10008C;

TEST(Efuse, ReadsTheChipsBytesAndRefusesBytesItLacks) {
    Bench bench;
    bench.fuses().set_efuse_byte(3, 0x20);
    bench.fuses().set_efuse_byte(31, 0xA5);
    ASSERT_TRUE(bench.identify());
    struct Case {
        int index;
        int result;
        uint8_t value;
    };
    // The chip has 32 bytes; the command carries six index bits, so 64 would read byte 0.
    for (const Case c : {Case{3, 1, 0x20}, Case{31, 1, 0xA5}, Case{0, 1, 0x00}, Case{40, -8, 0},
                         Case{64, -8, 0}, Case{-1, -8, 0}}) {
        uint8_t value = 0;
        // The read returns 1 on success and -8 for an index outside the chip's 32 bytes, negatives
        // included; the value is checked only on success.
        EXPECT_EQ(qx::read_efuse_byte(bench.d, kQx5630Ctrl, c.index, value), c.result) << c.index;
        if (c.result == 1) {
            EXPECT_EQ(value, c.value) << c.index;
        }
    }
}

TEST(Efuse, WriteByteSetsBitsKeepsTheOthersAndLowersTheEnable) {
    Bench bench;
    bench.fuses().set_efuse_byte(1, 0x05);
    ASSERT_TRUE(bench.identify());
    qx::test::LogCapture log;

    // Burns 0x80 into byte 1 with bit 31 as the enable. 0x05 | 0x80 = 0x85, so bits already set
    // stay set.
    EXPECT_EQ(qx::EfuseWriteByte(bench.d, kQx5630Ctrl, kQx5630Ctrl, 31, 1, 0x80), 1);

    EXPECT_EQ(bench.fuses().efuse_byte(1), 0x85);
    EXPECT_EQ(bench.chip_register(kQx5630Ctrl) & kEnable, 0u);
    // The log shows the merged value both as written and as read back.
    EXPECT_EQ(log.count("written eFuse, addr = 0x01,write = 0x85,read = 0x85"), 1);
}

TEST(Efuse, ProgramWithoutTheEnableBitBurnsNothingAndFails) {
    Bench bench;
    ASSERT_TRUE(bench.identify());
    qx::test::LogCapture log;

    // Bit 30 is not this chip's enable: the program word goes out without bit 31.
    EXPECT_EQ(qx::EfuseWriteByte(bench.d, kQx5630Ctrl, kQx5630Ctrl, 30, 2, 0x10), -8);

    // Byte 2 stays blank, the chip counts one refused program, and the failed compare gives -8.
    EXPECT_EQ(bench.fuses().efuse_byte(2), 0x00);
    EXPECT_EQ(bench.fuses().efuse_refused_programs(), 1);
    EXPECT_EQ(log.count("write efuse data is different with Read!\n"), 1);
}

TEST(Efuse, PassBurnsWrittenBytesOnTopOfTheirBitsAndReadsTheOthers) {
    Bench bench;
    bench.fuses().set_efuse_byte(0, 0x01);
    bench.fuses().set_efuse_byte(1, 0x3C);
    ASSERT_TRUE(bench.identify());
    qx::EfuseByteMap map;
    map[0] = {.mode = "write", .flag = "true", .value = 0x10};
    map[1] = {.mode = "read", .flag = "true"};
    map[2] = {.mode = "write", .flag = "true", .value = 0x02};
    // The values cover bytes 0 to 3 from start 0. Only map entries in write mode are burned; byte
    // 1 is only read, and byte 3 has no entry at all.
    const uint8_t values[4] = {0x10, 0x00, 0x02, 0x00};
    qx::test::LogCapture log;

    EXPECT_EQ(qx::write_efuse_bytes(bench.d, kQx5630Ctrl, kQx5630Ctrl, 31, 0, 4, values, map), 1);

    // 0x01 | 0x10 = 0x11.
    EXPECT_EQ(bench.fuses().efuse_byte(0), 0x11);
    EXPECT_EQ(bench.fuses().efuse_byte(1), 0x3C);
    EXPECT_EQ(bench.fuses().efuse_byte(2), 0x02);
    EXPECT_EQ(bench.fuses().efuse_byte(3), 0x00);
    EXPECT_EQ(log.count("read eFuse, addr = 0x01,read = 0x3c"), 1);
    EXPECT_EQ(bench.chip_register(kQx5630Ctrl) & kEnable, 0u);
}

// A burn whose read-back misses a bit is repeated (at most ten times).
TEST(Efuse, PassRepeatsABurnThatDidNotTake) {
    struct Case {
        int weak_burns;
        int result;
        uint8_t byte;
        int programs;
    };
    // One burn and at most ten repeats.
    for (const Case c : {Case{1, 1, 0x40, 2}, Case{10, 1, 0x40, 11}, Case{11, -8, 0x00, 11}}) {
        Bench bench;
        ASSERT_TRUE(bench.identify());
        bench.fuses().set_weak_burns(c.weak_burns);
        qx::EfuseByteMap map;
        map[0] = {.mode = "write", .flag = "true", .value = 0x40};
        const uint8_t values[1] = {0x40};
        qx::test::LogCapture log;

        EXPECT_EQ(qx::write_efuse_bytes(bench.d, kQx5630Ctrl, kQx5630Ctrl, 31, 0, 1, values, map),
                  c.result)
            << c.weak_burns;
        EXPECT_EQ(bench.fuses().efuse_byte(0), c.byte) << c.weak_burns;
        EXPECT_EQ(bench.fuses().efuse_programs(), c.programs) << c.weak_burns;
        EXPECT_EQ(log.count("write efuse data is different with Read!\n"), c.result == 1 ? 0 : 1);
        // The enable is lowered even when the pass fails.
        EXPECT_EQ(bench.chip_register(kQx5630Ctrl) & kEnable, 0u);
    }
}

// Each chip raises its eFuse enable its own way: in the program word, or in another register.
TEST(Efuse, EveryFamilyBurnsOnlyWithItsEnable) {
    struct Case {
        const char* kind;
        uint32_t ctrl;
        uint32_t enable_reg;
        int enable_bit;
        bool burns;
    };
    // QX5410N raises its enable in a separate register, 0x00800008, apart from its control
    // register 0x00800074; with bit 30 named as the enable, the burn is refused.
    for (const Case c : {Case{"QX5410N", 0x00800074, 0x00800008, 31, true},
                         Case{"QX5410N", 0x00800074, 0x00800008, 30, false},
                         Case{"QX5760", 0x44880000, 0x44880000, 31, true},
                         Case{"QX5920", 0x44880000, 0x44880000, 31, true},
                         Case{"QX5630", kQx5630Ctrl, kQx5630Ctrl, 31, true}}) {
        Bench bench(c.kind);
        ASSERT_TRUE(bench.identify()) << c.kind;
        qx::EfuseByteMap map;
        map[5] = {.mode = "write", .flag = "true", .value = 0x81};
        // Six values run from byte 0, and only byte 5 is in the map.
        const uint8_t values[6] = {0, 0, 0, 0, 0, 0x81};

        const int ret =
            qx::write_efuse_bytes(bench.d, c.ctrl, c.enable_reg, c.enable_bit, 0, 6, values, map);

        EXPECT_EQ(ret, c.burns ? 1 : -8) << c.kind << " " << c.enable_bit;
        EXPECT_EQ(bench.fuses().efuse_byte(5), c.burns ? 0x81 : 0x00) << c.kind;
        // Afterward the named enable bit reads 0 in every case, including the refused one.
        EXPECT_EQ(bench.chip_register(c.enable_reg) & (1u << c.enable_bit), 0u) << c.kind;
    }
}

TEST(SimPresets, MalformedOrMissingTargetsAreRefused) {
    Bench bench;
    std::string error;
    // Presets take index=value for eFuse bytes and address=value for OTP words.
    EXPECT_TRUE(qx::sim::preset_efuse_byte(bench.fuses(), "3=0x20", error));
    EXPECT_EQ(bench.fuses().efuse_byte(3), 0x20);
    EXPECT_TRUE(qx::sim::preset_otp_word(bench.fuses(), "0x4b100528=0x1234", error));
    EXPECT_EQ(bench.fuses().otp_word(0x4B100528), 0x1234u);
    // Refused: no '=', an empty side, a value over 0xFF, index 0x20 (past the last byte, 31), a
    // non-number, and two '='.
    for (const char* bad : {"3", "=1", "3=", "3=0x100", "0x20=1", "x=1", "3=1=2"}) {
        EXPECT_FALSE(qx::sim::preset_efuse_byte(bench.fuses(), bad, error)) << bad;
    }
    // Refused: no '=', an address that is not a multiple of 4, an address outside the OTP, and a
    // value over 32 bits.
    for (const char* bad :
         {"0x4b100528", "0x4b10052a=1", "0x12345678=1", "0x4b100528=0x100000000"}) {
        EXPECT_FALSE(qx::sim::preset_otp_word(bench.fuses(), bad, error)) << bad;
    }
    Bench no_otp("QX5410N");
    // QX5410N has no OTP to preset.
    EXPECT_FALSE(qx::sim::preset_otp_word(no_otp.fuses(), "0x4b100528=1", error));
}

TEST(Otp, PowerOnAndOffFollowTheChipsPowerBit) {
    Bench bench;
    ASSERT_TRUE(bench.identify());
    ASSERT_FALSE(bench.fuses().otp_powered());

    // Power-on raises bit 31 of the QX5630 control register along with the OTP power; power-off
    // clears both.
    EXPECT_EQ(qx::otp_power_on(bench.d, qx::kQx5630OtpRegisters), 1);
    EXPECT_TRUE(bench.fuses().otp_powered());
    EXPECT_NE(bench.chip_register(kQx5630Ctrl) & kEnable, 0u);

    EXPECT_EQ(qx::otp_power_off(bench.d, qx::kQx5630OtpRegisters), 1);
    EXPECT_FALSE(bench.fuses().otp_powered());
    EXPECT_EQ(bench.chip_register(kQx5630Ctrl) & kEnable, 0u);
}

TEST(Otp, WriteProgramsBlankWordsAndLeavesTheOtpUnpowered) {
    for (const bool big_endian : {false, true}) {
        Bench bench;
        ASSERT_TRUE(bench.identify());
        qx::DownloadSettings settings;
        settings.big_endian = big_endian;
        // Eight bytes make two words.
        const Bytes data = {0x2F, 0xC0, 0x87, 0x75, 0x01, 0x02, 0x03, 0x04};

        EXPECT_TRUE(qx::OtpWrite(bench.d, kAesWord0, data.data(), 8, settings));

        // With big_endian false the bytes 2F C0 87 75 form 0x2FC08775, first byte highest; with
        // true they form 0x7587C02F, first byte lowest.
        EXPECT_EQ(bench.fuses().otp_word(kAesWord0), big_endian ? 0x7587C02Fu : 0x2FC08775u);
        EXPECT_EQ(bench.fuses().otp_word(kAesWord0 + 4), big_endian ? 0x04030201u : 0x01020304u);
        // Powered down by setting the power-down bit again.
        EXPECT_FALSE(bench.fuses().otp_powered());
        EXPECT_NE(bench.chip_register(kOtpPower) & 0x8u, 0u);
        EXPECT_EQ(bench.chip_register(kQx5630Ctrl) & kEnable, 0u);
    }
}

TEST(Otp, WriteLeavesAProgrammedWordAndGoesOn) {
    Bench bench;
    // Word 0 holds another value, word 1 already equals the new data, and word 2 is blank.
    bench.fuses().set_otp_word(kAesWord0, 0x11111111);
    bench.fuses().set_otp_word(kAesWord0 + 4, 0x01020304);
    ASSERT_TRUE(bench.identify());
    qx::DownloadSettings settings;
    const Bytes data = {0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0x02, 0x03, 0x04, 0x55, 0x66, 0x77, 0x88};
    qx::test::LogCapture log;

    // OtpWrite still returns true even though one word could not take its data.
    EXPECT_TRUE(qx::OtpWrite(bench.d, kAesWord0, data.data(), 12, settings));

    // Word 0 keeps 0x11111111 rather than the data's 0xAABBCCDD, while word 2 takes 0x55667788.
    EXPECT_EQ(bench.fuses().otp_word(kAesWord0), 0x11111111u);
    EXPECT_EQ(bench.fuses().otp_word(kAesWord0 + 8), 0x55667788u);
    // Only the word holding another value is reported.
    EXPECT_EQ(log.count("name: OTP write , Write data is different with Read! raw data : "
                        "0x11111111 , reg_v : 0xaabbccdd \n"),
              1);
    EXPECT_EQ(log.text().find("raw data : 0x01020304"), std::string::npos);
}

TEST(Otp, WriteWhosePowerOnFailsTouchesNoWord) {
    Bench bench;
    ASSERT_TRUE(bench.identify());
    // Drops every WriteReg to the OTP power register, so powering on fails.
    bench.link->tamper = [](Bytes& frame) {
        uint32_t address = 0;
        uint32_t value = 0;
        return security_efuse_test::write_reg_frame(frame, address, value) && address == kOtpPower;
    };
    // Only frames sent after this point are checked.
    const std::size_t before = bench.link->writes.size();
    qx::DownloadSettings settings;
    const Bytes data = {1, 2, 3, 4};

    EXPECT_FALSE(qx::OtpWrite(bench.d, kAesWord0, data.data(), 4, settings));

    EXPECT_EQ(bench.fuses().otp_word(kAesWord0), 0u);
    // After the failed power-on, no WriteReg frame may address 0x4B100400..0x4B1007FC, the range
    // that contains the AES-key words.
    for (std::size_t i = before; i < bench.link->writes.size(); ++i) {
        uint32_t address = 0;
        uint32_t value = 0;
        if (security_efuse_test::write_reg_frame(bench.link->writes[i], address, value)) {
            EXPECT_FALSE(address >= 0x4B100400 && address <= 0x4B1007FC) << std::hex << address;
        }
    }
}

TEST(Otp, PermissionRequestsFollowTheNibbleOrder) {
    struct Case {
        uint32_t current;
        const char* requested;
        int result;
        uint32_t after;
    };
    // "ro" (3) over "na" (15) is refused; "na" over "ro" is taken; an unknown text is refused.
    for (const Case c : {Case{0xF, "ro", 0, 0xF}, Case{0x3, "na", 1, 0xF}, Case{0x0, "ro", 1, 0x3},
                         Case{0x3, "wr", 0, 0x3}, Case{0x0, "rw", 0, 0x0}}) {
        Bench bench;
        // Word 0x4B100464 is nibble 1 of its register.
        bench.fuses().set_otp_word(kAesPermissions, c.current << 4);
        ASSERT_TRUE(bench.identify());

        // In these cases only a move to a higher nibble is taken: 0 to 3 and 3 to 15 pass, while
        // 15 to 3 and 3 to 0 fail; "rw" is no known text. 1 means taken and 0 means refused.
        EXPECT_EQ(qx::set_otp_permission(bench.d, "aes_key", kAesWord0 + 4, c.requested, false),
                  c.result)
            << c.requested << " over " << c.current;
        // A refused request leaves the register as it was.
        EXPECT_EQ(bench.fuses().otp_word(kAesPermissions), c.after << 4) << c.requested;
    }
}

TEST(Otp, PermissionChecksAndTheChipAgree) {
    Bench bench;
    // Word 0 "wr", word 1 "ro", word 2 "na".
    bench.fuses().set_otp_word(kAesPermissions, 0xF30);
    // Words 0 to 2 hold 0x100, 0x101 and 0x102.
    for (int i = 0; i < 3; ++i) bench.fuses().set_otp_word(kAesWord0 + 4 * i, 0x100 + i);
    ASSERT_TRUE(bench.identify());
    qx::Download& d = bench.d;

    EXPECT_TRUE(qx::check_otp_permission(d, "w", kAesWord0, "wr", true));
    EXPECT_FALSE(qx::check_otp_permission(d, "w", kAesWord0 + 4, "wr", true));
    EXPECT_TRUE(qx::check_otp_permission(d, "r", kAesWord0 + 4, "ro", false));
    EXPECT_FALSE(qx::check_otp_permission(d, "r", kAesWord0 + 4, "wr", false));
    EXPECT_FALSE(qx::check_otp_permission(d, "r", kAesWord0 + 8, "na", false));
    // 0x4B010C00 is not one of the AES-key words: the check fails, and a set request returns -3.
    EXPECT_FALSE(qx::check_otp_permission(d, "r", 0x4B010C00, "ro", false));
    EXPECT_EQ(qx::set_otp_permission(d, "x", 0x4B010C00, "ro", false), -3);

    // The chip itself: a "na" word reads 0, an "ro" word keeps its value when written.
    ASSERT_EQ(qx::otp_power_on(d, qx::kQx5630OtpRegisters), 1);
    uint32_t value = 0;
    // The "na" word 2 reads 0 even though it holds 0x102.
    EXPECT_EQ(d.ReadRegister(kAesWord0 + 8, value), 1);
    EXPECT_EQ(value, 0u);
    // The write command itself succeeds, but the "ro" word 1 keeps 0x101.
    EXPECT_EQ(d.WriteRegister(kAesWord0 + 4, 0xFFFF), 1);
    EXPECT_EQ(bench.fuses().otp_word(kAesWord0 + 4), 0x101u);
    ASSERT_EQ(qx::otp_power_off(d, qx::kQx5630OtpRegisters), 1);
}

TEST(Otp, UnpoweredOtpTakesNoWrite) {
    Bench bench;
    ASSERT_TRUE(bench.identify());
    // The write is accepted on the link, yet the word stays blank.
    EXPECT_EQ(bench.d.WriteRegister(kAesWord0, 0x1234), 1);
    EXPECT_EQ(bench.fuses().otp_word(kAesWord0), 0u);
}

TEST(Otp, AesKeyLockSetsEveryNibbleToNoAccess) {
    Bench bench;
    bench.fuses().set_otp_word(kAesWord0, 0xC0FFEE);
    ASSERT_TRUE(bench.identify());

    EXPECT_TRUE(qx::SetAesKeyPermissionNa(bench.d));

    // All eight nibbles at 15 give 0xFFFFFFFF.
    EXPECT_EQ(bench.fuses().otp_word(kAesPermissions), 0xFFFFFFFFu);
    // Starting at 1 shows that the read really returned 0.
    uint32_t value = 1;
    EXPECT_EQ(bench.d.ReadRegister(kAesWord0, value), 1);
    EXPECT_EQ(value, 0u);
}

}  // namespace

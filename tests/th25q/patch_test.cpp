// The security-register primitives, the vendor test mode of the simulated part, the
// high-temperature patch and the 0x1370CD id repair, in virtual time.
#include <gtest/gtest.h>

#include <numeric>

#include "boot/boot_intf.h"
#include "chips/th25q_flash.h"
#include "security/security_register.h"
#include "th25q_rig.h"

namespace {

using th25q_test::Bytes;
using th25q_test::Rig;
using th25q_test::th_config;

// kMid16 is used by the security-register, test-mode and high-temperature tests; kMid40 by the MID
// repair.
constexpr uint32_t kMid16 = 0x1560EB;
constexpr uint32_t kMid40 = 0x1360CD;

TEST(SecurityRegister, ProgramsInPagesReadsInPiecesAndErases) {
    Rig rig(th_config(kMid16));
    qx::CBootIntf boot(&rig.d.m_uart);
    Bytes data(300);
    // 300 bytes counting up from 1 and wrapping at 256.
    std::iota(data.begin(), data.end(), uint8_t{1});
    // Starting at 0x1010, the 300 bytes go out as pages at 0x1010, 0x1050, 0x1090, 0x10D0 and
    // 0x1110 (4 × 64 + 44). That is a 0x06 and a 0x42 per page, 10 transfers in all.
    ASSERT_EQ(qx::SecurityRegisterProgram(boot, 0x1010, data.data(), 300), qx::kBootOk);
    // 64-byte pages at ascending addresses, each after its own write enable.
    const auto spi = rig.spi_commands();
    ASSERT_EQ(spi.size(), 10u);
    for (std::size_t page = 0; page < 5; ++page) {
        EXPECT_EQ(spi[2 * page], Bytes{0x06});
        const uint32_t address = 0x1010 + 64 * static_cast<uint32_t>(page);
        // Each 0x42 carries a zero byte, the page address high byte then low byte, and then the
        // data, so byte 5 is the page's first data byte.
        EXPECT_EQ(Bytes(spi[2 * page + 1].begin(), spi[2 * page + 1].begin() + 5),
                  (Bytes{0x42, 0x00, static_cast<uint8_t>(address >> 8),
                         static_cast<uint8_t>(address), data[64 * page]}));
    }
    Bytes back(300);
    ASSERT_EQ(qx::SecurityRegisterRead(boot, 0x1010, back.data(), 300), qx::kBootOk);
    EXPECT_EQ(back, data);
    // Address 0x1010 lands in security register 1 at offset 0x10.
    const auto& reg = rig.chip.flash().security_register(1);
    EXPECT_EQ(Bytes(reg.begin() + 0x10, reg.begin() + 0x10 + 300), data);

    // A short program is one command, still after a write enable.
    const uint8_t one = 0x0F;
    // Address 0x2000 selects security register 2, offset 0.
    ASSERT_EQ(qx::SecurityRegisterProgram(boot, 0x2000, &one, 1), qx::kBootOk);
    EXPECT_EQ(rig.chip.flash().security_register(2)[0], 0x0F);

    // The test sends the write enable itself before the erase.
    ASSERT_EQ(qx::SecurityRegisterWriteEnable(boot), qx::kBootOk);
    const uint64_t before = rig.clock.now_us();
    ASSERT_EQ(qx::SecurityRegisterErase(boot, 0x1000), qx::kBootOk);
    // The erase must take at least 8 ms of virtual time.
    EXPECT_GE(rig.clock.now_us() - before, 8000u);
    ASSERT_EQ(qx::SecurityRegisterRead(boot, 0x1010, back.data(), 300), qx::kBootOk);
    // Erasing register 1 at 0x1000 clears the whole range written above to 0xFF.
    EXPECT_EQ(back, Bytes(300, 0xFF));
}

TEST(Th25qTestMode, VendorAreaAnswersOnlyInsideTheTestMode) {
    // The vendor area holds the high-temperature level, here set to 0x12, at 0x0005E3.
    Rig rig(th_config(kMid16, {.high_temperature_level = 0x12}));
    qx::CBootIntf boot(&rig.d.m_uart);
    uint8_t value = 0;
    // Outside the test mode 0x0005E3 is a user security-register byte (erased).
    ASSERT_EQ(qx::Th25qReadSecurityByte(boot, 0x0005E3, value), qx::kBootOk);
    EXPECT_EQ(value, 0xFF);
    // The entry returns 3; the lost-link test below counts three commands for it.
    ASSERT_EQ(qx::EnterVendorTestMode(boot), 3);
    EXPECT_TRUE(rig.vendor().in_test_mode());
    ASSERT_EQ(qx::Th25qReadSecurityByte(boot, 0x0005E3, value), qx::kBootOk);
    EXPECT_EQ(value, 0x12);
    ASSERT_EQ(qx::ExitVendorTestMode(boot), qx::kBootOk);
    EXPECT_FALSE(rig.vendor().in_test_mode());
}

struct PatchCase {
    const char* name;
    uint8_t level;
    // stubborn: how many programs the part ignores before one takes.
    int stubborn;
    int result;
    int programs;        // 42 00 05 07 8F commands
    uint8_t byte_after;  // the byte at 0x000507
};

// 0x16 and 0x40 need no program, and 0x00 and 0xFF are refused without one. Otherwise up to ten
// programs are tried, each after its own 0x06. A program that takes leaves 0x7F & 0x8F = 0x0F at
// 0x000507; nine ignored programs then a tenth still passes, while ten ignored ones fail with the
// byte unchanged.
TEST(HighTemperaturePatch, ProgramsOnlyWhenNeededAndChecksBits4To6) {
    const PatchCase cases[] = {
        {"already patched (0x16)", 0x16, 0, qx::kPatchOk, 0, 0x7F},
        {"already patched (0x40)", 0x40, 0, qx::kPatchOk, 0, 0x7F},
        {"level byte 0x00", 0x00, 0, qx::kPatchFailed, 0, 0x7F},
        {"level byte 0xFF", 0xFF, 0, qx::kPatchFailed, 0, 0x7F},
        {"first program takes", 0x15, 0, qx::kPatchOk, 1, 0x0F},
        {"tenth program takes", 0x10, 9, qx::kPatchOk, 10, 0x0F},
        {"no program takes in ten", 0x10, 10, qx::kPatchFailed, 10, 0x7F},
    };
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(th_config(kMid16, {.high_temperature_level = c.level,
                                   .high_temperature_byte = 0x7F,
                                   .stubborn_programs = c.stubborn}));
        EXPECT_EQ(qx::th25q_hign_temperature_patch(rig.d), c.result);
        EXPECT_EQ(rig.count_spi({0x42, 0x00, 0x05, 0x07, 0x8F}), c.programs);
        EXPECT_EQ(rig.vendor().vendor_byte(0x000507), c.byte_after);
        // Both configuration writes happen in every case, even when the patch answers early.
        EXPECT_EQ(rig.vendor().configuration_writes(), (Bytes{0x01, 0x02}));
        // Programs are one per write enable.
        EXPECT_EQ(rig.count_spi({0x06}), c.programs);
        // Only a patch that programmed leaves the test mode; the early answers keep it.
        EXPECT_EQ(rig.vendor().in_test_mode(), c.programs == 0);
    }
}

TEST(HighTemperaturePatch, ALostLinkFailsAndLeavesTheTestModeAsItIs) {
    auto config = th_config(kMid16, {.high_temperature_level = 0x10});
    // The link dies before the 0x42 program, so no vendor write happens and the part stays in test
    // mode.
    config.faults.stop_after = 7;  // enter (3), two configuration writes, the read, 0x06
    Rig rig(config);
    EXPECT_EQ(qx::th25q_hign_temperature_patch(rig.d), qx::kPatchFailed);
    EXPECT_TRUE(rig.vendor().in_test_mode());
    EXPECT_EQ(rig.vendor().vendor_writes(), 0);
}

// Reads the MID through a fresh boot interface on the rig's UART.
uint32_t read_mid(Rig& rig) {
    qx::CBootIntf boot(&rig.d.m_uart);
    uint32_t mid = 0;
    EXPECT_EQ(boot.FlashGetMID(mid), qx::kBootOk);
    return mid;
}

TEST(RepairTsingtengMid, TheUnrepairedPartAnswers1360CDAfterwards) {
    // An unrepaired part answers 0x1370CD until the repair runs.
    Rig rig(th_config(kMid40, {.unrepaired_mid = true}));
    EXPECT_EQ(read_mid(rig), 0x1370CDu);
    EXPECT_TRUE(qx::RepairTsingtengMid(rig.d));
    EXPECT_EQ(read_mid(rig), 0x1360CDu);
    EXPECT_EQ(rig.vendor().vendor_byte(0x000101), 0x60);
    EXPECT_FALSE(rig.vendor().in_test_mode());
    // One pass: the byte read 0x60 after its two programs.
    EXPECT_EQ(rig.count_spi({0x42, 0x00, 0x01, 0x01, 0xEF}), 2);
    // The repair makes a single configuration write, 0x01.
    EXPECT_EQ(rig.vendor().configuration_writes(), Bytes{0x01});
}

TEST(RepairTsingtengMid, ALostLinkGivesFalse) {
    auto config = th_config(kMid40, {.unrepaired_mid = true});
    // With only five commands answered, the repair cannot finish and returns false.
    config.faults.stop_after = 5;
    Rig rig(config);
    EXPECT_FALSE(qx::RepairTsingtengMid(rig.d));
}

}  // namespace

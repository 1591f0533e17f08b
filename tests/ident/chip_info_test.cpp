// The whole chip identification in virtual time: chip, flash and the working rate.
#include <gtest/gtest.h>

#include "boot/boot_intf.h"
#include "boot/chip_kind.h"
#include "ident_fixture.h"

namespace {

using ident_test::chip_config;
using ident_test::LogCapture;
using ident_test::SimChip;

// The short-frame command code counted to prove whether the loader ever asked the chip to change
// its rate.
constexpr uint8_t kSetBaudRate = 0x0F;

TEST(GetChipInfo, IdentifiesAndSwitchesToTheWorkingRate) {
    SimChip sim(chip_config("QX5410N", 0x1540C8));
    ASSERT_EQ(sim.d.get_chip_info(sim.record()), 1);
    EXPECT_EQ(sim.d.m_chip_kind, qx::SOC_QX5410N);
    EXPECT_EQ(sim.d.m_flash_mid, 0x1540C8u);
    EXPECT_NE(sim.d.m_chipset, nullptr);
    // The bench opens at 115200, so a different rate here, matched by the simulated chip's own
    // UART, shows that both ends switched together.
    EXPECT_NE(sim.d.m_uart.CurrentBaud(), 115200);
    EXPECT_EQ(sim.chip.uart_baud(), sim.d.m_uart.CurrentBaud());
    qx::CBootIntf boot(&sim.d.m_uart);
    // A link check at the new rate proves the chip still answers after the switch.
    EXPECT_EQ(boot.LinkCheck(0.1), qx::kBootOk);
}

// Identified chips without a family end the run before the rate changes.
TEST(GetChipInfo, ChipWithoutFamilyEndsWithChipsetNull) {
    for (const char* kind : {"QX5410A", "QX5380A"}) {
        SCOPED_TRACE(kind);
        LogCapture log;
        SimChip sim(chip_config(kind, 0x1540C8));
        EXPECT_EQ(sim.d.get_chip_info(sim.record()), 0);
        EXPECT_EQ(log.count("chipset is null"), 1);
        // No rate command was sent and the port stays at 115200, so a chip without a family stops
        // the run before any rate change.
        EXPECT_EQ(sim.short_commands(kSetBaudRate), 0);
        EXPECT_EQ(sim.d.m_uart.CurrentBaud(), 115200);
    }
}

TEST(GetChipInfo, UnsupportedFlashEndsBeforeTheRateChanges) {
    LogCapture log;
    SimChip sim(chip_config("QX5410N", 0x1540C8));
    // With a retry count of 0 there is no recovery pass, and the tamper drops every MID request,
    // so the MID read fails outright.
    sim.d.m_retry_count = 0;
    sim.link->tamper = [](const ident_test::Bytes& frame) {
        return ident_test::is_mid_request(frame);
    };
    EXPECT_EQ(sim.d.get_chip_info(sim.record()), 0);
    EXPECT_EQ(log.count("GetFlashMid fail!"), 1);
    EXPECT_EQ(sim.short_commands(kSetBaudRate), 0);
}

}  // namespace

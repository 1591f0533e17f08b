// The working-rate switch by chip kind, the DCO and APLL clock changes, the DCO
// calibration and connect_retry_ready, against the simulated chip in virtual time
// with its exact rate check on: a host rate that differs from the chip's loses every byte.
#include <gtest/gtest.h>

#include "boot/boot_intf.h"
#include "boot/chip_kind.h"
#include "clock_fixture.h"

namespace {

using clock_test::ClockRig;
using clock_test::LogCapture;
using clock_test::strict_chip;

// Register the switch checks read back: bits 8 to 20 hold the UART divider, which the tests
// compare with the source clock divided by the rate, minus one.
constexpr uint32_t kUartCfg = 0x00802100;
// Bit 6 of this register is what the tests set to put the UART on the DCO before a divider change,
// and expect cleared after the DCO switch.
constexpr uint32_t kIcuMux = 0x00802000;
// Calibration word that sctrl_dco_cali rewrites. Writing it makes the simulated interface busy,
// and a value of 0 makes every calibration fail.
constexpr uint32_t kDcoWord = 0x0080005C;

// Builds a fresh boot interface on the rig's UART and runs one link check. With the strict rate
// check on, this passes only when the host and the chip run at the same rate.
bool link_ok(ClockRig& rig) {
    qx::CBootIntf boot(&rig.d.m_uart);
    return boot.LinkCheck(0.05) == qx::kBootOk;
}

// One DCO switch: the rate asked for, the rate the host passes through while only the divider has
// changed, and the rate both ends settle on.
struct DcoCase {
    int requested;
    int intermediate;
    int final_rate;
};

TEST(BaudSwitch, DcoPathGoesThroughTheCrystalRateOfTheNewDivider) {
    // The intermediate rates come from the new divider: 2000000 gives 120000000 / 2000000 - 1 =
    // 59, and 26000000 / 60 = 433333. For 3000000 the divider is 39, and 26000000 / 40 = 650000.
    for (const DcoCase c : {DcoCase{2000000, 433333, 2000000}, DcoCase{3000000, 650000, 3000000}}) {
        SCOPED_TRACE(c.requested);
        ClockRig rig(strict_chip("QX5410N"), qx::SOC_QX5410N);
        LogCapture log;
        // A high-speed switch on UART type 1 is the case that takes the DCO path with calibration
        // in these cases.
        rig.d.m_high_speed = 1;
        rig.d.m_uart_type = 1;
        rig.d.m_baudrate = c.requested;
        ASSERT_EQ(rig.d.SwitchToWorkingBaud(rig.record), 1);

        // The host's rate changes must be exactly the intermediate rate, then the final one.
        EXPECT_EQ(rig.backend->distinct_rates(), (std::vector<int>{c.intermediate, c.final_rate}));
        EXPECT_EQ(rig.d.m_uart.CurrentBaud(), c.final_rate);
        EXPECT_EQ(rig.chip.uart_baud(), c.final_rate);
        EXPECT_TRUE(link_ok(rig));
        EXPECT_EQ((rig.chip.register_value(kUartCfg) >> 8) & 0x1FFF,
                  static_cast<uint32_t>(120000000 / c.final_rate - 1));
        EXPECT_EQ(rig.chip.register_value(kIcuMux), 0x00u);         // DCO, bit 6 cleared
        EXPECT_EQ(rig.chip.register_value(0x00802700), 0x301u);     // SPI divider 3
        EXPECT_EQ(rig.chip.register_value(0x00800008), 0x10u);      // high-speed system clock
        EXPECT_EQ(rig.chip.register_value(kDcoWord), 0x03270000u);  // calibrated
        // The intermediate rate is logged once, so the switch passed through it only one time.
        EXPECT_EQ(log.count("actual_baud " + std::to_string(c.intermediate)), 1);
        EXPECT_EQ(log.count("<<<< Exit"), 1);
        EXPECT_EQ(log.count("Current baudrate : " + std::to_string(c.final_rate) + " success"), 1);
    }
}

// With the UART already on the DCO the divider change alone moves it to the final rate,
// while the host stays at the crystal rate: the read-back is lost and the switch fails.
TEST(BaudSwitch, DividerChangeOnAUartAlreadyOnTheDcoLosesTheLink) {
    // With bit 6 already set, the chip moves straight to 2000000 while the host waits at 433333.
    // The read-back is lost, the call returns -1, and the chip is left at the new rate.
    ClockRig rig(strict_chip("QX5410N"), qx::SOC_QX5410N);
    LogCapture log;
    rig.chip.set_register(kIcuMux, 0x40);
    EXPECT_EQ(rig.d.uart_set_baudrate_ext_a(2000000, 0), -1);
    EXPECT_EQ(log.count("REG_APB3_UART_CFG set failed"), 1);
    EXPECT_EQ(rig.backend->distinct_rates(), (std::vector<int>{433333}));
    EXPECT_EQ(rig.chip.uart_baud(), 2000000);
}

// uart_cfg is the UART config register's address on each kind, because the two kinds keep it at
// different addresses.
struct ApllCase {
    const char* kind_name;
    uint8_t kind;
    int baud;
    int intermediate;
    uint32_t uart_cfg;
};

TEST(BaudSwitch, ApllSetUpGoesThroughTheCrystalRateOfTheNewDivider) {
    const ApllCase cases[] = {
        {"QX5630", qx::SOC_QX5630, 3000000, 866666, 0x44820010},
        {"QX5760", qx::SOC_QX5760, 2000000, 577777, 0x44820000},
    };
    for (const ApllCase& c : cases) {
        SCOPED_TRACE(c.kind_name);
        ClockRig rig(strict_chip(c.kind_name), c.kind);
        LogCapture log;
        // These registers are seeded so the checks below can see them rewritten: QX5630 must cut
        // 0x44870010 to 0x01, and QX5760 must turn 0x44010110 into 0x280.
        rig.chip.set_register(0x44870010, 0xFF01);
        rig.chip.set_register(0x44010110, 0x160);
        // Each kind has its own entry point: QX5630 switches inside its early HAL init, and QX5760
        // through its own high-rate routine.
        const bool done = c.kind == qx::SOC_QX5630 ? rig.d.sys_hal_early_init(c.baud)
                                                   : rig.d.set_high_baudrate_qx5760(c.baud);
        ASSERT_TRUE(done);
        EXPECT_EQ(rig.backend->distinct_rates(), (std::vector<int>{c.intermediate, c.baud}));
        EXPECT_EQ(rig.d.m_uart.CurrentBaud(), c.baud);
        EXPECT_EQ(rig.chip.uart_baud(), c.baud);
        EXPECT_TRUE(link_ok(rig));
        // The APLL path divides 90 MHz. For example, 3000000 gives 29 and 2000000 gives 44, and
        // 26000000 divided by 30 and by 45 gives the intermediates 866666 and 577777.
        EXPECT_EQ((rig.chip.register_value(c.uart_cfg) >> 8) & 0x1FFF,
                  static_cast<uint32_t>(90000000 / c.baud - 1));
        EXPECT_NE(rig.chip.register_value(0x44010020) & (1u << 10), 0u);
        if (c.kind == qx::SOC_QX5630) {
            EXPECT_EQ(log.count("sys_hal_early_init success"), 1);
            EXPECT_EQ(rig.chip.register_value(0x44870010), 0x01u);
            EXPECT_NE(rig.chip.register_value(0x440004B0) & 0x200, 0u);
            EXPECT_EQ(rig.chip.register_value(0x44010168), 0x88AF2EC9u);
        } else {
            EXPECT_NE(rig.chip.register_value(0x44010118) & (1u << 11), 0u);
            EXPECT_EQ(rig.chip.register_value(0x44010110), 0x280u);
            EXPECT_EQ(rig.chip.register_value(0x4401012C) & 0x3800, 0x3800u);
        }
    }
}

// rate and baudrate_after can differ: on some paths the link runs below the request while
// m_baudrate keeps the requested value.
struct SwitchCase {
    const char* name;
    const char* chip;
    uint8_t kind;
    int high_speed;
    int uart_type;
    int requested;
    int rate;            // host and chip after the switch
    int baudrate_after;  // m_baudrate
};

TEST(BaudSwitch, EachKindReachesItsRate) {
    using namespace qx;
    // QX5630 maps 961200 to 650000. At high speed it lands on 1000000 on UART type 1 and 2600000
    // on type 2, yet m_baudrate stays 3000000. QX5850 and QX5410 cap at 2000000 and store that
    // value.
    const SwitchCase cases[] = {
        {"QX5630 uses 961200 as 650000", "QX5630", SOC_QX5630, 0, 1, 961200, 650000, 650000},
        {"QX5630 uses 512000 as 500000", "QX5630", SOC_QX5630, 0, 1, 512000, 500000, 500000},
        {"QX5760 keeps 1500000", "QX5760", SOC_QX5760, 0, 1, 1500000, 1500000, 1500000},
        {"QX5630 high speed on a CH340", "QX5630", SOC_QX5630, 1, 1, 3000000, 1000000, 3000000},
        {"QX5630 high speed on a CP210", "QX5630", SOC_QX5630, 1, 2, 3000000, 2600000, 3000000},
        {"QX5850 high speed", "QX5850", SOC_QX5850, 1, 1, 3000000, 2000000, 2000000},
        {"QX5410N without high speed", "QX5410N", SOC_QX5410N, 0, 1, 1500000, 1500000, 1500000},
        {"QX5270N plain switch", "QX5270N", SOC_QX5270N, 0, 1, 921600, 921600, 921600},
        {"QX5410 plain switch, high speed", "QX5410", SOC_QX5410, 1, 1, 3000000, 2000000, 2000000},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClockRig rig(strict_chip(c.chip), c.kind);
        LogCapture log;
        rig.d.m_high_speed = c.high_speed;
        rig.d.m_uart_type = c.uart_type;
        rig.d.m_baudrate = c.requested;
        ASSERT_EQ(rig.d.SwitchToWorkingBaud(rig.record), 1);
        EXPECT_EQ(rig.d.m_uart.CurrentBaud(), c.rate);
        EXPECT_EQ(rig.chip.uart_baud(), c.rate);
        EXPECT_TRUE(link_ok(rig));
        EXPECT_EQ(rig.d.m_baudrate, c.baudrate_after);
        // The success line reports m_baudrate, not the rate on the wire, which is why the CH340
        // row logs 3000000.
        EXPECT_EQ(log.count("Current baudrate : " + std::to_string(c.baudrate_after) + " success"),
                  1);
    }
}

// A retry count of 0 makes the switch report success without sending a single command, so the host
// stays at 115200.
TEST(BaudSwitch, RetryCountZeroSendsNothing) {
    ClockRig rig(strict_chip("QX5850"), qx::SOC_QX5850);
    rig.d.m_retry_count = 0;
    rig.d.m_baudrate = 2000000;
    EXPECT_EQ(rig.d.SwitchToWorkingBaud(rig.record), 1);
    EXPECT_EQ(rig.chip.commands_handled(), 0u);
    EXPECT_EQ(rig.d.m_uart.CurrentBaud(), 115200);
}

// Each listed line must appear exactly once in the log.
struct FailCase {
    const char* name;
    const char* chip;
    uint8_t kind;
    int high_speed;
    std::vector<std::string> lines;
};

// A chip whose answers never arrive: each path gives up with its message after its budget.
TEST(BaudSwitch, EachPathGivesUpWithItsMessage) {
    using namespace qx;
    // With m_retry_count set to 2, the loop paths log attempts [ 0 ] and [ 1 ] before their fail
    // message.
    const FailCase cases[] = {
        {"plain switch: 21 link checks", "QX5270N", SOC_QX5270N, 0, {"TOVAR_SWDL_SetBR fail"}},
        {"retry loop",
         "QX5850",
         SOC_QX5850,
         1,
         {"enter loop mode : ConnectRetry and SetBR [ 0 ]",
          "enter loop mode : ConnectRetry and SetBR [ 1 ]", "TOVAR_SWDL_SetBR5410N fail"}},
        {"QX5630 high speed loop",
         "QX5630",
         SOC_QX5630,
         1,
         {"enter loop mode : ConnectRetry and SetBR [ 0 ]",
          "enter loop mode : ConnectRetry and SetBR [ 1 ]", "TOVAR_SWDL_SetBR5410N fail"}},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        qx::sim::ChipConfig config = strict_chip(c.chip);
        // Every answer from the chip is dropped, so no path can ever see a reply.
        config.faults.drop = 1.0;
        ClockRig rig(config, c.kind);
        LogCapture log;
        rig.d.m_retry_count = 2;
        rig.d.m_high_speed = c.high_speed;
        rig.d.m_baudrate = 3000000;
        EXPECT_EQ(rig.d.SwitchToWorkingBaud(rig.record), 0);
        for (const std::string& line : c.lines) EXPECT_EQ(log.count(line), 1) << line;
        // No success message of any kind may be logged on a failed path.
        EXPECT_EQ(log.text().find("success"), std::string::npos);
    }
}

// An analog word that reads 0 fails every calibration: five attempts, four reconnects.
TEST(BaudSwitch, DcoCalibrationFailsFiveTimes) {
    // With the calibration word reading 0, the attempts are numbered 0 to 4, with a reconnect
    // between each pair. The chip stays at 115200 because the rate change never happens.
    ClockRig rig(strict_chip("QX5410N"), qx::SOC_QX5410N);
    LogCapture log;
    rig.chip.set_register(kDcoWord, 0);
    rig.d.m_high_speed = 1;
    rig.d.m_baudrate = 3000000;
    EXPECT_EQ(rig.d.SwitchToWorkingBaud(rig.record), 0);
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_EQ(log.count("sctrl_dco_cali fail - ( " + std::to_string(attempt) + " )"), 1);
    }
    EXPECT_EQ(log.count("Gotten Bus..."), 4);
    EXPECT_EQ(rig.chip.uart_baud(), 115200);
}

// The requested kind decides the result here: kind 5 ends at 0x03270000 from either starting word,
// and kind 7 at 0x07270000.
struct CaliCase {
    int kind;
    uint32_t word_before;
    uint32_t word_after;
};

TEST(DcoCalibration, WritesTheCalibrationSequence) {
    for (const CaliCase c :
         {CaliCase{5, 0x0A000000, 0x03270000}, CaliCase{5, 0x0E000000, 0x03270000},
          CaliCase{7, 0x0E000000, 0x07270000}}) {
        SCOPED_TRACE(testing::Message() << c.kind << std::hex << " " << c.word_before);
        ClockRig rig(strict_chip("QX5410N"), qx::SOC_QX5410N);
        rig.chip.set_register(kDcoWord, c.word_before);
        EXPECT_TRUE(rig.d.sctrl_dco_cali(c.kind));
        EXPECT_EQ(rig.chip.register_value(kDcoWord), c.word_after);
    }
}

// Counts register reads whose first three parameter bytes are 0x40, 0x00, 0x80. Read
// little-endian, these give 0x00800040, the status register the next test zeroes.
int status_reads(const qx::sim::ChipModel& chip) {
    int n = 0;
    for (const qx::sim::CommandRecord& r : chip.command_log()) {
        if (std::string(r.name) == "ReadReg" && r.params.size() >= 4 && r.params[0] == 0x40 &&
            r.params[1] == 0x00 && r.params[2] == 0x80)
            ++n;
    }
    return n;
}

// The busy-poll budget is counted over the whole process: a calibration fails at the
// next multiple of five.
TEST(DcoCalibration, BusyPollsCountOverTheProcess) {
    // The interface stays busy for 10 seconds of virtual time, longer than any poll budget.
    qx::sim::ChipConfig config = strict_chip("QX5410N");
    config.timings.dco_busy_us = 10000000;
    ClockRig rig(config, qx::SOC_QX5410N);
    rig.chip.set_register(0x00800040, 0);
    rig.d.WriteRegister(kDcoWord, 0x0A000000);  // the interface turns busy
    // s_dco_busy_polls is static, so it carries over between calls. Starting it at 3 means the
    // first call fails after 2 polls, at 5. The second call then needs 5 more polls to reach 10,
    // for 7 status reads in total.
    qx::Download::s_dco_busy_polls = 3;
    EXPECT_FALSE(rig.d.sctrl_dco_cali(5));
    EXPECT_EQ(qx::Download::s_dco_busy_polls, 5);
    EXPECT_EQ(status_reads(rig.chip), 2);
    EXPECT_FALSE(rig.d.sctrl_dco_cali(5));
    EXPECT_EQ(qx::Download::s_dco_busy_polls, 10);
    EXPECT_EQ(status_reads(rig.chip), 7);
}

// At high speed, 3000000 is brought down to 2000000. The first attempt, [0], passes and leaves
// both ends at that rate.
TEST(ConnectRetryReady, ReconnectsAndSwitchesToTheCrystalRate) {
    ClockRig rig(strict_chip("QX5410N"), qx::SOC_QX5410N);
    LogCapture log;
    rig.d.m_retry_count = 3;
    rig.d.m_high_speed = 1;
    rig.d.m_baudrate = 3000000;
    EXPECT_EQ(rig.d.connect_retry_ready(), 1);
    EXPECT_EQ(log.count("[0] QX_SWDL_ConnectRetry ->pass"), 1);
    EXPECT_EQ(rig.d.m_uart.CurrentBaud(), 2000000);
    EXPECT_EQ(rig.chip.uart_baud(), 2000000);
    EXPECT_TRUE(link_ok(rig));
}

// The first reconnect fails to open the port. With two attempts allowed, [1] passes and the
// requested 1500000 is kept.
TEST(ConnectRetryReady, SucceedsOnTheLastAllowedAttempt) {
    ClockRig rig(strict_chip("QX5410N"), qx::SOC_QX5410N);
    LogCapture log;
    rig.d.m_retry_count = 2;
    rig.d.m_baudrate = 1500000;
    rig.backend->refuse_opens = 1;  // the first reconnect finds no port
    EXPECT_EQ(rig.d.connect_retry_ready(), 1);
    EXPECT_EQ(log.count("[1] QX_SWDL_ConnectRetry ->pass"), 1);
    EXPECT_EQ(rig.chip.uart_baud(), 1500000);
}

// Whether there are no retries or two, the same fail message appears once and no attempt logs a
// pass.
TEST(ConnectRetryReady, FailsWithItsMessage) {
    for (int retries : {0, 2}) {
        SCOPED_TRACE(retries);
        qx::sim::ChipConfig config = strict_chip("QX5410N");
        config.faults.drop = 1.0;
        ClockRig rig(config, qx::SOC_QX5410N);
        LogCapture log;
        rig.d.m_retry_count = retries;
        EXPECT_EQ(rig.d.connect_retry_ready(), 0);
        EXPECT_EQ(log.count("Connect_SetBR5410N fail [2323] [Download::connect_retry_ready]"), 1);
        EXPECT_EQ(log.text().find("->pass"), std::string::npos);
    }
}

}  // namespace

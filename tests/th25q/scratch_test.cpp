// The scratch-test dispatcher, its probe, and the scratch tests against the
// simulated TH parts in virtual time.
#include <gtest/gtest.h>

#include <string>

#include "boot/boot_intf.h"
#include "chips/th25q_flash.h"
#include "security/security_register.h"
#include "th25q_rig.h"

namespace {

using th25q_test::Bytes;
using th25q_test::Rig;
using th25q_test::th_config;

// kMid16 selects chip_scratch_test_16, kMid80 test 80 and kMid40 test 40.
constexpr uint32_t kMid16 = 0x1560EB;
constexpr uint32_t kMid80 = 0x1460CD;
constexpr uint32_t kMid40 = 0x1360CD;

// -1 leaves the probe answer unset; any other value is the byte the probe returns.
qx::sim::Th25qConfig flagged(uint32_t flag, int probe = -1) {
    qx::sim::Th25qConfig config;
    config.scratch_flag = flag;
    config.probe_byte = probe;
    return config;
}

int count(const std::string& text, const std::string& piece) {
    int n = 0;
    // Searching again from at + 1 also counts overlapping occurrences; e.g. "aa" occurs three
    // times in "aaaa".
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

TEST(ScratchTestDispatch, OtherPartsGetNoTestAndNoTraffic) {
    // 0x1540C8 is not one of the three parts: the dispatcher answers done, sends nothing and
    // leaves mid unchanged.
    Rig rig(th_config(0x1540C8));
    uint32_t mid = 0x1540C8;
    EXPECT_EQ(qx::ScratchTestDispatch(rig.d, mid), qx::kScratchAlreadyDone);
    EXPECT_EQ(mid, 0x1540C8u);
    EXPECT_TRUE(rig.chip.command_log().empty());
}

struct ProbeCase {
    const char* name;
    uint32_t part;
    int probe_byte;
    uint32_t mid_after;
    Bytes flag_read;  // the first bytes of the flag read, empty for none
};

TEST(ScratchTestDispatch, AnUnknownMidIsProbedAndTheProbeChoosesTheTest) {
    // With mid 0, each case's probe answer decides which test runs and what mid becomes. The flag
    // read's address bytes show which test was chosen: 0x0BED, 0x01ED or 0x00ED. Probe byte 0x12
    // chooses none, leaves mid 0 and sends only the probe.
    const ProbeCase cases[] = {
        {"ff: test 16", kMid16, -1, kMid16, {0x48, 0x00, 0x0B, 0xED}},
        {"77: test 80", kMid80, -1, kMid80, {0x48, 0x00, 0x01, 0xED}},
        {"33: test 40", kMid40, -1, kMid40, {0x48, 0x00, 0x00, 0xED}},
        {"anything else: no test", kMid40, 0x12, 0, {}},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag is already kScratchDoneFlag, so any test that runs stops at its flag read and
        // the dispatcher answers done.
        Rig rig(th_config(c.part, flagged(qx::kScratchDoneFlag, c.probe_byte)));
        uint32_t mid = 0;
        EXPECT_EQ(qx::ScratchTestDispatch(rig.d, mid), qx::kScratchAlreadyDone);
        EXPECT_EQ(mid, c.mid_after);
        const auto spi = rig.spi_commands();
        ASSERT_FALSE(spi.empty());
        // The probe is always the first SPI transfer.
        EXPECT_EQ(spi[0], (Bytes{0x5A, 0x00, 0x00, 0x34, 0x00, 0x00, 0x00, 0x00}));
        if (c.flag_read.empty()) {
            EXPECT_EQ(spi.size(), 1u);
        } else {
            EXPECT_EQ(rig.count_spi(c.flag_read), 1);
        }
    }
}

struct DoneCase {
    const char* name;
    uint32_t part;
    // The test run directly, without the dispatcher; configuration lists the writes it must make.
    int (*test)(qx::Download&);
    Bytes configuration;
};

TEST(ScratchTest, AFlagOf555555EndsTheTestWith999) {
    const DoneCase cases[] = {
        {"chip_scratch_test_16", kMid16, qx::chip_scratch_test_16, {0x01, 0x02}},
        {"chip_scratch_test_80", kMid80, qx::chip_scratch_test_80, {0x01}},
        {"chip_scratch_test_40", kMid40, qx::chip_scratch_test_40, {0x01}},
    };
    for (const DoneCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(th_config(c.part, flagged(qx::kScratchDoneFlag)));
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.test(rig.d), qx::kScratchAlreadyDone);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string name = c.name;
        // Each of begin, flag and end must print exactly once, so a run that repeats or loops
        // shows up.
        for (const std::string& line : {name + " begin", name + " flag: 0x555555", name + " end"})
            EXPECT_EQ(count(out, line), 1) << line << "\n" << out;
        EXPECT_EQ(rig.vendor().configuration_writes(), c.configuration);
        // The link stays at 115200 when the flag stops the test.
        EXPECT_EQ(rig.chip.uart_baud(), 115200);
        EXPECT_FALSE(rig.vendor().in_test_mode());
    }
}

TEST(ScratchTest, Test16ChecksTheRegistersKeepsTheirDataAndMarksThePart) {
    Rig rig(th_config(kMid16));
    qx::CBootIntf boot(&rig.d.m_uart);
    // Register 1 holds data, register 2 holds data and is locked, register 3 is blank.
    Bytes data(1024);
    // Data bytes i * 7 + 3, wrapping at 256.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(qx::SecurityRegisterProgram(boot, 0x1000, data.data(), 1024), qx::kBootOk);
    ASSERT_EQ(qx::SecurityRegisterProgram(boot, 0x2000, data.data(), 16), qx::kBootOk);
    // Sets lock bit LB2, so register 2 is locked after its 16 bytes are written.
    ASSERT_EQ(boot.FlashWriteSR(2, 0x01, 0x1000), qx::kBootOk);  // LB2
    const int commands_before = static_cast<int>(rig.spi_commands().size());

    testing::internal::CaptureStdout();
    EXPECT_EQ(qx::chip_scratch_test_16(rig.d), qx::kScratchOk);
    std::string out = testing::internal::GetCapturedStdout();
    for (const char* line : {"chip_scratch_test_16 begin", "chip_scratch_test_16 flag: 0xffffff",
                             "chip_scratch_test_16 end"})
        EXPECT_EQ(count(out, line), 1) << line << "\n" << out;

    const auto& flash = rig.chip.flash();
    // Register 1 still holds all 1024 bytes after the test.
    EXPECT_EQ(Bytes(flash.security_register(1).begin(), flash.security_register(1).end()), data);
    // Only register 1 gets the 0x44 command: the locked register 2 and the blank register 3 get
    // none.
    EXPECT_EQ(rig.count_spi({0x44, 0x00, 0x10, 0x00}), 1);
    EXPECT_EQ(rig.count_spi({0x44, 0x00, 0x20, 0x00}), 0);
    EXPECT_EQ(rig.count_spi({0x44, 0x00, 0x30, 0x00}), 0);
    EXPECT_EQ(Bytes(flash.security_register(2).begin(), flash.security_register(2).begin() + 16),
              Bytes(data.begin(), data.begin() + 16));
    // The three vendor bytes 0x000BED–0x000BEF become 0x55, the flag that later reads 0x555555.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(rig.vendor().vendor_byte(0x000BED + i), 0x55);
    // The test leaves the link raised to 460800.
    EXPECT_EQ(rig.chip.uart_baud(), 460800);
    EXPECT_FALSE(rig.vendor().in_test_mode());
    EXPECT_GT(static_cast<int>(rig.spi_commands().size()), commands_before);

    // The part is marked: the next run stops at the flag.
    testing::internal::CaptureStdout();
    uint32_t mid = kMid16;
    // The dispatcher, given kMid16, runs test 16, which finds the mark.
    EXPECT_EQ(qx::ScratchTestDispatch(rig.d, mid), qx::kScratchAlreadyDone);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "chip_scratch_test_16 flag: 0x555555"), 1) << out;
}

TEST(ScratchTest, ARegisterThatDoesNotEraseFailsButKeepsItsData) {
    qx::sim::Th25qConfig th25q;
    // Register 1 does not erase.
    th25q.worn_register = 1;
    Rig rig(th_config(kMid40, th25q));
    qx::CBootIntf boot(&rig.d.m_uart);
    const Bytes data = {0x12, 0x34, 0x56, 0x78};
    ASSERT_EQ(qx::SecurityRegisterProgram(boot, 0x1000, data.data(), 4), qx::kBootOk);
    // The test reports the register as not blank and keeps its original four bytes.
    EXPECT_EQ(qx::chip_scratch_test_40(rig.d), qx::kScratchNotBlank);
    const auto& reg = rig.chip.flash().security_register(1);
    EXPECT_EQ(Bytes(reg.begin(), reg.begin() + 4), data);
    EXPECT_EQ(rig.count_spi({0x44, 0x00, 0x10, 0x00}), 1);
    // A failing test does not write the flag byte at 0x0000ED.
    EXPECT_EQ(rig.vendor().vendor_byte(0x0000ED), 0xFF);
    EXPECT_FALSE(rig.vendor().in_test_mode());
}

struct FailureCase {
    const char* name;
    uint32_t part;
    uint64_t answered;
    int result;
};

TEST(ScratchTest, EachFailingStepHasItsCode) {
    // Each answered count cuts the link at a different step, and each step has its own return
    // code. With four answers, test 16 fails at its second configuration write (-6), while test
    // 40, which has only one, reaches the flag read (-7). At five, -1 is the failed link raise,
    // which alone prints "SetBR5410N fail!".
    const FailureCase cases[] = {
        {"0xCC", kMid40, 1, -3},
        {"0xAA", kMid40, 2, -4},
        {"first configuration write", kMid40, 3, -5},
        {"second configuration write", kMid16, 4, -6},
        {"flag read", kMid40, 4, -7},
        {"the link cannot be raised", kMid40, 5, -1},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = th_config(c.part);
        config.faults.stop_after = c.answered;
        Rig rig(config);
        rig.d.m_retry_count = 2;
        rig.d.m_fast_link = 1;
        testing::internal::CaptureStdout();
        const int result =
            c.part == kMid16 ? qx::chip_scratch_test_16(rig.d) : qx::chip_scratch_test_40(rig.d);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(count(out, "SetBR5410N fail!"), c.result == -1 ? 1 : 0) << out;
        // The end line is printed even when the test fails.
        EXPECT_NE(
            out.find(c.part == kMid16 ? "chip_scratch_test_16 end" : "chip_scratch_test_40 end"),
            std::string::npos);
    }
}

TEST(ScratchTestDispatch, RunsAFailingTestThreeTimesAndAnswersTheLastResult) {
    auto config = th_config(kMid16);
    // The link dies after the first answered command, so every run fails.
    config.faults.stop_after = 1;
    Rig rig(config);
    uint32_t mid = kMid16;
    testing::internal::CaptureStdout();
    EXPECT_EQ(qx::ScratchTestDispatch(rig.d, mid), -2);
    const std::string out = testing::internal::GetCapturedStdout();
    // Three begin lines: the dispatcher ran the test three times and returned -2, the last run's
    // result.
    EXPECT_EQ(count(out, "chip_scratch_test_16 begin"), 3) << out;
}

}  // namespace

// Register helpers against the simulated chip in virtual time: retries, waits and
// messages, the analog busy-bit wait, and the analog set-up by revision word.
#include <gtest/gtest.h>

#include <functional>

#include "boot/chip_kind.h"
#include "clock_fixture.h"

namespace {

using clock_test::ClockRig;
using clock_test::LogCapture;
using clock_test::strict_chip;

// Starts from the strict chip and sets its drop fault to 1.0; in every case that uses it no
// register request is answered, so each helper runs its whole retry schedule.
qx::sim::ChipConfig silent_chip(const char* kind) {
    qx::sim::ChipConfig config = strict_chip(kind);
    config.faults.drop = 1.0;
    return config;
}

// Against a chip that answers, one write and two different read helpers succeed at once: the chip
// model's own store confirms the write, and no "failed" line may be logged, since no retry was
// needed.
TEST(RegisterAccess, AnswersOfALiveChip) {
    ClockRig rig(strict_chip("QX5410N"), qx::SOC_QX5410N);
    LogCapture log;
    EXPECT_EQ(rig.d.WriteRegister(0x00802700, 0x12345678), 1);
    EXPECT_EQ(rig.chip.register_value(0x00802700), 0x12345678u);
    uint32_t value = 0;
    EXPECT_EQ(rig.d.ReadRegister(0x00802700, value), 1);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(rig.d.ReadRegisterValue(0x00802700), 0x12345678u);
    EXPECT_EQ(log.text().find("failed"), std::string::npos);
}

// One silent-chip scenario: the helper to call, its expected return, the log lines it must produce
// and a window of elapsed virtual seconds. Wrapping each call as an int-returning function lets
// status helpers and ReadRegisterValue, which returns the value itself, share one table.
struct SilentCase {
    const char* name;
    uint8_t kind;
    std::function<int(qx::Download&)> call;
    int result;
    std::vector<std::string> lines;  // each logged exactly once
    double min_s, max_s;
};

TEST(RegisterAccess, RetriesWaitsAndMessagesOnASilentChip) {
    // The windows follow from the names: three 50 ms attempts with a 5 ms pause after each give
    // 0.165 s; five attempts taking 0.300 s with 10 ms pauses, or 0.250 s on a QX5630 without
    // them, mean 50 ms per attempt; one 50 ms write plus 10 ms gives 0.060 s.
    const SilentCase cases[] = {
        {"ReadRegister: 3 attempts of 50 ms, 5 ms apart",
         qx::SOC_QX5410N,
         [](qx::Download& d) {
             uint32_t v = 0;
             return d.ReadRegister(0x00802100, v);
         },
         -1,
         {"read 0x802100 failed, retry 0", "read 0x802100 failed, retry 1",
          "read 0x802100 failed, retry 2"},
         0.165,
         0.172},
        {"ReadRegisterValue: 5 attempts, 10 ms apart, one message",
         qx::SOC_QX5410N,
         [](qx::Download& d) { return static_cast<int>(d.ReadRegisterValue(0x44010004)); },
         0,
         {"read 0x44010004 failed, retry 0"},
         0.300,
         0.310},
        {"ReadRegisterValue on a QX5630 does not pause",
         qx::SOC_QX5630,
         [](qx::Download& d) { return static_cast<int>(d.ReadRegisterValue(0x44010004)); },
         0,
         {"read 0x44010004 failed, retry 0"},
         0.250,
         0.258},
        {"WriteRegister: one attempt, then 10 ms",
         qx::SOC_QX5410N,
         [](qx::Download& d) { return d.WriteRegister(0x00802000, 0xAB); },
         -1,
         {"write 0x802000=0xab, retry 0"},
         0.060,
         0.063},
        {"WriteRegister on a QX5630",
         qx::SOC_QX5630,
         [](qx::Download& d) { return d.WriteRegister(0x00802000, 0xAB); },
         -1,
         {"write 0x802000=0xab, retry 0"},
         0.050,
         0.053},
    };
    for (const SilentCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The simulated chip is always a QX5410N; only the kind the controller is told changes, so
        // the QX5630 rows differ only by the controller's own pauses.
        ClockRig rig(silent_chip("QX5410N"), c.kind);
        LogCapture log;
        // Taken after the rig is built, so the traffic of connect is not counted.
        const uint64_t start = rig.clock.now_us();
        EXPECT_EQ(c.call(rig.d), c.result);
        EXPECT_GE(rig.seconds_since(start), c.min_s);
        EXPECT_LE(rig.seconds_since(start), c.max_s);
        for (const std::string& line : c.lines) EXPECT_EQ(log.count(line), 1) << line;
        // For the ReadRegisterValue rows this shows that attempts after the first fail without a
        // message.
        EXPECT_EQ(log.count("read 0x44010004 failed, retry 1"), 0);
    }
}

// Times of the chip's reads of the analog busy word after the last write to `address`.
std::vector<uint64_t> busy_polls_after_write(const qx::sim::ChipModel& chip, uint32_t address,
                                             uint64_t& write_time) {
    // Walks the command log in order. The address is the first four parameter bytes, least
    // significant first, with the top byte widened before its 24-bit shift so the result stays
    // unsigned. Commands with fewer than four bytes count as address 0. Each write to the address
    // clears the list, so only busy-word reads after the last such write remain.
    std::vector<uint64_t> polls;
    for (const qx::sim::CommandRecord& r : chip.command_log()) {
        const uint32_t a = r.params.size() >= 4
                               ? r.params[0] | (r.params[1] << 8) | (r.params[2] << 16) |
                                     (uint32_t{r.params[3]} << 24)
                               : 0;
        if (std::string(r.name) == "WriteReg" && a == address) {
            write_time = r.time_us;
            polls.clear();
        } else if (std::string(r.name) == "ReadReg" && a == 0x440100E8) {
            polls.push_back(r.time_us);
        }
    }
    return polls;
}

TEST(RegisterAccess, AnalogWritesWaitForTheirBusyBit) {
    qx::sim::ChipConfig config = strict_chip("QX5630");
    // The busy bit stays up for 5 ms after an analog write, so a controller that waits must read
    // the busy word both before and after that point.
    config.timings.analog_busy_us = 5000;
    ClockRig rig(config, qx::SOC_QX5630);
    rig.chip.set_register(0x44010100, 0xFFFFFFFF);

    // By the expected values the arguments are address, lowest bit, field width and value: 0 in
    // the one-bit field at bit 26 turns the all-ones word into 0xFBFFFFFF.
    rig.d.SetRegisterField(0x44010100, 26, 1, 0);
    EXPECT_EQ(rig.chip.register_value(0x44010100), 0xFBFFFFFFu);
    uint64_t written = 0;
    std::vector<uint64_t> polls = busy_polls_after_write(rig.chip, 0x44010100, written);
    ASSERT_GE(polls.size(), 2u);
    EXPECT_LT(polls.front(), written + 5000);  // seen busy
    EXPECT_GE(polls.back(), written + 5000);   // and waited until clear

    // This register starts at zero, so value 1 in the three-bit field at bit 10 reads back as
    // 0x400.
    rig.d.SetRegisterField(0x44010114, 10, 3, 1);
    EXPECT_EQ(rig.chip.register_value(0x44010114), 0x400u);
    polls = busy_polls_after_write(rig.chip, 0x44010114, written);
    ASSERT_FALSE(polls.empty());
    EXPECT_GE(polls.back(), written + 5000);
}

// One revision word the chip reports and the values AnalogClockInit must leave behind for it, in
// the registers whose content depends on that word.
struct TrimCase {
    uint32_t revision_word;
    uint32_t reg_120, reg_128, reg_12c, reg_130, reg_134, reg_164;
    bool bit6_of_10c;
    uint32_t supply;
};

TEST(AnalogClockInit, TrimsByRevisionAndSupplySetUp) {
    // The first two words leave 0x44010164 at zero, bit 6 of 0x4401010C clear and the supply word
    // at 0x02000000; the last two set 0x44010164, set that bit and use 0x05000000.
    const TrimCase cases[] = {
        {0x22710042, 0x57E62FFE, 0xC35543C7, 0x9FEF31F7, 0x9F03EF6F, 0x1F6FB3FF, 0, false,
         0x02000000},
        {0x22C20000, 0x57E62F26, 0xC35543C7, 0xD77EB9FF, 0xD77ECA4A, 0x547AB0F5, 0, false,
         0x02000000},
        {0x23641234, 0x57E62F26, 0xC35543C7, 0xD07EB878, 0xD07ECA40, 0x727070EE, 0x0961FAA4, true,
         0x05000000},
        {0x30000000, 0x57E62F26, 0xC3D543A7, 0xF47E9878, 0xF47ECA20, 0x727070EE, 0x0961FAA4, true,
         0x05000000},
    };
    for (const TrimCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.revision_word);
        qx::sim::ChipConfig config = strict_chip("QX5630");
        config.revision = c.revision_word;
        ClockRig rig(config, qx::SOC_QX5630);
        rig.d.AnalogClockInit();
        EXPECT_EQ(rig.chip.register_value(0x44010120), c.reg_120);
        // These registers expect the same value for every revision word; bit 26 of 0x44010100 and
        // bit 10 of 0x44010114 are the fields the busy-bit test writes.
        EXPECT_EQ(rig.chip.register_value(0x44010124), 0x787BC8A4u & ~(1u << 9));
        EXPECT_EQ(rig.chip.register_value(0x44010128), c.reg_128);
        EXPECT_EQ(rig.chip.register_value(0x4401012C), c.reg_12c);
        EXPECT_EQ(rig.chip.register_value(0x44010130), c.reg_130);
        EXPECT_EQ(rig.chip.register_value(0x44010134), c.reg_134);
        EXPECT_EQ(rig.chip.register_value(0x44010164), c.reg_164);
        EXPECT_EQ(rig.chip.register_value(0x4401010C), 0xC5F00B88u | (c.bit6_of_10c ? 0x40 : 0));
        EXPECT_EQ(rig.chip.register_value(0x44010100), 0xF1305B56u & ~(1u << 26));
        EXPECT_EQ(rig.chip.register_value(0x44010114), 0x2Cu | 0x400);
        EXPECT_EQ(rig.chip.register_value(0x44010024), c.supply);
        // Mode 0, level 0: both supply steps ran; the UART clock stayed on the crystal.
        EXPECT_EQ(rig.chip.register_value(0x44010020), 0x23u);
        EXPECT_EQ(rig.chip.uart_baud(), 115200);
    }
}

}  // namespace

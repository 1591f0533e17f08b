// The working rate by request, bridge, chip and clock mode, and its write-back.
#include <gtest/gtest.h>

#include "boot/chip_kind.h"
#include "controller/download.h"

namespace {

struct RateCase {
    int high_speed;
    int uart_type;
    uint8_t kind;
    int requested;
    int mode;
    int expected;
};

TEST(EffectiveBaud, FollowsBridgeChipAndMode) {
    using namespace qx;
    const RateCase cases[] = {
        // Without high speed only the bridge's cap applies.
        {0, 1, SOC_QX5410N, 921600, 2, 921600},
        {0, 1, SOC_QX5410N, 2500000, 0, 2000000},
        {0, 2, SOC_QX5630, 2700000, 2, 2600000},
        {0, 3, SOC_QX5850, 2500000, 2, 2000000},
        // High speed on the crystal (mode 0).
        {1, 1, SOC_QX5410N, 3000000, 0, 2000000},
        {1, 2, SOC_QX5410N, 3000000, 0, 2600000},
        {1, 3, SOC_QX5410N, 3000000, 0, 1000000},
        // High speed on the fast clock (mode 2).
        {1, 1, SOC_QX5410N, 3000000, 2, 3000000},
        {1, 1, SOC_QX5760, 4000000, 2, 3000000},
        {1, 1, SOC_QX5850, 3000000, 2, 2000000},
        {1, 1, SOC_QX5410N, 2500000, 2, 2000000},
        {1, 2, SOC_QX5630, 3250000, 2, 3250000},
        {1, 2, SOC_QX5630, 3200000, 2, 2600000},
        {1, 2, SOC_QX5850, 3500000, 2, 2600000},
        {1, 2, SOC_QX5410N, 2900000, 2, 2000000},
        {1, 3, SOC_QX5410N, 3000000, 2, 2000000},
        // Another mode leaves the request alone.
        {1, 1, SOC_QX5410N, 3000000, 1, 3000000},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "high speed " << c.high_speed << ", bridge " << c.uart_type << ", kind "
                     << int{c.kind} << ", " << c.requested << ", mode " << c.mode);
        Download d;
        d.m_high_speed = c.high_speed;
        d.m_uart_type = c.uart_type;
        d.m_chip_kind = c.kind;
        d.m_baudrate = c.requested;
        EXPECT_EQ(d.EffectiveBaud(c.mode), c.expected);
        EXPECT_EQ(d.m_baudrate, c.expected);
    }
}

// The crystal cap of mode 0 is written back, so a later mode 2 starts from it.
TEST(EffectiveBaud, WritesItsResultBack) {
    qx::Download d;
    d.m_high_speed = 1;
    d.m_uart_type = 1;
    d.m_chip_kind = qx::SOC_QX5410N;
    d.m_baudrate = 3000000;
    EXPECT_EQ(d.EffectiveBaud(0), 2000000);
    EXPECT_EQ(d.EffectiveBaud(2), 2000000);
    EXPECT_EQ(d.m_baudrate, 2000000);
}

}  // namespace

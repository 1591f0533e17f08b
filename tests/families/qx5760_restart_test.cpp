// The QX5760 starts its erase-and-write pass over after a failed write, re-acquiring the bus
// each time, at most ten times.
#include <gtest/gtest.h>

#include "chips/family_download.h"
#include "chips/flash_engine.h"
#include "family_bench.h"

namespace {

using families_test::Bench;
using families_test::LogFile;

// Every programmed sector comes out with a flipped bit and the process has used up its sector
// reconnections, so each write pass fails at its first sector. The reset pulse of fast-link
// mode 1 brings the chip back to its loader for every restart.
TEST(Qx5760Restarts, AFailedWritePassStartsOverTenTimesThenFails) {
    qx::sim::ChipConfig config = families_test::chip_config("QX5760");
    config.faults.flip = 1.0;
    Bench bench(config);
    bench.d.m_fast_link = 1;
    bench.add_entry(0x11000, 0x1000);
    LogFile log;
    ASSERT_TRUE(bench.identify());
    const int reconnects_before = qx::reconnect_count.exchange(qx::kMaxSectorReconnects);

    EXPECT_FALSE(bench.d.m_chipset->do_Download_Start());

    const int passes = qx::kQx5760WriteRestarts + 1;
    EXPECT_EQ(log.count("[ 0 ] Begin write to flash..."), passes);
    EXPECT_EQ(log.count("retry failed,RetryCounts = 6 ,File address = 0x00000000"), passes);
    EXPECT_EQ(log.count("QX_SWDL_ConnectRetry fail!"), 0);
    EXPECT_EQ(log.count("WriteFlash ->pass"), 0);
    EXPECT_EQ(log.count("Enprotect pass"), 0);
    // The finishing step still runs.
    EXPECT_EQ(log.count("Boot_Reboot\n"), 1);
    qx::reconnect_count = reconnects_before;
}

}  // namespace

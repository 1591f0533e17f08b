// End to end through a pseudo-terminal: bus acquisition and chip identification
// of a QX5410N with a GD25Q16B (build/qx_chip_sim) on the system clock, ending at
// the working rate.
#include <gtest/gtest.h>

#include <cstdlib>

#include "boot/boot_intf.h"
#include "boot/chip_kind.h"
#include "support/chip_sim_process.h"
#include "bt/flash_common.h"
#include "chips/wifi_5410n.h"
#include "controller/download.h"

namespace {

constexpr int kPort = 9;

TEST(ChipInfoPtyEndToEnd, IdentifiesQx5410nWithGd25q16bAtTheDefaultRate) {
    qx::test::ChipSimProcess sim({"--chip", "QX5410N", "--mid", "1540C8", "--firmware"});
    ASSERT_TRUE(sim.ok()) << "cannot run " << qx::test::ChipSimProcess::program();
    setenv("QX_LOADER_COM9", sim.slave_path().c_str(), 1);

    qx::Download d;
    d.m_port = kPort;
    d.m_getbus_timeout = 5.0f;
    const int default_rate = d.m_baudrate;
    ASSERT_EQ(d.connect(kPort, 115200), 1);
    qx::DownloadSettings record;
    qx::FileEntry entry;
    entry.file_startAddr = 0x0;
    record.file_list = {entry};
    ASSERT_TRUE(d.AcquireBusForRun(record));

    ASSERT_EQ(d.get_chip_info(record), 1);
    EXPECT_EQ(d.m_chip_kind, qx::SOC_QX5410N);
    EXPECT_NE(dynamic_cast<qx::CQX_WIFI_5410N*>(d.m_chipset.get()), nullptr);
    EXPECT_EQ(d.m_flash_mid, 0x1540C8u);
    ASSERT_NE(d.m_flash_info, nullptr);
    EXPECT_STREQ(d.m_flash_info->part, "GD25Q16B");
    EXPECT_EQ(d.m_baudrate, default_rate);
    EXPECT_EQ(d.m_uart.CurrentBaud(), default_rate);

    // The chip answers at the new rate.
    qx::CBootIntf boot(&d.m_uart);
    int linked = qx::kBootTimeout;
    for (int i = 0; i < 3 && linked != qx::kBootOk; ++i) linked = boot.LinkCheck(0.1);
    EXPECT_EQ(linked, qx::kBootOk);
    uint32_t mid = 0;
    int read = qx::kBootTimeout;
    for (int i = 0; i < 3 && read != qx::kBootOk; ++i) read = boot.FlashGetMID(mid);
    EXPECT_EQ(read, qx::kBootOk);
    EXPECT_EQ(mid, 0x1540C8u);
}

}  // namespace

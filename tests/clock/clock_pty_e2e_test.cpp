// End to end through a real pseudo-terminal: a QX5410N served by build/qx_chip_sim with
// its exact rate check on, switched to 3,000,000 baud through the DCO.
#include <gtest/gtest.h>

#include <cstdlib>

#include "boot/boot_intf.h"
#include "boot/chip_kind.h"
#include "support/chip_sim_process.h"
#include "clock_fixture.h"

namespace {

constexpr int kPort = 8;

TEST(ClockPtyEndToEnd, DcoPathReachesThreeMegabaud) {
    qx::test::ChipSimProcess sim({"--chip", "QX5410N", "--firmware", "--strict-baud"});
    ASSERT_TRUE(sim.ok()) << "cannot run " << qx::test::ChipSimProcess::program();
    setenv("QX_LOADER_COM8", sim.slave_path().c_str(), 1);

    qx::Download d;
    auto port = std::make_unique<clock_test::RecordingBackend>(qx::make_platform_serial_backend());
    clock_test::RecordingBackend* backend = port.get();
    d.m_uart.SetBackend(std::move(port));
    d.m_port = kPort;
    d.m_getbus_timeout = 5.0f;
    d.m_chip_kind = qx::SOC_QX5410N;
    d.m_high_speed = 1;
    d.m_uart_type = 1;
    d.m_baudrate = 3000000;
    ASSERT_EQ(d.connect(kPort, 115200), 1);

    qx::DownloadSettings record;
    record.file_list = {qx::FileEntry{}};
    ASSERT_TRUE(d.AcquireBusForRun(record));
    backend->rates.clear();
    ASSERT_EQ(d.SwitchToWorkingBaud(record), 1);

    EXPECT_EQ(backend->distinct_rates(), (std::vector<int>{650000, 3000000}));
    EXPECT_EQ(d.m_uart.CurrentBaud(), 3000000);
    // Only a chip at exactly 3,000,000 answers.
    qx::CBootIntf boot(&d.m_uart);
    uint32_t mid = 0;
    int got = qx::kBootTimeout;
    for (int attempt = 0; attempt < 3 && got != qx::kBootOk; ++attempt) got = boot.FlashGetMID(mid);
    EXPECT_EQ(got, qx::kBootOk);
    EXPECT_EQ(mid, 0x1540C8u);
}

}  // namespace

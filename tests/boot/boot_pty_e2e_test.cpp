// End to end through a real pseudo-terminal: the POSIX port, the boot protocol
// and bus acquisition against build/qx_chip_sim on the system clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "boot/boot_intf.h"
#include "boot/crc32.h"
#include "support/chip_sim_process.h"
#include "controller/download.h"

namespace {

constexpr int kPort = 7;

// A controller connected to the simulator's terminal at 115200 like a run.
struct PtyBus {
    explicit PtyBus(const std::vector<std::string>& sim_args) : sim(sim_args) {
        if (!sim.ok()) return;
        setenv("QX_LOADER_COM7", sim.slave_path().c_str(), 1);
        d.m_port = kPort;
        d.m_getbus_timeout = 5.0f;
        connected = d.connect(kPort, 115200) == 1;
    }

    qx::DownloadSettings run_record(uint32_t stage = 0) {
        qx::DownloadSettings record;
        qx::FileEntry entry;
        entry.stage = stage;
        record.file_list = {entry};
        return record;
    }

    qx::test::ChipSimProcess sim;
    qx::Download d;
    bool connected = false;
};

// The callers' retry style: repeat a command while it does not return 1, within a budget.
int with_retries(int attempts, const std::function<int()>& command) {
    int result = qx::kBootTimeout;
    for (int i = 0; i < attempts && result != qx::kBootOk; ++i) result = command();
    return result;
}

TEST(BootPtyEndToEnd, AcquiresAChipThatStartsInItsFirmware) {
    PtyBus bus({"--firmware"});
    ASSERT_TRUE(bus.sim.ok()) << "cannot run " << qx::test::ChipSimProcess::program();
    ASSERT_TRUE(bus.connected);
    EXPECT_TRUE(bus.d.AcquireBusForRun(bus.run_record()));
    EXPECT_EQ(bus.d.m_bl2_link, 0);
    qx::CBootIntf boot(&bus.d.m_uart);
    uint32_t mid = 0;
    EXPECT_EQ(with_retries(3, [&] { return boot.FlashGetMID(mid); }), qx::kBootOk);
    EXPECT_EQ(mid, 0x1540C8u);
}

TEST(BootPtyEndToEnd, AcquiresTheSecondStageLoader) {
    PtyBus bus({"--firmware", "--bl2"});
    ASSERT_TRUE(bus.sim.ok()) << "cannot run " << qx::test::ChipSimProcess::program();
    ASSERT_TRUE(bus.connected);
    EXPECT_TRUE(bus.d.AcquireBusForRun(bus.run_record(1)));
    EXPECT_EQ(bus.d.m_bl2_link, 1);
}

// Unprotect, erase, write one sector, and let the chip's CRC of the range confirm it;
// then the same at 2,000,000 baud.
TEST(BootPtyEndToEnd, WritesASectorCheckedByCrcAtBothRates) {
    PtyBus bus({"--firmware"});
    ASSERT_TRUE(bus.sim.ok()) << "cannot run " << qx::test::ChipSimProcess::program();
    ASSERT_TRUE(bus.connected);
    ASSERT_TRUE(bus.d.AcquireBusForRun(bus.run_record()));
    qx::CBootIntf boot(&bus.d.m_uart);

    // Status registers 1 and 2 cleared: no block protected (GD25Q16B).
    ASSERT_EQ(with_retries(3, [&] { return boot.FlashWriteSR(2, 0x01, 0x0000); }), qx::kBootOk);

    struct Step {
        int baud;
        uint32_t address;
    };
    for (Step step : {Step{115200, 0x10000}, Step{2000000, 0x11000}}) {
        SCOPED_TRACE(step.baud);
        if (step.baud != 115200) {
            // A failed switch is recovered as the program does it: reconnect and switch again.
            int switched = boot.SetBaudRate(step.baud, 0);
            for (int i = 0; i < 3 && switched != qx::kBootOk; ++i) {
                ASSERT_EQ(bus.d.ReconnectAndGetBus(5.0, bus.run_record(), true), 1);
                switched = boot.SetBaudRate(step.baud, 0);
            }
            ASSERT_EQ(switched, qx::kBootOk);
            EXPECT_EQ(bus.d.m_uart.CurrentBaud(), step.baud);
        }
        std::vector<uint8_t> sector(4096);
        for (std::size_t i = 0; i < sector.size(); ++i) {
            sector[i] = static_cast<uint8_t>(i * 31 + step.address / 4096);
        }
        ASSERT_EQ(with_retries(3, [&] { return boot.FlashErase4K(step.address); }), qx::kBootOk);
        ASSERT_EQ(with_retries(3, [&] { return boot.FlashWrite4K(step.address, sector.data()); }),
                  qx::kBootOk);
        uint32_t crc = 0;
        ASSERT_EQ(with_retries(
                      3, [&] { return boot.CheckCRC(step.address, step.address + 4095, crc, 1); }),
                  qx::kBootOk);
        EXPECT_EQ(crc, qx::crc32_jam(sector.data(), sector.size()));

        std::vector<uint8_t> back(4096);
        ASSERT_EQ(with_retries(3, [&] { return boot.FlashRead4K(step.address, back.data()); }),
                  qx::kBootOk);
        EXPECT_EQ(back, sector);
    }
}

}  // namespace

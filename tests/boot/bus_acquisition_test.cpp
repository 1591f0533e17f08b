// Bus acquisition against the simulated chip in virtual time: each flavour, the
// reset modes, custom reboot texts, the reset-step rate, DLP set-up, the first
// acquisition of a run and reconnection.
#include <gtest/gtest.h>

#include <memory>

#include "boot/boot_intf.h"
#include "chip_model.h"
#include "controller/download.h"
#include "memory_serial_backend.h"
#include "scripted_device.h"
#include "virtual_clock.h"

namespace {

using qx::sim::BootState;
using qx::sim::ChipConfig;
using qx::sim::LoaderStage;

// Defaults to the ROM loader and the "QX5410N" kind; the callers vary the start state, loader
// stage and kind.
ChipConfig chip_config(bool in_firmware, LoaderStage loader = LoaderStage::Rom,
                       const char* kind = "QX5410N") {
    ChipConfig config;
    config.kind = kind;
    config.start_in_firmware = in_firmware;
    config.loader = loader;
    return config;
}

// A controller wired to a simulated chip, connected at 115200 like a run.
struct SimBus {
    // Members are built in declaration order: clock, then guard and chip, then the controller that
    // `d.connect` drives, so the clock exists before anything that uses it.
    explicit SimBus(ChipConfig config) : chip(std::move(config)) {
        auto port = std::make_unique<qx::sim::MemorySerialBackend>(chip, clock, 1);
        // A raw pointer is kept for opens() and set_missing, while the controller's port takes
        // ownership of the backend.
        backend = port.get();
        d.m_uart.SetBackend(std::move(port));
        d.m_port = 1;
        d.m_getbus_timeout = 2.0f;
        d.connect(1, 115200);
        // Taken after connect, so elapsed() measures only the acquisition under test.
        start_us = clock.now_us();
    }
    double elapsed() { return (clock.now_us() - start_us) / 1e6; }

    qx::sim::VirtualClock clock;
    qx::platform::ScopedClock guard{clock};
    qx::sim::ChipModel chip;
    qx::sim::MemorySerialBackend* backend = nullptr;
    qx::Download d;
    uint64_t start_us = 0;
};

enum class Flavour { Rom, Bl2, Bt };

struct FlavourCase {
    const char* name;
    ChipConfig config;
    Flavour flavour;
    // Written to m_fast_link for the ROM and BL2 flavours.
    int fast_link;  // hard reset for the Bluetooth flavour
    int result;
    double min_s, max_s;
    BootState state_after;
};

// The limits show the cost of each mode: a listening loader answers within 2 ms, a reboot request
// takes about 20 ms, a reset pulse about 200 ms, and a failure runs the full 1 s budget.
TEST(BusAcquisition, EachFlavourAndResetMode) {
    const FlavourCase cases[] = {
        {"ROM loader already listening, link checks only", chip_config(false), Flavour::Rom, 2, 1,
         0.0, 0.002, BootState::Rom},
        {"firmware, reboot request", chip_config(true), Flavour::Rom, 0, 1, 0.020, 0.025,
         BootState::Rom},
        {"firmware, reset pulse then request", chip_config(true), Flavour::Rom, 1, 1, 0.200, 0.210,
         BootState::Rom},
        {"firmware, link checks only", chip_config(true), Flavour::Rom, 2, 0, 1.0, 1.002,
         BootState::Firmware},
        {"BL2 from firmware, settles 300 ms", chip_config(true, LoaderStage::Bl2), Flavour::Bl2, 0,
         1, 0.320, 0.325, BootState::Bl2},
        {"BL2 loader does not answer the ROM check", chip_config(false, LoaderStage::Bl2),
         Flavour::Rom, 2, 0, 1.0, 1.002, BootState::Bl2},
        {"Bluetooth, hard reset", chip_config(true, LoaderStage::Rom, "GENERIC"), Flavour::Bt, 1, 1,
         0.200, 0.210, BootState::Rom},
        {"Bluetooth, reboot request", chip_config(true, LoaderStage::Rom, "GENERIC"), Flavour::Bt,
         0, 1, 0.020, 0.025, BootState::Rom},
        // The stopwatch starts after the 200 ms reset pulse.
        {"Bluetooth check on a Wi-Fi loader", chip_config(false), Flavour::Bt, 1, 0, 1.2, 1.202,
         BootState::Rom},
    };
    for (const FlavourCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimBus bus(c.config);
        boot_test::LogCapture log;
        int got = -1;
        switch (c.flavour) {
            case Flavour::Rom:
                bus.d.m_fast_link = c.fast_link;
                got = bus.d.GetBusRom(1.0, false);
                break;
            case Flavour::Bl2:
                bus.d.m_fast_link = c.fast_link;
                got = bus.d.GetBusBl2(1.0, false);
                break;
            case Flavour::Bt: {
                bus.d.m_hard_reset = c.fast_link;
                qx::DownloadSettings record;
                got = bus.d.GetBusBt(1.0, record, false, true);
                break;
            }
        }
        EXPECT_EQ(got, c.result);
        EXPECT_GE(bus.elapsed(), c.min_s);
        EXPECT_LE(bus.elapsed(), c.max_s);
        EXPECT_EQ(bus.chip.state(), c.state_after);
        // "Gotten Bus..." is logged once on success and not at all on failure, so its count equals
        // the 0 or 1 result.
        EXPECT_EQ(log.count("Gotten Bus..."), c.result);
        // Every flavour leaves the port back at 115200, whatever the rate used on the way.
        EXPECT_EQ(bus.d.m_uart.CurrentBaud(), 115200);
    }
}

TEST(BusAcquisition, ACustomRebootTextReachesAFirmwareThatOnlyKnowsIt) {
    for (bool custom : {true, false}) {
        SCOPED_TRACE(custom ? "with --swrst" : "without");
        ChipConfig config = chip_config(true);
        config.reboot_texts = {"reset\r\n"};
        SimBus bus(config);
        bus.d.m_fast_link = 2;  // no reset pulse, no reboot request
        // Given with escaped CR LF; success proves it reaches the chip as the "reset\r\n" the chip
        // knows.
        if (custom) bus.d.m_swrst = "reset\\r\\n";
        EXPECT_EQ(bus.d.GetBusRom(1.0, false), custom ? 1 : 0);
        if (custom) {
            // The text leaves after the 81st link check; the loader listens 20 ms later.
            EXPECT_GE(bus.elapsed(), 0.101);
            EXPECT_LE(bus.elapsed(), 0.103);
        }
    }
}

// The firmware listens at 921600, so the reset step succeeds only when the getbus rate matches it.
TEST(BusAcquisition, TheResetStepRunsAtTheGetbusRate) {
    struct Case {
        int getbus_baud;
        int result;
    };
    for (Case c : {Case{921600, 1}, Case{115200, 0}}) {
        SCOPED_TRACE(c.getbus_baud);
        ChipConfig config = chip_config(true);
        config.firmware_baud = 921600;
        SimBus bus(config);
        const int opens_before = bus.backend->opens();
        bus.d.m_getbus_baudrate = c.getbus_baud;
        EXPECT_EQ(bus.d.GetBusRom(1.0, false), c.result);
        EXPECT_EQ(bus.d.m_uart.CurrentBaud(), 115200);
        // Reopened at the getbus rate for the request and back at 115200 for the checks.
        if (c.result == 1) {
            EXPECT_EQ(bus.backend->opens() - opens_before, 2);
        }
    }
}

TEST(BusAcquisition, APortThatCannotBeReopenedRunsOutTheBudget) {
    SimBus bus(chip_config(true));
    bus.d.m_getbus_baudrate = 921600;
    // Every reopen fails, so the 0.5 s budget runs out and the failed connect is logged with the
    // getbus rate.
    bus.backend->set_missing(true);
    boot_test::LogCapture log;
    EXPECT_EQ(bus.d.GetBusRom(0.5, false), 0);
    EXPECT_GE(bus.elapsed(), 0.5);
    EXPECT_LE(bus.elapsed(), 0.502);
    EXPECT_GT(log.count("Current port : COM1 + BaudRate : 921600 connect failed"), 0);
}

TEST(BusAcquisition, DlpSetUpBeforeTheBluetoothLinkCheck) {
    struct Case {
        const char* name;
        const char* kind;
        bool emergency;
        int result;
        double min_s;
        const char* line;
    };
    // The emergency row waits the 1 s dlp_em_waittime, the plain row takes at least 2.5 s, and the
    // bridge kind without DLP fails after at least 0.1 s.
    const Case cases[] = {
        {"plain", "GENERIC", false, 1, 2.5, "Set DLP mode enable."},
        {"emergency mode after a hardware reset", "GENERIC", true, 1, 1.0,
         "Waiting for 1s to hardware reset."},
        {"a bridge without DLP", "QX5410N", false, 0, 0.1, "Set DLP mode enable fail."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimBus bus(chip_config(false, LoaderStage::Rom, c.kind));
        bus.d.m_hard_reset = 0;
        qx::DownloadSettings record;
        record.bt_dlp = true;
        record.dlp_em = c.emergency;
        record.dlp_em_waittime = 1;
        boot_test::LogCapture log;
        EXPECT_EQ(bus.d.GetBusBt(1.0, record, false, true), c.result);
        EXPECT_GE(bus.elapsed(), c.min_s);
        EXPECT_EQ(log.count("set_dlp_mode"), 1);
        EXPECT_EQ(log.count(c.line), 1);
        EXPECT_EQ(log.count("set_dlp_mode fail."), c.result == 1 ? 0 : 1);
        EXPECT_EQ(log.count("do_reset_signal"), c.result);
    }
}

struct RunCase {
    const char* name;
    ChipConfig config;
    int all_chip;
    bool selected;
    uint32_t stage;
    bool result;
    int getting_bus_lines;  // "Getting Bus..." or "BL2 Getting Bus..."
    int timeout_lines;
    int bl2_link;
};

TEST(BusAcquisition, TheFirstAcquisitionOfARun) {
    const RunCase cases[] = {
        {"ROM image, answered in the first second", chip_config(true), 0, true, 0, true, 1, 0, 0},
        {"second-stage image", chip_config(true, LoaderStage::Bl2), 0, true, 1, true, 1, 0, 1},
        {"all-chip mode", chip_config(true, LoaderStage::Rom, "GENERIC"), 1, true, 0, true, 1, 0,
         0},
        // No selected entry: straight to the announced full-budget reconnect.
        {"no selected entry", chip_config(true), 0, false, 0, true, 2, 0, 0},
        // The silent 1-second ROM try fails, the announced ROM reconnect fails with the
        // first logged time-out, then the BL2 flavour gets the bus.
        {"BL2 chip behind a ROM image", chip_config(false, LoaderStage::Bl2), 0, true, 0, true, 3,
         1, 1},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimBus bus(c.config);
        bus.d.m_all_chip = c.all_chip;
        // 2 (link checks only) when the loader already listens, 0 (reboot request) when the chip
        // starts in firmware.
        bus.d.m_fast_link = 2 * !c.config.start_in_firmware;  // a listening loader needs no reset
        qx::DownloadSettings record;
        qx::FileEntry entry;
        entry.selected = c.selected;
        entry.stage = c.stage;
        record.file_list = {entry};
        boot_test::LogCapture log;
        EXPECT_EQ(bus.d.AcquireBusForRun(record), c.result);
        EXPECT_EQ(log.count("Getting Bus...") + log.count("BL2 Getting Bus..."),
                  c.getting_bus_lines)
            << log.text();
        // Only the BL2 row logs a link-check time-out, from its failed announced ROM reconnect.
        EXPECT_EQ(log.count("LinkCheck Timeout"), c.timeout_lines) << log.text();
        EXPECT_EQ(bus.d.m_bl2_link, c.bl2_link);
    }
}

// m_bl2_link picks the flavour: with a ROM loader, the BL2 flavour fails, and every case reopens
// the port.
TEST(BusAcquisition, ReconnectUsesTheFlavourOfTheLastAcquisition) {
    struct Case {
        LoaderStage loader;
        int bl2_link;
        int result;
    };
    for (Case c : {Case{LoaderStage::Rom, 0, 1}, Case{LoaderStage::Bl2, 1, 1},
                   Case{LoaderStage::Rom, 1, 0}}) {
        SimBus bus(chip_config(false, c.loader));
        bus.d.m_fast_link = 2;
        bus.d.m_bl2_link = c.bl2_link;
        const int opens_before = bus.backend->opens();
        qx::DownloadSettings record;
        EXPECT_EQ(bus.d.ReconnectAndGetBus(0.5, record, true), c.result);
        EXPECT_GT(bus.backend->opens(), opens_before);
    }
}

}  // namespace

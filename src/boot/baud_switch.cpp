// The working baud rate: how it follows from the request, the USB-UART bridge and
// the chip, and the switch to it at the end of chip identification.
#include <array>

#include "boot/boot_intf.h"
#include "boot/chip_kind.h"
#include "boot/clock_registers.h"
#include "controller/download.h"
#include "platform/clock.h"

namespace qx {

namespace {

// These codes are compared with m_uart_type. Any other value gets kOtherBridgeCaps.
constexpr int kBridgeCh340 = 1;
constexpr int kBridgeCp210 = 2;
// Never assigned by identification, but switched like the QX5410N.
constexpr int kDcoKindSeven = 7;

// The mode argument of EffectiveBaud: 0 while the chip still runs from its crystal, 2 after its
// clock was raised.
constexpr int kCrystalClockMode = 0;
constexpr int kFastClockMode = 2;

// Highest rate each bridge carries on the chip's crystal clock.
struct BridgeCaps {
    int uart_type;
    int normal;      // without high speed
    int high_speed;  // high speed requested, chip still on the crystal
};
constexpr std::array<BridgeCaps, 2> kBridgeCaps = {{
    {.uart_type = kBridgeCh340, .normal = 2000000, .high_speed = 2000000},
    {.uart_type = kBridgeCp210, .normal = 2600000, .high_speed = 2600000},
}};
// Unknown bridges are held to 1,000,000 when high speed is requested on the crystal clock.
constexpr BridgeCaps kOtherBridgeCaps = {.uart_type = 0, .normal = 2000000, .high_speed = 1000000};

const BridgeCaps& caps_of(int uart_type) {
    for (const BridgeCaps& caps : kBridgeCaps) {
        if (caps.uart_type == uart_type) return caps;
    }
    return kOtherBridgeCaps;
}

// The chips whose fast clock carries 3,000,000 and more.
bool reaches_top_rates(int kind) {
    return kind == SOC_QX5410N || kind == SOC_QX5630 || kind == SOC_QX5760;
}

// Rates these chips' loaders cannot produce, replaced by their nearest usable rate.
struct RateMapping {
    int requested;
    int used;
};
// Only an exact match is replaced. For example, 961200 becomes 650000, while 961000 is kept.
constexpr std::array<RateMapping, 2> kApllChipRateMap = {{
    {.requested = 512000, .used = 500000},
    {.requested = 961200, .used = 650000},
}};

constexpr uint32_t kPlainSwitchSettleMs = 10;
// 21 checks, each followed by 16 ms, give at least 336 ms of waiting before PlainSwitch gives up.
constexpr int kPlainSwitchLinkChecks = 21;
constexpr uint32_t kPlainSwitchLinkCheckGapMs = 16;
constexpr int kDcoCalibrationAttempts = 5;

constexpr uint32_t kIcuClockMuxSpeedBit = 1u << 6;
constexpr uint32_t kSpiDividerClear = 0xFFFF03FF;
constexpr uint32_t kSpiDividerThree = 0x300;
constexpr int kSpiDivider = 3;
constexpr uint32_t kSysClockSourceBits = 0x3;
constexpr uint32_t kSysClockHighSpeedBit = 0x10;

}  // namespace

// m_baudrate is changed in place and returned, so a clamp persists for every later call. Without
// high speed, or on the crystal clock, the rate is only capped. In fast mode the CH340 and CP210
// branches assign a fixed rate, which can raise a low request. For example: CH340 with QX5630 and
// 4,000,000 gives 3,000,000, while 1,000,000 gives 2,000,000. CP210 with QX5850 and 3,000,000
// gives 2,600,000. A mode other than 0 or 2 with high speed leaves the rate unchanged.
int Download::EffectiveBaud(int mode) {
    int& baud = m_baudrate;
    const auto cap = [&baud](int top) {
        if (baud >= top) baud = top;
    };
    const BridgeCaps& caps = caps_of(m_uart_type);
    if (m_high_speed != 1) {
        cap(caps.normal);
    } else if (mode == kCrystalClockMode) {
        cap(caps.high_speed);
    } else if (mode == kFastClockMode) {
        const bool top = reaches_top_rates(m_chip_kind);
        if (m_uart_type == kBridgeCh340) {
            baud = baud >= 3000000 && top ? 3000000 : 2000000;
        } else if (m_uart_type == kBridgeCp210) {
            if (baud >= 3250000 && top) {
                baud = 3250000;
            } else {
                baud = baud >= 3000000 ? 2600000 : 2000000;
            }
        } else {
            cap(2000000);
        }
    }
    return baud;
}

namespace {

// The paths of the switch; each returns 1 switched or 0 failed (logged).
class WorkingBaudSwitch {
public:
    // The download and the settings are held by reference, so they must outlive the switch. boot_
    // talks over the download's UART.
    WorkingBaudSwitch(Download& download, const DownloadSettings& record)
        : d_(download), record_(record), boot_(&download.m_uart) {}

    // QX5410N and kind 7 take the DCO path only with high speed. Without it they fall to the third
    // branch, RetryLoop.
    int Run() {
        const int kind = d_.m_chip_kind;
        const bool high_speed = d_.m_high_speed != 0;
        int switched;
        if ((kind == SOC_QX5410N || kind == kDcoKindSeven) && high_speed) {
            switched = DcoPath(kind);
        } else if (kind == SOC_QX5630 || kind == SOC_QX5760) {
            MapApllChipRate();
            switched = high_speed ? FixedRateLoop() : RetryLoop();
        } else if (kind == SOC_QX5850 || kind == SOC_QX5410N || kind == kDcoKindSeven) {
            switched = RetryLoop();
        } else {
            switched = PlainSwitch();
        }
        if (switched != 1) return 0;
        d_.log(kLogInfo, "Current baudrate : %d success", d_.m_baudrate);
        return 1;
    }

private:
    // Both loops ignore this result and simply try the rate again, while DcoPath stops on a failed
    // reconnect.
    bool Reconnect() { return d_.ReconnectAndGetBus(d_.m_getbus_timeout, record_, true) == 1; }

    // Calibration is tried at most 5 times, with a reconnect between attempts, and attempts 0 to 4
    // are logged. The clocks are changed only after a calibration succeeds.
    int DcoPath(int kind) {
        for (int attempt = 0; !d_.sctrl_dco_cali(kind); ++attempt) {
            d_.log(kLogInfo, "sctrl_dco_cali fail - ( %d )", attempt);
            if (attempt + 1 >= kDcoCalibrationAttempts || !Reconnect()) return 0;
        }
        PrepareHighSpeedClocks();
        if (d_.uart_set_baudrate_ext_a(d_.EffectiveBaud(kFastClockMode), d_.m_fast_link) != 0) {
            d_.log(kLogInfo, "uart_set_baudrate_ext_a fail");
            return 0;
        }
        return 1;
    }

    // Each of the three registers is written only when its value changes: mux bit 6 is cleared; in
    // REG_SPI_CTRL bits 10..15 are cleared and bits 8..9 set; in the system clock register bits
    // 0..1 are cleared and bit 4 set.
    void PrepareHighSpeedClocks() {
        const uint32_t mux = d_.ReadRegisterValue(clock_reg::ICU_PERI_CLK_MUX);
        d_.log(kLogInfo, "ICU_PERI_CLK_MUX=0x%x", mux);
        if (mux & kIcuClockMuxSpeedBit) {
            d_.WriteRegister(clock_reg::ICU_PERI_CLK_MUX, mux & ~kIcuClockMuxSpeedBit);
            d_.log(kLogInfo, "ICU_PERI_CLK_MUX=0x%x",
                   d_.ReadRegisterValue(clock_reg::ICU_PERI_CLK_MUX));
        }

        const uint32_t spi = d_.ReadRegisterValue(clock_reg::REG_SPI_CTRL);
        d_.log(kLogInfo, "REG_SPI_CTRL=0x%x, div=%d", spi, kSpiDivider);
        const uint32_t spi_new = (spi & kSpiDividerClear) | kSpiDividerThree;
        if (spi_new != spi) {
            d_.WriteRegister(clock_reg::REG_SPI_CTRL, spi_new);
            d_.log(kLogInfo, "REG_SPI_CTRL=0x%x", d_.ReadRegisterValue(clock_reg::REG_SPI_CTRL));
        }

        const uint32_t sys = d_.ReadRegisterValue(clock_reg::REG_SYS_CTRL_CLK_SET_ADDR);
        const uint32_t sys_new = (sys & ~kSysClockSourceBits) | kSysClockHighSpeedBit;
        if (sys_new != sys) {
            d_.log(kLogInfo, "REG_SYS_CTRL_CLK_SET_ADDR=0x%x", sys);
            d_.log(kLogInfo, "REG_SYS_CTRL_CLK_SET_ADDR -> 0x%x", sys_new);
            d_.WriteRegister(clock_reg::REG_SYS_CTRL_CLK_SET_ADDR, sys_new);
            d_.log(kLogInfo, "REG_SYS_CTRL_CLK_SET_ADDR=0x%x",
                   d_.ReadRegisterValue(clock_reg::REG_SYS_CTRL_CLK_SET_ADDR));
        }
    }

    void MapApllChipRate() {
        for (const RateMapping& mapping : kApllChipRateMap) {
            if (d_.m_baudrate == mapping.requested) d_.m_baudrate = mapping.used;
        }
    }

    // High speed on the QX5630/QX5760: the loader switches to what the bridge carries; the
    // APLL set-up comes later, in the flash engine.
    int FixedRateLoop() {
        // The target ignores m_baudrate: 2,600,000 on a CP210, otherwise 1,000,000. With
        // m_retry_count at 0 or below, the loop never runs and the result is 0.
        const int target = d_.m_uart_type == kBridgeCp210 ? 2600000 : 1000000;
        for (int attempt = 0; attempt < d_.m_retry_count; ++attempt) {
            if (boot_.SetBaudRate(target, d_.m_fast_link) == kBootOk) return 1;
            d_.log(kLogInfo, "enter loop mode : ConnectRetry and SetBR [ %d ]", attempt);
            Reconnect();
            if (boot_.SetBaudRate(target, d_.m_fast_link) == kBootOk) {
                d_.log(kLogInfo, "[%d] QX_SWDL_ConnectRetry ->pass", attempt);
                return 1;
            }
        }
        d_.log(kLogInfo, "TOVAR_SWDL_SetBR5410N fail");
        return 0;
    }

    int RetryLoop() {
        // With no retries configured, success is reported without sending a rate.
        if (d_.m_retry_count <= 0) return 1;
        for (int attempt = 0; attempt < d_.m_retry_count; ++attempt) {
            if (boot_.SetBaudRate(d_.EffectiveBaud(kFastClockMode), d_.m_fast_link) == kBootOk) {
                return 1;
            }
            d_.log(kLogInfo, "enter loop mode : ConnectRetry and SetBR [ %d ]", attempt);
            Reconnect();
            // After a reconnect the chip is back on its crystal, so the crystal-mode cap is used.
            // Because EffectiveBaud already clamped m_baudrate, this can only lower the rate
            // further.
            if (boot_.SetBaudRate(d_.EffectiveBaud(kCrystalClockMode), d_.m_fast_link) == kBootOk) {
                d_.log(kLogInfo, "[%d] QX_SWDL_ConnectRetry ->pass", attempt);
                return 1;
            }
        }
        d_.log(kLogInfo, "TOVAR_SWDL_SetBR5410N fail");
        return 0;
    }

    // A lost answer does not mean a failed switch: the chip may already listen at the new rate.
    int PlainSwitch() {
        // The chip is given 10 ms before the rate request. If the request's answer is lost, link
        // checks at the new rate decide the outcome.
        platform::sleep_ms(kPlainSwitchSettleMs);
        if (boot_.SetBaudRate(d_.EffectiveBaud(kFastClockMode), d_.m_fast_link) == kBootOk) {
            return 1;
        }
        for (int check = 0; check < kPlainSwitchLinkChecks; ++check) {
            const int linked = boot_.LinkCheck(kLinkCheckPollSeconds);
            platform::sleep_ms(kPlainSwitchLinkCheckGapMs);
            if (linked == kBootOk) return 1;
        }
        d_.log(kLogInfo, "TOVAR_SWDL_SetBR fail");
        return 0;
    }

    Download& d_;
    const DownloadSettings& record_;
    CBootIntf boot_;
};

}  // namespace

int Download::SwitchToWorkingBaud(const DownloadSettings& record) {
    return WorkingBaudSwitch(*this, record).Run();
}

// A failed reconnect skips straight to the next attempt. The rate is always the crystal-mode one,
// since the chip was just reconnected.
int Download::connect_retry_ready() {
    CBootIntf boot(&m_uart);
    for (int attempt = 0; attempt < m_retry_count; ++attempt) {
        // ReconnectAndGetBus reopens the port at 115200 and uses the remembered flavour.
        if (ReconnectAndGetBus(m_getbus_timeout, m_settings, true) != 1) continue;
        if (boot.SetBaudRate(EffectiveBaud(kCrystalClockMode), m_fast_link) == kBootOk) {
            log(kLogInfo, "[%d] QX_SWDL_ConnectRetry ->pass", attempt);
            return 1;
        }
    }
    log(kLogInfo, "Connect_SetBR5410N fail [%d] [%s]", 2323, "Download::connect_retry_ready");
    return 0;
}

}  // namespace qx

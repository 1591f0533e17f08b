// The newer chips' way to high rates: program the UART divider for the 90 MHz APLL
// while the UART still runs from the crystal, then move the UART onto the APLL.
#include <cstdio>

#include "boot/boot_intf.h"
#include "boot/clock_registers.h"
#include "controller/download.h"
#include "platform/clock.h"

namespace qx {

namespace {

constexpr int kApllReadMode = 1;
constexpr uint32_t kApllSettleMs = 20;
constexpr double kApllLinkCheckSeconds = 0.005;

struct UartConfigLayout {
    uint32_t address;
    uint32_t keep_mask;  // everything but the divider field
};
constexpr UartConfigLayout kUartConfig = {.address = clock_reg::REG_UART_CFG,
                                          .keep_mask = 0xFF0000FF};
constexpr UartConfigLayout kUartConfigQx5760 = {.address = clock_reg::REG_UART_CFG_QX5760,
                                                .keep_mask = 0xFFE000FF};

// sys_hal_early_init's extra analog steps.
constexpr uint32_t kAnalogLdo = 0x44010114;
constexpr uint32_t kAnalogPll = 0x44010164;
constexpr uint32_t kAnalogPllCtrl = 0x44010168;
constexpr uint32_t kPllCtrlValue = 0x88AF2EC9;
constexpr uint32_t kPllValue = 0xC2A0AE86;
constexpr uint32_t kPeripheralEnableBit = 0x200;
constexpr uint32_t kSpiDividerBits = 0xFF00;

bool select_apll_clock(Download& d, const UartConfigLayout& layout, int baud, const char* name) {
    if (baud <= 0 || static_cast<uint32_t>(baud) > clock_reg::kApllHz) return false;
    uint32_t old = 0;
    if (d.ReadRegister(layout.address, old) != 1) return false;
    const uint32_t quotient = clock_reg::kApllHz / static_cast<uint32_t>(baud);
    const uint32_t wanted = (old & layout.keep_mask) | (((quotient - 1) << 8) & ~layout.keep_mask);
    // The chip answers at the new divider already: the write's result tells nothing.
    d.WriteRegister(layout.address, wanted);

    // Still on the crystal, the new divider gives the chip this rate.
    d.m_uart.ConfigurePort(static_cast<int>(clock_reg::kCrystalHz / quotient), kApllReadMode);
    platform::sleep_ms(kApllSettleMs);
    uint32_t readback = 0;
    d.ReadRegister(layout.address, readback);
    if (readback != wanted) {
        d.log(kLogInfo, "REG_UART_CFG set failed...");
        return false;
    }

    uint32_t select = 0;
    if (d.ReadRegister(clock_reg::kClockSelect, select) != 1) return false;
    select |= clock_reg::kClockSelectApllBit;
    d.WriteRegister(clock_reg::kClockSelect, select);
    d.m_uart.ConfigurePort(baud, kApllReadMode);
    platform::sleep_ms(kApllSettleMs);
    readback = 0;
    d.ReadRegister(clock_reg::kClockSelect, readback);
    if (readback != select) {
        d.log(kLogInfo, "REG_UART_CFG set failed");
        return false;
    }

    CBootIntf boot(&d.m_uart);
    if (boot.LinkCheck(kApllLinkCheckSeconds) != kBootOk) {
        std::printf("<<<< %s LinkCheck Failed after change to APLL", name);
        return false;
    }
    return true;
}

// Clears the SPI clock divider of one of the newer chips' SPI controllers.
void clear_spi_divider(Download& d, uint32_t address) {
    const uint32_t value = d.ReadRegisterValue(address);
    d.log(kLogInfo, "REG_SPI_CTRL_KESTRA=0x%x, div=%d", value, 0);
    if ((value & kSpiDividerBits) == 0) return;
    d.WriteRegister(address, value & ~kSpiDividerBits);
    d.log(kLogInfo, "REG_SPI_CTRL_KESTRA=0x%x", d.ReadRegisterValue(address));
}

// Read, change the bits, write, wait for the analog busy bit.
void update_analog(Download& d, uint32_t address, uint32_t set, uint32_t clear) {
    d.WriteAnalogRegister(address, (d.ReadRegisterValue(address) | set) & ~clear);
}

}  // namespace

bool Download::uart_select_clock(int baud) {
    return select_apll_clock(*this, kUartConfig, baud, "uart_select_clock");
}

bool Download::uart_select_clock_qx5760(int baud) {
    return select_apll_clock(*this, kUartConfigQx5760, baud, "uart_select_clock_qx5760");
}

bool Download::sys_hal_early_init(int baud) {
    AnalogClockInit();
    log(kLogInfo, "sys_hal_early_init success");
    SetRegisterField(kAnalogLdo, 13, 1, 0);
    WriteAnalogRegister(kAnalogPllCtrl, kPllCtrlValue);
    WriteAnalogRegister(kAnalogPll, kPllValue);
    SetRegisterField(kAnalogPll, 18, 1, 1);
    // The PLL needs a moment with the bit raised.
    platform::sleep_ms(1);
    SetRegisterField(kAnalogPll, 18, 1, 0);
    WriteRegister(clock_reg::kPeripheralEnable,
                  ReadRegisterValue(clock_reg::kPeripheralEnable) | kPeripheralEnableBit);
    clear_spi_divider(*this, clock_reg::REG_SPI_CTRL_KESTRA);
    clear_spi_divider(*this, clock_reg::REG_SPI_CTRL_KESTRA_2);
    return uart_select_clock(baud);
}

bool Download::set_high_baudrate_qx5760(int baud) {
    update_analog(*this, 0x44010118, 1u << 11, 0);
    update_analog(*this, 0x44010110, 0x280, 0x160);
    update_analog(*this, 0x4401012C, 0x3800, 0);
    return uart_select_clock_qx5760(baud);
}

}  // namespace qx

#pragma once
// Chip registers of the UART clock and the analog control block, and the clock
// rates the UART divider divides.
#include <cstdint>

namespace qx::clock_reg {

// Older register map: UART from the 26 MHz crystal or the 120 MHz DCO.
constexpr uint32_t REG_APB3_UART_CFG = 0x00802100;
constexpr uint32_t ICU_PERI_CLK_MUX = 0x00802000;
constexpr uint32_t REG_SPI_CTRL = 0x00802700;
constexpr uint32_t REG_SYS_CTRL_CLK_SET_ADDR = 0x00800008;
// Indirect access to the analog control word: data, and status with the busy bits.
constexpr uint32_t kDcoAnalogData = 0x0080005C;
constexpr uint32_t kDcoAnalogStatus = 0x00800040;
constexpr uint32_t kDcoAnalogBusyMask = 0x7F;

// Newer register map: UART from the crystal or the 90 MHz APLL.
constexpr uint32_t REG_UART_CFG = 0x44820010;
constexpr uint32_t REG_UART_CFG_QX5760 = 0x44820000;
constexpr uint32_t kClockSelect = 0x44010020;
constexpr uint32_t kClockSelectApllBit = 1u << 10;
constexpr uint32_t PERI_CLK_MUX_KESTRA = 0x44010028;
constexpr uint32_t REG_SPI_CTRL_KESTRA = 0x44870010;
constexpr uint32_t REG_SPI_CTRL_KESTRA_2 = 0x45880010;
constexpr uint32_t kRevisionWord = 0x440001F0;
constexpr uint32_t kSupplyControl = 0x44010024;
constexpr uint32_t kPeripheralEnable = 0x440004B0;

// Analog control registers: each write sets a busy bit in the status word until done.
constexpr uint32_t kAnalogFirst = 0x44010100;
constexpr uint32_t kAnalogLast = 0x44010168;
constexpr uint32_t kAnalogBusy = 0x440100E8;

// The busy bit of an analog register: (address / 4) mod 32.
constexpr uint32_t analog_busy_bit(uint32_t address) { return (address >> 2) % 32; }

constexpr uint32_t kCrystalHz = 26000000;
constexpr uint32_t kDcoHz = 120000000;
constexpr uint32_t kApllHz = 90000000;

}  // namespace qx::clock_reg

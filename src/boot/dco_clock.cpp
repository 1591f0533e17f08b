// The older chips' way to rates above what the crystal-clocked UART reaches: calibrate
// the 120 MHz DCO, program the UART divider for it, then move the UART onto it.
#include <cstdio>

#include "boot/boot_intf.h"
#include "boot/chip_kind.h"
#include "boot/clock_registers.h"
#include "controller/download.h"
#include "platform/clock.h"

namespace qx {

namespace {

// Clears bits 8..20, the 13-bit field the divider goes into (kUartDividerField shifted by 8), and
// keeps every other bit of the UART configuration.
constexpr uint32_t kUartDividerKeep = 0xFFE000FF;
constexpr uint32_t kUartDividerField = 0x1FFF;
// While this bit is set the UART runs from the crystal; clearing it moves the UART onto the DCO.
constexpr uint32_t kIcuUartOnCrystal = 1u << 0;
constexpr double kUncheckedWriteSeconds = 0.005;
constexpr double kMuxWriteSeconds = 0.05;
constexpr double kDcoLinkCheckSeconds = 0.005;
constexpr uint32_t kDividerSettleMs = 10;
constexpr uint32_t kLinkCheckSettleMs = 5;
// The poll counter is process-wide and never reset, so a wait ends after at most five busy polls.
// It gets fewer when earlier waits left the counter between multiples of five.
constexpr int kDcoBusyPollBudget = 5;

// Analog control word fields touched by the calibration.
constexpr uint32_t kAnalogWordBit26 = 1u << 26;
constexpr uint32_t kAnalogWordClear = (7u << 27) | 0xD80000;
constexpr uint32_t kAnalogWordSet = 0x1270000;
constexpr uint32_t kCalibrationTrigger = 1u << 25;
constexpr uint32_t kCalibrationStart = 1u << 15;

}  // namespace

// Returns -1 for a rate outside 1..120 MHz or when the divider does not read back, and 1 when the
// link fails while still on the crystal. It returns LinkCheck's code when the link fails after the
// move to the DCO, and 0 on success. The divider is computed for the DCO, but the host port first
// follows the crystal rate that this divider gives.
int Download::uart_set_baudrate_ext_a(int baud, int read_mode) {
    if (baud <= 0 || static_cast<uint32_t>(baud) > clock_reg::kDcoHz) return -1;
    CBootIntf boot(&m_uart);
    log(kLogInfo, "Enter >>>>");
    const uint32_t old = ReadRegisterValue(clock_reg::REG_APB3_UART_CFG);
    log(kLogInfo, "REG_APB3_UART_CFG = 0x%x", old);

    // For 2,000,000 baud the quotient is 60 and the divider 59. The upper bound on baud keeps the
    // quotient at least 1, so the subtraction cannot wrap.
    const uint32_t quotient = clock_reg::kDcoHz / static_cast<uint32_t>(baud);
    const uint32_t divider = quotient - 1;
    log(kLogInfo, "dco_freq %d, baudrate %d, div %d", static_cast<int>(clock_reg::kDcoHz), baud,
        static_cast<int>(divider));
    const uint32_t wanted = (old & kUartDividerKeep) | ((divider & kUartDividerField) << 8);
    log(kLogInfo, "REG_APB3_UART_CFG -> 0x%x", wanted);
    // The chip may answer at the new divider already: the reply is not looked at.
    boot.WriteReg(clock_reg::REG_APB3_UART_CFG, wanted, kUncheckedWriteSeconds);
    platform::sleep_ms(kDividerSettleMs);

    // Still on the crystal, the new divider gives the chip this rate.
    const int actual_baud = static_cast<int>(clock_reg::kCrystalHz / quotient);
    log(kLogInfo, "actual_baud %d", actual_baud);
    // With quotient 60 this is 26,000,000 / 60 = 433,333 baud, the rate the host must use to keep
    // talking to the chip until the mux switch.
    m_uart.ConfigurePort(actual_baud, read_mode);
    platform::sleep_ms(kDividerSettleMs);

    // This read runs at the crystal-derived rate, so a match also shows that the link survived the
    // divider change.
    const uint32_t readback = ReadRegisterValue(clock_reg::REG_APB3_UART_CFG);
    log(kLogInfo, "tmp = 0x%x", readback);
    if (readback != wanted) {
        log(kLogInfo, "REG_APB3_UART_CFG set failed");
        return -1;
    }
    platform::sleep_ms(kLinkCheckSettleMs);
    if (boot.LinkCheck(kDcoLinkCheckSeconds) != kBootOk) {
        std::printf("<<<< %s LinkCheck Failed after set div\n", "uart_set_baudrate_ext_a");
        return 1;
    }

    const uint32_t mux = ReadRegisterValue(clock_reg::ICU_PERI_CLK_MUX);
    // The port moves to the requested rate only together with the mux write. When the bit is
    // already clear, neither the write nor the port change happens here.
    if (mux & kIcuUartOnCrystal) {
        boot.WriteReg(clock_reg::ICU_PERI_CLK_MUX, mux & ~kIcuUartOnCrystal, kMuxWriteSeconds);
        m_uart.ConfigurePort(baud, read_mode);
        std::printf("readback ICU_PERI_CLK_MUX=0x%x\n",
                    ReadRegisterValue(clock_reg::ICU_PERI_CLK_MUX));
        platform::sleep_ms(kLinkCheckSettleMs);
    }
    const int linked = boot.LinkCheck(kDcoLinkCheckSeconds);
    if (linked != kBootOk) {
        std::printf("<<<< %s LinkCheck Failed after change to DCO\n", "uart_set_baudrate_ext_a");
        return linked;
    }
    log(kLogInfo, "<<<< Exit");
    return 0;
}

namespace {

// The analog control word behind its indirect interface; every busy poll counts towards
// the process-wide budget.
class DcoAnalogWord {
public:
    explicit DcoAnalogWord(Download& download) : d_(download) {}

    // Polls until the seven busy bits of the status word clear. A first read that is already idle
    // costs nothing from the budget.
    bool WaitIdle() {
        while (d_.ReadRegisterValue(clock_reg::kDcoAnalogStatus) & clock_reg::kDcoAnalogBusyMask) {
            if (++Download::s_dco_busy_polls % kDcoBusyPollBudget == 0) return false;
        }
        return true;
    }

    bool Read(uint32_t& word) {
        if (!WaitIdle()) return false;
        word = d_.ReadRegisterValue(clock_reg::kDcoAnalogData);
        return true;
    }

    bool Write(uint32_t word) {
        d_.WriteRegister(clock_reg::kDcoAnalogData, word);
        return WaitIdle();
    }

    // Read, change, write.
    template <typename Change>
    bool Update(Change change) {
        uint32_t word = 0;
        // A failed read skips the write, and the result is false.
        return Read(word) && Write(change(word));
    }

private:
    Download& d_;
};

}  // namespace

// On QX5410N bit 26 is cleared first, and a zero word is refused. The fields are then cleared and
// set in one write. Next the trigger bit goes low then high, and the start bit high then low, each
// as its own read-change-write. The && chain stops at the first wait that runs out of budget.
bool Download::sctrl_dco_cali(int chip_kind) {
    DcoAnalogWord word(*this);
    if (chip_kind == SOC_QX5410N &&
        !word.Update([](uint32_t w) { return w & ~kAnalogWordBit26; })) {
        return false;
    }
    uint32_t current = 0;
    if (!word.Read(current) || current == 0) return false;
    if (!word.Write((current & ~kAnalogWordClear) | kAnalogWordSet)) return false;
    return word.Update([](uint32_t w) { return w & ~kCalibrationTrigger; }) &&
           word.Update([](uint32_t w) { return w | kCalibrationTrigger; }) &&
           word.Update([](uint32_t w) { return w | kCalibrationStart; }) &&
           word.Update([](uint32_t w) { return w & ~kCalibrationStart; });
}

}  // namespace qx

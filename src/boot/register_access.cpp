// Register reads and writes through the boot loader, with the retries and waits the
// clock work relies on, and the busy-bit wait of the analog control registers.
#include "boot/boot_intf.h"
#include "boot/chip_kind.h"
#include "boot/clock_registers.h"
#include "controller/download.h"
#include "platform/clock.h"

namespace qx {

namespace {

constexpr double kRegisterTimeoutSeconds = 0.05;
constexpr int kReadRegisterAttempts = 3;
constexpr uint32_t kReadRegisterRetryMs = 5;
constexpr int kReadValueAttempts = 5;
constexpr uint32_t kFailedAccessPauseMs = 10;
// A busy bit that never clears must not hold the run forever.
constexpr int kMaxBusyPolls = 1000;

}  // namespace

int Download::ReadRegister(uint32_t address, uint32_t& value) {
    CBootIntf boot(&m_uart);
    for (int attempt = 0; attempt < kReadRegisterAttempts; ++attempt) {
        if (boot.ReadReg(address, value, kRegisterTimeoutSeconds) == kBootOk) return 1;
        log(kLogInfo, "read 0x%x failed, retry %d", address, attempt);
        platform::sleep_ms(kReadRegisterRetryMs);
    }
    return -1;
}

uint32_t Download::ReadRegisterValue(uint32_t address) {
    CBootIntf boot(&m_uart);
    for (int attempt = 0; attempt < kReadValueAttempts; ++attempt) {
        uint32_t value = 0;
        if (boot.ReadReg(address, value, kRegisterTimeoutSeconds) == kBootOk) return value;
        if (attempt == 0) log(kLogInfo, "read 0x%x failed, retry %d", address, attempt);
        // The QX5630's loader answers fast enough to retry at once.
        if (m_chip_kind != SOC_QX5630) platform::sleep_ms(kFailedAccessPauseMs);
    }
    return 0;
}

int Download::WriteRegister(uint32_t address, uint32_t value) {
    CBootIntf boot(&m_uart);
    if (boot.WriteReg(address, value, kRegisterTimeoutSeconds) == kBootOk) return 1;
    log(kLogInfo, "write 0x%x=0x%x, retry %d", address, value, 0);
    if (m_chip_kind != SOC_QX5630) platform::sleep_ms(kFailedAccessPauseMs);
    return -1;
}

void Download::WriteAnalogRegister(uint32_t address, uint32_t value) {
    WriteRegister(address, value);
    const uint32_t busy = 1u << clock_reg::analog_busy_bit(address);
    for (int poll = 0; poll < kMaxBusyPolls; ++poll) {
        if ((ReadRegisterValue(clock_reg::kAnalogBusy) & busy) == 0) return;
    }
}

void Download::SetRegisterField(uint32_t address, int shift, uint32_t mask, uint32_t value) {
    const uint32_t old = ReadRegisterValue(address);
    WriteAnalogRegister(address, ((mask & value) << shift) | (old & ~(mask << shift)));
}

}  // namespace qx

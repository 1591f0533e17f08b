// The short-form commands: each names its table row and its parameters.
#include <array>
#include <cstring>

#include "boot/boot_intf.h"
#include "boot/crc32.h"
#include "platform/clock.h"
#include "serial/comm_port.h"

namespace qx {

namespace bc = boot_commands;

namespace {

// ReadRegRetry makes at most this many attempts and returns the last result if none succeeds.
constexpr int kReadRegAttempts = 5;
// SetBaudRate pauses this long after the send, before the port switches rate. The pause counts
// against the row's 0.035 s time-out.
constexpr uint32_t kBaudSwitchSettleMs = 2;
constexpr uint8_t kRebootMagic = 0xA5;
constexpr std::array<uint8_t, 4> kFirmwareBootMagic = {0x95, 0x27, 0x95, 0x27};
constexpr uint8_t kBtLinkCheckMagic = 0x55;
constexpr uint8_t kCbusHighFrequency = 0x02;

// Register replies carry the value after the prefix, the code and the address.
constexpr int kRegisterValueOffset = kShortReplyPrefix + 1 + 4;
// CheckCRC's result word follows the prefix and the reply code, at offset 6 + 1 = 7 in the 11-byte
// reply.
constexpr int kCrcValueOffset = kShortReplyPrefix + 1;

// Sends a row with no reply buffer and no extra bytes. The time-out is used only by rows whose
// rule is Caller; Fixed rows take their own timeout_s, so the default 0 does not affect them.
int run_simple(CBootIntf& boot, const BootCommand& command, std::span<const uint8_t> params,
               double timeout_s = 0.0) {
    CBootIntf::Exchange exchange{.params = params, .timeout_s = timeout_s};
    return boot.Run(command, exchange);
}

}  // namespace

// Maps a line rate to a code from 0 to 3. Any rate not listed, such as 57600, gives 1, the same as
// 19200.
int DlpEmergencyCode(int baud) {
    switch (baud) {
        case 9600:
            return 0;
        case 19200:
            return 1;
        case 115200:
            return 2;
        case 1000000:
            return 3;
        default:
            return 1;
    }
}

int CBootIntf::LinkCheck(double timeout_s) {
    return run_simple(*this, bc::kLinkCheck, {}, timeout_s);
}

int CBootIntf::Bl2LinkCheck(double timeout_s) {
    return run_simple(*this, bc::kBl2LinkCheck, {}, timeout_s);
}

int CBootIntf::BtLinkCheck() {
    const uint8_t params[] = {kBtLinkCheckMagic};
    return run_simple(*this, bc::kBtLinkCheck, params);
}

int CBootIntf::WriteReg(uint32_t addr, uint32_t value, double timeout_s) {
    uint8_t params[8];
    put_le32(params, addr);
    put_le32(params + 4, value);
    return run_simple(*this, bc::kWriteReg, params, timeout_s);
}

int CBootIntf::ReadReg(uint32_t addr, uint32_t& value, double timeout_s) {
    uint8_t params[4];
    put_le32(params, addr);
    // The buffer is sized to kReadReg's 15-byte reply. value is read at offset 11 only on success
    // and is left untouched otherwise.
    std::array<uint8_t, 15> reply{};
    Exchange exchange{.params = params, .timeout_s = timeout_s, .reply = reply.data()};
    const int result = Run(bc::kReadReg, exchange);
    if (result == kBootOk) value = get_le32(reply.data() + kRegisterValueOffset);
    return result;
}

int CBootIntf::ReadRegRetry(uint32_t addr, uint32_t& value) {
    uint8_t params[4];
    put_le32(params, addr);
    int result = kBootTimeout;
    for (int attempt = 0; attempt < kReadRegAttempts; ++attempt) {
        std::array<uint8_t, 15> reply{};
        Exchange exchange{.params = params, .reply = reply.data(), .accept_address_plus_256 = true};
        result = Run(bc::kReadRegRetry, exchange);
        if (result == kBootOk) {
            value = get_le32(reply.data() + kRegisterValueOffset);
            return result;
        }
        // Only a mismatch purges the port before the next attempt, discarding what the wrong reply
        // left behind. A time-out retries directly.
        if (result == kBootMismatch) PurgePort();
    }
    return result;
}

int CBootIntf::SetBaudRate(int baud, int read_mode) {
    uint8_t params[5];
    put_le32(params, static_cast<uint32_t>(baud));
    // The row's own code is sent as the fifth parameter, and the reply echoes all five.
    params[4] = bc::kSetBaudRate.code;
    Exchange exchange{.params = params};
    // The chip answers at the new rate; the time-out keeps running from the send.
    exchange.after_send = [this, baud, read_mode] {
        platform::sleep_ms(kBaudSwitchSettleMs);
        return m_port->ConfigurePort(baud, read_mode) == kPortOk;
    };
    return Run(bc::kSetBaudRate, exchange);
}

namespace {

// CheckCRC and CheckCRCRef share the command and its reply; the reference is an extra word.
int run_crc_check(CBootIntf& boot, std::span<const uint8_t> params, uint32_t& crc,
                  int timeout_seconds) {
    std::array<uint8_t, 11> reply{};
    CBootIntf::Exchange exchange{
        .params = params, .timeout_s = static_cast<double>(timeout_seconds), .reply = reply.data()};
    const int result = boot.Run(bc::kCheckCRC, exchange);
    if (result == kBootOk) crc = get_le32(reply.data() + kCrcValueOffset);
    return result;
}

}  // namespace

int CBootIntf::CheckCRC(uint32_t start, uint32_t end, uint32_t& crc, int timeout_seconds) {
    uint8_t params[8];
    put_le32(params, start);
    put_le32(params + 4, end);
    return run_crc_check(*this, params, crc, timeout_seconds);
}

int CBootIntf::CheckCRCRef(uint32_t start, uint32_t end, uint32_t ref, uint32_t& crc,
                           int timeout_seconds) {
    uint8_t params[12];
    put_le32(params, start);
    put_le32(params + 4, end);
    put_le32(params + 8, ref);
    return run_crc_check(*this, params, crc, timeout_seconds);
}

int CBootIntf::SetCbusHighFrequency() {
    const uint8_t params[] = {kCbusHighFrequency};
    return run_simple(*this, bc::kSetCbusHighFrequency, params);
}

int CBootIntf::WriteMemory(uint32_t addr, const uint8_t* data, int n) {
    // Bad input is refused without sending: a negative or over-limit n, or a null pointer with n >
    // 0. With n = 0, only the address goes out.
    if (n < 0 || n > kWriteMemoryMaxBytes || (n > 0 && !data)) return kBootMismatch;
    std::array<uint8_t, 4 + kWriteMemoryMaxBytes> params{};
    put_le32(params.data(), addr);
    if (n > 0) std::memcpy(params.data() + 4, data, static_cast<std::size_t>(n));
    // This is the run-time byte compared after the echoed address. The 13-byte reply is 6 + code +
    // 4 + this count + status.
    const uint8_t count = static_cast<uint8_t>(n);
    Exchange exchange{.params = std::span(params.data(), 4 + static_cast<std::size_t>(n)),
                      .reply_tail = std::span(&count, 1)};
    return Run(bc::kWriteMemory, exchange);
}

int CBootIntf::JumpTo(uint32_t addr) {
    uint8_t params[8];
    put_le32(params, addr);
    // The second word is crc32_jam over the 4 address bytes, and the reply echoes all 8.
    put_le32(params + 4, crc32_jam(params, 4));
    return run_simple(*this, bc::kJumpTo, params);
}

int CBootIntf::DlpModeSet(int on) {
    const uint8_t params[] = {static_cast<uint8_t>(on)};
    return run_simple(*this, bc::kDlpModeSet, params);
}

int CBootIntf::DlpConnectSet(int on) {
    const uint8_t params[] = {static_cast<uint8_t>(on)};
    return run_simple(*this, bc::kDlpConnectSet, params);
}

int CBootIntf::DlpOptionSet(int which, int value) {
    static const BootCommand* const kOptions[] = {&bc::kDlpOption1, &bc::kDlpOption2,
                                                  &bc::kDlpOption3};
    // Index 1 selects code 0x22, 2 selects 0x23 and 3 selects 0x24. Anything else fails with
    // kBootMismatch before sending.
    if (which < 1 || which > 3) return kBootMismatch;
    const uint8_t params[] = {static_cast<uint8_t>(value)};
    return run_simple(*this, *kOptions[which - 1], params);
}

int CBootIntf::DlpEmergencyMode(int code) {
    const uint8_t params[] = {static_cast<uint8_t>(code)};
    return run_simple(*this, bc::kDlpEmergencyMode, params);
}

int CBootIntf::Reboot() {
    const uint8_t params[] = {kRebootMagic};
    return run_simple(*this, bc::kReboot, params);
}

int CBootIntf::FirmwareBootRequest() {
    return run_simple(*this, bc::kFirmwareBootRequest, kFirmwareBootMagic);
}

}  // namespace qx

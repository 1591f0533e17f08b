// eFuse bytes through the chip's eFuse controller: a read command latches the byte into
// the data register (bit 8 marks it valid); a program word ORs new bits into a byte.
#include "security/efuse.h"

#include "boot/chip_kind.h"
#include "controller/download.h"
#include "platform/clock.h"
#include "security/register_bits.h"

namespace qx {

namespace {

constexpr uint32_t kReadCommand = 0x80000001;
constexpr uint32_t kProgramCommand = 0x2;
constexpr uint32_t kStartBit = 0x1;
constexpr uint32_t kDataValidBit = 0x100;
constexpr uint32_t kIndexMask = 0x3F;
constexpr uint32_t kPollIntervalMs = 10;
constexpr uint64_t kBusyLimitMs = 1000;
constexpr int kBurnRepeats = 10;

// write_efuse_bytes statuses.
constexpr int kPassEnableFailed = -1;
constexpr int kPassProgramWriteFailed = -2;
constexpr int kPassStartFailed = -3;
constexpr int kPassBusy = -5;
constexpr int kPassPollFailed = -6;
constexpr int kPassByteReadFailed = -7;
constexpr int kPassMissingBits = -8;
constexpr int kPassStillDiffers = -9;

// read_efuse_byte statuses.
constexpr int kReadStartFailed = -3;
constexpr int kReadBusy = -5;
constexpr int kReadPollFailed = -6;
constexpr int kReadDataFailed = -7;
constexpr int kReadNotValid = -8;

bool link_open(Download& d) {
    if (d.m_uart.IsOpen()) return true;
    d.log(kLogWarning, "TOVAR_SWDL_Link2UartPort fail");
    return false;
}

uint32_t program_word(uint8_t value, int index, int enable_bit, bool with_enable) {
    uint32_t word = (uint32_t{value} << 16) | ((static_cast<uint32_t>(index) & kIndexMask) << 8) |
                    kProgramCommand;
    if (with_enable) word |= 1u << enable_bit;
    return word;
}

// Waits for the controller's start bit to drop: 1, or busy / poll status.
int wait_not_busy(Download& d, uint32_t ctrl_reg, int busy_status, int poll_status) {
    const uint64_t started = platform::now_ms();
    for (;;) {
        uint32_t value = 0;
        if (d.ReadRegister(ctrl_reg, value) != 1) return poll_status;
        if ((value & kStartBit) == 0) return 1;
        if (platform::now_ms() - started > kBusyLimitMs) return busy_status;
        platform::sleep_ms(kPollIntervalMs);
    }
}

// Sets (raise) or clears bit `bit` of `reg`: false when the read or write failed.
bool change_bit(Download& d, uint32_t reg, int bit, bool raise) {
    const uint32_t mask = 1u << bit;
    return modify_register(d, reg, raise ? mask : 0, raise ? 0 : mask, 0, 0) == 1;
}

// Writes the program word, starts it and waits for the controller: 1 or a pass status.
int burn(Download& d, uint32_t ctrl_reg, uint32_t word) {
    if (d.WriteRegister(ctrl_reg, word) != 1) return kPassProgramWriteFailed;
    if (d.WriteRegister(ctrl_reg, word | kStartBit) != 1) return kPassStartFailed;
    platform::sleep_ms(kPollIntervalMs);
    return wait_not_busy(d, ctrl_reg, kPassBusy, kPassPollFailed);
}

// Burns `requested` into byte `index` (current value `current`), repeating while the
// read-back is not what was written: 1 or a pass status.
int burn_byte(Download& d, uint32_t ctrl_reg, int enable_bit, int index, uint8_t current,
              uint8_t requested) {
    const uint8_t wanted = current | requested;
    const uint32_t word =
        program_word(wanted, index, enable_bit, uses_efuse_enable_bit(d.m_chip_kind));
    uint8_t read_back = 0;
    for (int repeat = 0; repeat <= kBurnRepeats; ++repeat) {
        const int ret = burn(d, ctrl_reg, word);
        if (ret != 1) return ret;
        if (read_efuse_byte(d, ctrl_reg, index, read_back) != 1) return kPassByteReadFailed;
        d.log(kLogInfo, "written eFuse, addr = 0x%.2x,write = 0x%.2x,read = 0x%.2x", index, wanted,
              read_back);
        if (read_back == wanted) return 1;
    }
    if ((read_back & requested) != requested) {
        d.log(kLogWarning, "write efuse data is different with Read!\n");
        return kPassMissingBits;
    }
    return kPassStillDiffers;
}

}  // namespace

bool uses_efuse_enable_bit(uint8_t chip_kind) {
    return chip_kind == SOC_QX5920 || chip_kind == SOC_QX5630 || chip_kind == SOC_QX5760;
}

int read_efuse_byte(Download& d, uint32_t ctrl_reg, int index, uint8_t& value) {
    // The command carries six index bits: a larger index would read another byte.
    if (index < 0 || static_cast<uint32_t>(index) > kIndexMask) return kReadNotValid;
    if (d.WriteRegister(ctrl_reg, kReadCommand | (static_cast<uint32_t>(index) << 8)) != 1)
        return kReadStartFailed;
    const int ready = wait_not_busy(d, ctrl_reg, kReadBusy, kReadPollFailed);
    if (ready != 1) return ready;
    uint32_t data = 0;
    if (d.ReadRegister(ctrl_reg + 4, data) != 1) return kReadDataFailed;
    if ((data & kDataValidBit) == 0) return kReadNotValid;
    value = static_cast<uint8_t>(data & 0xFF);
    return 1;
}

int write_efuse_bytes(Download& d, uint32_t ctrl_reg, uint32_t enable_reg, int enable_bit,
                      int first, int count, const uint8_t* values, const EfuseByteMap& map) {
    if (!link_open(d) || !change_bit(d, enable_reg, enable_bit, true)) return kPassEnableFailed;
    int ret = 1;
    for (int i = first; i < first + count && ret == 1; ++i) {
        uint8_t current = 0;
        if (read_efuse_byte(d, ctrl_reg, i, current) != 1) {
            ret = kPassByteReadFailed;
            break;
        }
        const auto entry = map.find(i);
        if (entry == map.end()) continue;
        if (entry->second.mode == "read")
            d.log(kLogInfo, "read eFuse, addr = 0x%.2x,read = 0x%.2x", i, current);
        if (entry->second.mode == "write")
            ret = burn_byte(d, ctrl_reg, enable_bit, i, current, values[i - first]);
    }
    // Lowered on failure too: a raised enable leaves the fuses writable.
    change_bit(d, enable_reg, enable_bit, false);
    return ret;
}

int EfuseWriteByte(Download& d, uint32_t ctrl_reg, uint32_t enable_reg, int enable_bit, int index,
                   uint8_t bits) {
    if (!link_open(d)) return kPassEnableFailed;
    if (!change_bit(d, enable_reg, enable_bit, true)) return kPassEnableFailed;
    uint8_t current = 0;
    uint8_t read_back = 0;
    int ret = read_efuse_byte(d, ctrl_reg, index, current);
    const auto wanted = static_cast<uint8_t>(current | bits);
    if (ret == 1) ret = burn(d, ctrl_reg, program_word(wanted, index, enable_bit, true));
    if (ret == 1 && read_efuse_byte(d, ctrl_reg, index, read_back) != 1) ret = kPassByteReadFailed;
    if (ret == 1) {
        d.log(kLogInfo, "written eFuse, addr = 0x%.2x,write = 0x%.2x,read = 0x%.2x", index, wanted,
              read_back);
        if (read_back != wanted) {
            d.log(kLogWarning, "write efuse data is different with Read!\n");
            ret = kPassMissingBits;
        }
    }
    if (!change_bit(d, enable_reg, enable_bit, false) && ret == 1) ret = kPassEnableFailed;
    return ret;
}

}  // namespace qx

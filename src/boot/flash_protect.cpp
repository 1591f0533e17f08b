// Flash part look-up and the status-register work around block protection.
#include <algorithm>
#include <array>

#include "boot/boot_intf.h"
#include "boot/flash_protect.h"
#include "controller/download.h"
#include "platform/clock.h"

namespace qx {

namespace {

constexpr uint8_t kWriteEnableOpcode = 0x06;
constexpr uint8_t kWriteStatus1Opcode = 0x01;
constexpr uint8_t kWriteStatus2Opcode = 0x31;
constexpr uint32_t kStatusSettleMs = 10;
// The wall-clock budget for SetFlashProtect's read-write loop; once it is exceeded the loop
// returns kProtectTimeout.
constexpr uint64_t kProtectBudgetUs = 5'000'000;
// The 16-bit form is the widest status write the loader knows.
constexpr int kWidestStatusWrite = 2;

// Parts whose status bytes are written one at a time, each with its own opcode.
constexpr std::array<uint32_t, 14> kBytewiseStatusParts = {
    0x154285, 0x1640C8, 0x166085, 0x156085, 0x1340C8, 0x1240C4, 0x1340C4,
    0x1140C4, 0x1040C4, 0x14400B, 0x1760CD, 0x1860A1, 0x1860EF, 0x1880EF,
};

// Parts whose row lists one status byte but which have two.
constexpr std::array<uint32_t, 2> kTwoStatusByteParts = {0x154285, 0x1640C8};

template <std::size_t N>
bool listed(const std::array<uint32_t, N>& mids, uint32_t mid) {
    return std::find(mids.begin(), mids.end(), mid) != mids.end();
}

void log_unknown_flash(Download& d, uint32_t mid) {
    d.log(kLogWarning, "mid is: 0x%x, cannot found this flash\n", mid);
}

// Sends the one-byte write-enable command and always waits 10 ms, even when the command fails,
// then hands the result back to the caller.
int write_enable(CBootIntf& boot) {
    const uint8_t command = kWriteEnableOpcode;
    uint8_t answer = 0;
    const int result = boot.FlashSpiCommand(&command, &answer, 1);
    platform::sleep_ms(kStatusSettleMs);
    return result;
}

}  // namespace

// Byte j of the status is read with read_opcodes[j] and placed at bits 8*j. Slots holding
// kNoFlashOpcode and failed reads leave 0, so bytes 0x1C and 0x02 give 0x021C. The two listed
// parts read two bytes whatever sr_count says; other parts read min(sr_count, opcode slots).
uint32_t read_flash_status(CBootIntf& boot, const FlashInfo& row) {
    const uint32_t count = listed(kTwoStatusByteParts, row.mid)
                               ? 2
                               : std::min<uint32_t>(row.sr_count, row.read_opcodes.size());
    uint32_t status = 0;
    for (uint32_t j = 0; j < count; ++j) {
        uint8_t value = 0;
        if (row.read_opcodes[j] == kNoFlashOpcode) continue;
        if (boot.FlashReadSR(row.read_opcodes[j], value) == kBootOk)
            status |= uint32_t{value} << (8 * j);
    }
    return status;
}

// Returns null when the MID has no row; each caller below checks for that before touching the
// status.
const FlashInfo* Download::FindFlash(uint32_t mid) { return find_flash_row(mid); }

// Any protect value other than 1 means unprotect. Each pass reads the status and returns
// kProtectOk once the masked bits equal the wanted pattern. Otherwise it writes a status with only
// the protect bits replaced, and repeats until 5 s have passed.
int Download::SetFlashProtect(uint32_t mid, int protect) {
    const FlashInfo* row = FindFlash(mid);
    if (!row) {
        log_unknown_flash(*this, mid);
        return kProtectUnknownFlash;
    }
    const bool unprotecting = protect != 1;
    const uint32_t target = unprotecting ? row->unprotect_value : row->protect_value;
    const uint32_t wanted = block_protect_pattern(*row, target);
    const bool bytewise = listed(kBytewiseStatusParts, mid);
    CBootIntf boot(&m_uart);
    const uint64_t start_us = platform::clock().now_us();
    for (;;) {
        const uint32_t status = read_flash_status(boot, *row);
        // Only while unprotecting: a non-zero second status byte on a bytewise part makes the pass
        // write both bytes as 0 instead of the computed value.
        const bool second_byte_set = unprotecting && ((status >> 8) & 0xFF) != 0;
        // The match is tested before the time check, so a read that matches just after the budget
        // still returns kProtectOk.
        if ((status & row->protect_mask) == wanted) return kProtectOk;
        if (platform::clock().now_us() - start_us > kProtectBudgetUs) {
            log(kLogWarning, "Unprotect timeout\n");
            return kProtectTimeout;
        }
        const uint32_t next = (status & ~row->protect_mask) | wanted;
        write_enable(boot);
        // Write results are not checked: the next read-back decides.
        if (bytewise && second_byte_set) {
            boot.FlashWriteSR(1, kWriteStatus1Opcode, 0);
            platform::sleep_ms(kStatusSettleMs);
            boot.FlashWriteSR(1, kWriteStatus2Opcode, 0);
        } else if (bytewise) {
            // Bytewise parts otherwise get only the low byte of the new status.
            boot.FlashWriteSR(1, kWriteStatus1Opcode, static_cast<uint16_t>(next & 0xFF));
        } else {
            // At most two bytes go out in one write, using the first write opcode. With sr_count 3
            // only the low 16 bits of next are passed.
            const int count = std::min<int>(static_cast<int>(row->sr_count), kWidestStatusWrite);
            boot.FlashWriteSR(count, row->write_opcodes[0], static_cast<uint16_t>(next & 0xFFFF));
            platform::sleep_ms(kStatusSettleMs);
        }
    }
}

// Returns 1 when any status bit at or above position is set. It returns 0 otherwise, or for a
// position outside 0..31, and kStatusUnknownFlash for a MID not in the table.
int Download::GetFlashStatusBits(uint32_t mid, int position) {
    const FlashInfo* row = FindFlash(mid);
    if (!row) {
        log_unknown_flash(*this, mid);
        return kStatusUnknownFlash;
    }
    if (position < 0 || position >= 32) return 0;
    CBootIntf boot(&m_uart);
    return (read_flash_status(boot, *row) >> position) != 0 ? 1 : 0;
}

int Download::SetFlashStatusBits(uint32_t mid, int position, uint32_t bits) {
    const FlashInfo* row = FindFlash(mid);
    if (!row) {
        log_unknown_flash(*this, mid);
        return kStatusUnknownFlash;
    }
    // The range is checked after the look-up, so an unknown MID still yields kStatusUnknownFlash
    // rather than kBootMismatch.
    if (position < 0 || position >= 32) return kBootMismatch;
    CBootIntf boot(&m_uart);
    uint32_t status = read_flash_status(boot, *row);
    // Bits are only ORed in, never cleared, and they are masked to 8 bits before the shift.
    status |= (bits & 0xFF) << position;
    write_enable(boot);
    // Only one byte is written: byte 0 with write_opcodes[0] for positions below 8, otherwise byte
    // 1 with write_opcodes[1], positions 16 to 31 included. For position 9 and bits 1, bit 9
    // becomes set and (status >> 8) & 0xFF goes out.
    const bool first_byte = position < 8;
    const uint8_t opcode = first_byte ? row->write_opcodes[0] : row->write_opcodes[1];
    const uint16_t value = static_cast<uint16_t>(first_byte ? status & 0xFF : (status >> 8) & 0xFF);
    const int result = boot.FlashWriteSR(1, opcode, value);
    platform::sleep_ms(kStatusSettleMs);
    return result;
}

}  // namespace qx

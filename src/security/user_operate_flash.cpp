// Flash targets: main-flash bytes through the boot loader's flash commands, and the flash
// part's security registers ("flash_otp" records and the QX5850's OTP).
#include <algorithm>

#include "boot/boot_intf.h"
#include "boot/flash_protect.h"
#include "controller/download.h"
#include "platform/clock.h"
#include "security/security_register.h"
#include "security/user_operate_internal.h"
#include "security/user_operate_text.h"

namespace qx {

namespace {

// `write_flash_otp` programs only data whose first byte equals this mark. Any other data, or empty
// data, is logged and reported as success.
constexpr uint8_t kRecordMark = 0xA5;
// The boot sector's flag byte that makes the loader use the security-register record.
constexpr std::size_t kBootSectorFlagOffset = 0x116;
// The byte written at `kBootSectorFlagOffset` of sector 0 by `mark_boot_sector`.
constexpr uint8_t kBootSectorFlag = 0xE1;
// The opcode passed to `FlashErase` so that the 4 KiB sector at 0 is erased before it is
// rewritten.
constexpr uint8_t kSectorEraseOpcode = 0x20;
constexpr uint32_t kSecuritySettleMs = 10;
constexpr uint32_t kQx5850ProgramSettleMs = 2;
// On the QX5850 the security register is erased this many times before programming. The read-back
// is then tried up to `kQx5850ReadBackTries` times until it matches.
constexpr int kQx5850Erases = 3;
constexpr int kQx5850ReadBackTries = 3;
// Security register n (1..3) is locked by status bit 10 + n.
constexpr int kLockBitBase = 10;

// Logs the entry name and always returns `kUserOperateFailed`, so callers can return its result
// directly.
int failed(const UserOperateRun& run, const UserOperateEntry& entry, const char* format) {
    run.d.log(kLogWarning, format, entry.name.c_str());
    return kUserOperateFailed;
}

// Shows the bytes as text or as hex, depending on `is_ascii` for the entry.
std::string dump(const UserOperateEntry& entry, const std::vector<uint8_t>& bytes) {
    return dump_bytes(bytes.data(), bytes.size(), is_ascii(entry));
}

// Up to 512 bytes with the byte read, more as the 4 KiB sector at `start`.
int read_main_flash(const UserOperateRun& run, const UserOperateEntry& entry, uint32_t start,
                    std::vector<uint8_t>& bytes) {
    // Small reads go in pieces of `kFlashReadMaxBytes`, and the last piece holds the remainder. A
    // larger read fetches the whole sector and copies its first `bytes.size()` bytes, so
    // `bytes.size()` must not exceed `kFlashSectorSize`.
    CBootIntf boot(&run.d.m_uart);
    if (bytes.size() <= kFlashByteReadMax) {
        for (std::size_t done = 0; done < bytes.size(); done += kFlashReadMaxBytes) {
            const int piece =
                static_cast<int>(std::min<std::size_t>(kFlashReadMaxBytes, bytes.size() - done));
            if (boot.FlashRead(start + static_cast<uint32_t>(done), bytes.data() + done, piece) !=
                kBootOk)
                return failed(run, entry, "name = %s,ReadByte failed\n");
        }
        return kUserOperateOk;
    }
    std::vector<uint8_t> sector(kFlashSectorSize);
    if (boot.FlashRead4K(start, sector.data()) != kBootOk)
        return failed(run, entry, "name = %s,ReadSector failed\n");
    std::copy_n(sector.begin(), bytes.size(), bytes.begin());
    return kUserOperateOk;
}

int read_security_register(const UserOperateRun& run, const UserOperateEntry& entry, uint32_t start,
                           std::vector<uint8_t>& bytes) {
    // A zero-length read touches no hardware and succeeds.
    if (bytes.empty()) return kUserOperateOk;
    CBootIntf boot(&run.d.m_uart);
    if (SecurityRegisterRead(boot, start, bytes.data(), static_cast<int>(bytes.size())) != kBootOk)
        return failed(run, entry, "name = %s,security register read failed\n");
    return kUserOperateOk;
}

int compare_read_back(const UserOperateRun& run, const UserOperateEntry& entry,
                      const std::vector<uint8_t>& written, const std::vector<uint8_t>& read) {
    run.d.log(kLogInfo, "name = %s,Addr = 0x%x,Read = %s", entry.name.c_str(),
              numbers_of(entry).start, dump(entry, read).c_str());
    // The caller sizes `read` to the written length, so this compares both length and content.
    if (read == written) return kUserOperateOk;
    return failed(run, entry, "name = %s,Write data is different with Read");
}

int write_main_flash(const UserOperateRun& run, const UserOperateEntry& entry,
                     const std::vector<uint8_t>& bytes) {
    const uint32_t start = numbers_of(entry).start;
    CBootIntf boot(&run.d.m_uart);
    // Up to 512 bytes are written in place. Larger data is placed at the start of a 0xFF-filled
    // sector and written as a whole 4 KiB sector at `start`. Either way the same length is read
    // back and compared.
    if (bytes.size() <= kFlashByteReadMax) {
        // Empty data writes nothing. The zero-length read-back then compares equal and succeeds.
        if (!bytes.empty() &&
            boot.FlashWrite(start, bytes.data(), static_cast<int>(bytes.size())) != kBootOk)
            return failed(run, entry, "name = %s,ReadByte failed\n");
    } else {
        std::vector<uint8_t> sector(kFlashSectorSize, 0xFF);
        std::copy(bytes.begin(), bytes.end(), sector.begin());
        if (boot.FlashWrite4K(start, sector.data()) != kBootOk)
            return failed(run, entry, "name = %s,ReadSector failed\n");
    }
    std::vector<uint8_t> read(bytes.size());
    const int result = read_main_flash(run, entry, start, read);
    if (result != kUserOperateOk) return result;
    return compare_read_back(run, entry, bytes, read);
}

// The boot sector gets its flag byte; it is written back where it was read, at 0.
int mark_boot_sector(const UserOperateRun& run, const UserOperateEntry& entry) {
    // Reads sector 0, erases it, sets the flag byte in the copy and writes the copy back. This
    // keeps every other byte of the sector as it was read.
    CBootIntf boot(&run.d.m_uart);
    std::vector<uint8_t> sector(kFlashSectorSize);
    if (boot.FlashRead4K(0, sector.data()) != kBootOk)
        return failed(run, entry, "name = %s,ReadSector failed\n");
    if (boot.FlashErase(kSectorEraseOpcode, 0) != kBootOk)
        return failed(run, entry, "name = %s,EraseBlock failed\n");
    sector[kBootSectorFlagOffset] = kBootSectorFlag;
    if (boot.FlashWrite4K(0, sector.data()) != kBootOk)
        return failed(run, entry, "name = %s,WriteSector failed\n");
    return kUserOperateOk;
}

int write_flash_otp(const UserOperateRun& run, const UserOperateEntry& entry,
                    const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || bytes[0] != kRecordMark) {
        run.d.log(kLogInfo, "name = %s,uos.data byte[0] != 0xA5,skip write process",
                  entry.name.c_str());
        return kUserOperateOk;
    }
    // The boot sector is flagged before the security register is erased and programmed. A failure
    // at any later step leaves the flag in place.
    const int marked = mark_boot_sector(run, entry);
    if (marked != kUserOperateOk) return marked;
    const uint32_t start = numbers_of(entry).start;
    CBootIntf boot(&run.d.m_uart);
    if (SecurityRegisterWriteEnable(boot) != kBootOk ||
        SecurityRegisterErase(boot, start) != kBootOk)
        return failed(run, entry, "name = %s,security register write failed\n");
    platform::sleep_ms(kSecuritySettleMs);
    if (SecurityRegisterProgram(boot, start, bytes.data(), static_cast<int>(bytes.size())) !=
        kBootOk)
        return failed(run, entry, "name = %s,security register write failed\n");
    platform::sleep_ms(kSecuritySettleMs);
    std::vector<uint8_t> read(bytes.size());
    const int result = read_security_register(run, entry, start, read);
    if (result != kUserOperateOk) return result;
    return compare_read_back(run, entry, bytes, read);
}

int run_flash_like(const UserOperateRun& run, const UserOperateEntry& entry, bool otp) {
    const EntryNumbers n = numbers_of(entry);
    // A write logs the bytes and sends them to the OTP or main-flash writer. A read fetches
    // `n.len` bytes, logs them and returns success.
    if (writes(entry.mode)) {
        const std::vector<uint8_t> bytes = entry_bytes(entry, n.len);
        run.d.log(kLogInfo, "name = %s,Addr = 0x%x,Write = %s", entry.name.c_str(), n.start,
                  dump(entry, bytes).c_str());
        return otp ? write_flash_otp(run, entry, bytes) : write_main_flash(run, entry, bytes);
    }
    std::vector<uint8_t> bytes(n.len);
    const int result = otp ? read_security_register(run, entry, n.start, bytes)
                           : read_main_flash(run, entry, n.start, bytes);
    if (result != kUserOperateOk) return result;
    run.d.log(kLogInfo, "name = %s,Addr = 0x%x,Read = %s", entry.name.c_str(), n.start,
              dump(entry, bytes).c_str());
    return kUserOperateOk;
}

// The exact lock bit: the neighbouring status bits (other lock bits, CMP) do not count.
int read_lock_bit(Download& d, int position, bool& locked) {
    // The status layout comes from the flash table row for the current manufacturer ID. An unknown
    // ID fails before the status is read.
    const FlashInfo* row = Download::FindFlash(d.m_flash_mid);
    if (!row) return kUserOperateFailed;
    CBootIntf boot(&d.m_uart);
    locked = ((read_flash_status(boot, *row) >> position) & 1u) != 0;
    return kUserOperateOk;
}

int write_qx5850_otp(const UserOperateRun& run, const UserOperateEntry& entry,
                     const EntryNumbers& n, int lock_bit) {
    Download& d = run.d;
    const char* name = entry.name.c_str();
    const std::vector<uint8_t> bytes = entry_bytes(entry, n.len);
    CBootIntf boot(&d.m_uart);
    if (SecurityRegisterWriteEnable(boot) != kBootOk)
        return failed(run, entry, "name = %s,security register write failed\n");
    // Write enable is issued once, before all the erases.
    for (int i = 0; i < kQx5850Erases; ++i) {
        if (SecurityRegisterErase(boot, n.start) != kBootOk)
            return failed(run, entry, "name = %s,security register write failed\n");
    }
    platform::sleep_ms(kSecuritySettleMs);
    if (!bytes.empty() && SecurityRegisterProgram(boot, n.start, bytes.data(),
                                                  static_cast<int>(bytes.size())) != kBootOk)
        return failed(run, entry, "name = %s,security register write failed\n");
    platform::sleep_ms(kQx5850ProgramSettleMs);
    d.log(kLogInfo, "name = %s,addr = 0x%x,write otp value : \r\n%s\r\n", name, n.start,
          spaced_hex(bytes.data(), bytes.size()).c_str());
    std::vector<uint8_t> read(bytes.size());
    // A failed or differing read-back is retried. If all tries fail, `read` keeps its last
    // contents, which the mismatch check below then reports.
    for (int attempt = 0; attempt < kQx5850ReadBackTries; ++attempt) {
        if (read_security_register(run, entry, n.start, read) == kUserOperateOk && read == bytes)
            break;
    }
    d.log(kLogInfo, "name = %s,addr = 0x%x,read otp value : \r\n%s\r\n", name, n.start,
          spaced_hex(read.data(), read.size()).c_str());
    if (read != bytes) {
        d.log(kLogWarning, "fail-> read and write data are different;\r\n");
        return kUserOperateFailed;
    }
    // Only permission "wr" leaves the register unlocked. Any other value, including the parser's
    // default "ro", sets the lock bit and re-reads the status to confirm it is set.
    if (entry.permission == "wr") return kUserOperateOk;
    bool locked = false;
    const int set = d.SetFlashStatusBits(d.m_flash_mid, lock_bit, 1);
    if (set != kBootOk || read_lock_bit(d, lock_bit, locked) != kUserOperateOk || !locked) {
        d.log(kLogWarning, "name = %s,addr = 0x%x,set otp permission fail.\r\n", name, n.start);
        return kUserOperateFailed;
    }
    d.log(kLogInfo, "name = %s,addr = 0x%x,set otp permission success.\r\n", name, n.start);
    return kUserOperateOk;
}

}  // namespace

int run_flash_entry(const UserOperateRun& run, const UserOperateEntry& entry) {
    return run_flash_like(run, entry, false);
}

int run_flash_otp_entry(const UserOperateRun& run, const UserOperateEntry& entry) {
    return run_flash_like(run, entry, true);
}

int run_security_register_otp_entry(const UserOperateRun& run, const UserOperateEntry& entry) {
    Download& d = run.d;
    const EntryNumbers n = numbers_of(entry);
    // The lock bit follows from the 4 KiB page of the address. For example, start 0x1000 gives bit
    // 11, 0x2000 gives bit 12 and 0x3000 gives bit 13.
    const int lock_bit = kLockBitBase + static_cast<int>(n.start >> 12);
    bool locked = false;
    if (read_lock_bit(d, lock_bit, locked) != kUserOperateOk)
        return failed(run, entry, "name = %s,flash status read failed\n");
    d.log(kLogInfo, "name = %s, OTP_reg_address is 0x%08x,CurrPermission is : 0x%x\n",
          entry.name.c_str(), n.start, locked ? 1u : 0u);
    if (writes(entry.mode)) {
        // A locked register takes no program; refuse rather than report a mismatch.
        if (locked) {
            d.log(kLogWarning, "name = %s,addr = 0x%x,write otp failed : permission denied.\r\n",
                  entry.name.c_str(), n.start);
            return kUserOperateFailed;
        }
        return write_qx5850_otp(run, entry, n, lock_bit);
    }
    // Reads are refused too while the register is locked.
    if (locked) {
        d.log(kLogWarning, "name = %s,addr = 0x%x,read otp failed : permission denied.\r\n",
              entry.name.c_str(), n.start);
        return kUserOperateFailed;
    }
    std::vector<uint8_t> bytes(n.len);
    const int result = read_security_register(run, entry, n.start, bytes);
    if (result != kUserOperateOk) return result;
    d.log(kLogInfo, "name = %s,addr = 0x%x,read otp value : \r\n%s\r\n", entry.name.c_str(),
          n.start, spaced_hex(bytes.data(), bytes.size()).c_str());
    return kUserOperateOk;
}

}  // namespace qx

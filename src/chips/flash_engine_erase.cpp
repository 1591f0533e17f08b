// The erase pass and the erase of one entry's range: a merged head sector, 4 KB
// erases up to the first 64 KB boundary, 64 KB blocks, and a merged tail sector.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "boot/crc32.h"
#include "chips/flash_engine_internal.h"
#include "chips/wifi_5630.h"
#include "platform/clock.h"
#include "security/qx5630_security.h"

namespace qx {

// Declared here so that EraseRegion can hand whole-chip erases to it.
bool EraseWholeChip(Download& d, int index);

namespace {

using namespace engine;

// Pause after each of the head's two baud-rate changes, before the next command goes out on the
// link.
constexpr uint32_t kAlignSettleMs = 100;
constexpr uint32_t kPassSettleMs = 2;
constexpr uint32_t kRelinkSettleMs = 10;
// Seconds that the chip's CRC of the tail sector may take.
constexpr int kTailCrcTimeoutS = 10;
// In safe mode a body erase gives up after this many failed attempts and never reconnects, in
// place of the m_retry_count budget.
constexpr int kSafeModeEraseBudget = 3;
// With kRdmLowLength this gives the low region erased in QXAESRDM mode: 0x1000 up to 0x2FFF, which
// leaves 0x0..0xFFF and everything from 0x3000 untouched.
constexpr uint32_t kRdmLowStart = 0x1000;
constexpr uint32_t kRdmLowLength = 0x2000;

// Region state shared by the steps of one EraseRegion call.
struct Region {
    Download& d;
    CBootIntf boot;
    const uint8_t* file;  // the entry's file buffer
    uint8_t* sector;      // the entry's sector buffer (tail pre-read)
    // In safe mode `length` is the expanded safe-mode length, not the file length.
    uint32_t start;
    uint32_t length;
    // True for an erase operation: the head and tail then fill the range bytes with 0xFF instead
    // of copying file bytes.
    bool erase_only;
    // Slot into tail_preread and the image and work buffers; EraseRegion has already checked that
    // it lies in [0, kImageSlots).
    int index;
    // Set by the first reconnection in erase() and never cleared, so all body erases of one region
    // share a single reconnection.
    bool reconnected = false;

    // The pre-read may have failed (the walk goes on then): read the sector now rather than
    // write stale buffer bytes over the neighbours after the range.
    bool ensure_tail_content(uint32_t base) {
        // tail_preread holds the base of the sector already in `sector`, or -1 when the pre-read
        // skipped or failed this slot; a match means the buffer is current.
        if (d.m_engine.tail_preread[index] == static_cast<int64_t>(base)) return true;
        // Up to m_retry_count + 1 reads, each checked against the chip's CRC; a stop request ends
        // the attempts early.
        if (retry(d.m_retry_count + 1,
                  [&] { return engine::ReadSectorVerified(boot, base, sector); })) {
            // Record the read so that a later call for the same base does not read again.
            d.m_engine.tail_preread[index] = base;
            return true;
        }
        d.log(kLogInfo, "Read last not aligned 4K Sector failed");
        return false;
    }

    // SetBaudRate to the working rate after a fresh acquisition, up to m_retry_count attempts.
    bool reconnect_for_erase() {
        // One acquisition first. After that, every failed SetBaudRate except the last is followed
        // by another acquisition. With m_retry_count 3 the order is: acquire, try 0, acquire, try
        // 1, acquire, try 2, then fail. With m_retry_count 0 the loop never runs and the call
        // fails.
        if (!reacquire(d)) {
            d.log(kLogInfo, "QX_SWDL_ConnectRetry fail!");
            return false;
        }
        for (int attempt = 0; attempt < d.m_retry_count; ++attempt) {
            if (boot.SetBaudRate(d.EffectiveBaud(kCrystalClock), d.m_fast_link) == kBootOk) {
                d.log(kLogInfo, "[%d] QX_SWDL_ConnectRetry ->pass", attempt);
                return true;
            }
            if (attempt == d.m_retry_count - 1) break;
            reacquire(d);
        }
        d.log(kLogInfo, "TOVAR_SWDL_SetBR5410N fail");
        return false;
    }

    // One body erase with the retry and single-reconnection rule.
    bool erase(uint8_t opcode, uint32_t address) {
        // The budget counts FlashErase calls before the first reconnection.
        const int budget = safe_mode(d) ? kSafeModeEraseBudget : d.m_retry_count;
        int failures = 0;
        // With m_retry_count 4 and outside safe mode: four failed erases, one reconnection with
        // the counter reset, four more failures, then false. The stop flag is checked only after a
        // failure.
        while (boot.FlashErase(opcode, address) != kBootOk) {
            if (stop_requested(d)) return false;
            if (++failures < budget) continue;
            if (safe_mode(d) || reconnected) {
                d.log(kLogInfo, "retry failed,RetryCounts = %d ,Flash address = 0x%08x", failures,
                      address);
                return false;
            }
            reconnected = true;
            if (!reconnect_for_erase()) return false;
            failures = 0;
        }
        return true;
    }

    // Reads, merges and rewrites the sector holding an unaligned start; `covered` is the
    // number of range bytes it took.
    bool head(uint32_t& covered) {
        // The trailing carriage return lets the next console line overwrite this one.
        std::fputs("Aligning Flash Address...\r", stdout);
        std::fflush(stdout);
        // The head sector is read at kLinkBaud. The rate returns to the working rate before the
        // merged sector is erased and written.
        boot.SetBaudRate(kLinkBaud, d.m_fast_link);
        platform::sleep_ms(kAlignSettleMs);
        // Example: start 0x12345 gives base 0x12000, offset 0x345 and covered = min(0xCBB,
        // length).
        const uint32_t base = start / kSector * kSector;
        // The array is zero-initialised, and a successful read overwrites all of it.
        std::array<uint8_t, kSector> image{};
        bool read = false;
        // Up to m_retry_count + 1 verified reads; the loop ends at the first success.
        for (int attempt = 0; attempt <= d.m_retry_count && !read; ++attempt)
            read = ReadSectorVerified(boot, base, image.data()) == kBootOk;
        if (!read) return false;
        boot.SetBaudRate(d.EffectiveBaud(kCrystalClock), d.m_fast_link);
        platform::sleep_ms(kAlignSettleMs);

        const uint32_t offset = start - base;
        // Only `covered` bytes are replaced. The sector's bytes before the offset, and after a
        // range that ends inside this sector, keep their read content.
        covered = std::min(kSector - offset, length);
        if (erase_only)
            std::memset(image.data() + offset, 0xFF, covered);
        else
            std::memcpy(image.data() + offset, file, covered);
        // The head gets a smaller budget: m_retry_count - 4 with a floor of 1, so 6 gives 2 and 3
        // gives 1.
        const int tries = std::max(1, d.m_retry_count - 4);
        if (!retry(tries, [&] { return boot.FlashErase(kErase4K, base); })) return false;
        if (!retry(tries, [&] { return boot.FlashWrite4K(base, image.data()); })) return false;
        d.log(kLogInfo, "Aligned Flash Address\n");
        return true;
    }

    // Runs `command` up to `tries` times and returns at the first kBootOk. A stop request seen
    // before an attempt returns false, and tries <= 0 makes no attempt.
    template <typename Command>
    bool retry(int tries, Command command) {
        for (int attempt = 0; attempt < tries; ++attempt) {
            if (stop_requested(d)) return false;
            if (command() == kBootOk) return true;
        }
        return false;
    }

    // Whole sectors and blocks of [address, end).
    bool body(uint32_t address, uint32_t end) {
        // The address rounded up to the next 64 KB multiple, computed in 64 bits so that an
        // address near the top cannot wrap. Example: 0x13000 gives 0x20000, and an aligned address
        // gives itself.
        const uint64_t boundary = (uint64_t{address} + kBlock - 1) / kBlock * kBlock;
        // 4 KB erases run only when the boundary lies strictly before `end`. Example: [0x13000,
        // 0x40000) erases 13 sectors up to 0x20000, then 64 KB blocks at 0x20000 and 0x30000. A
        // range that ends before the boundary goes to the loop below, where every step is small.
        if (boundary - address < end - address) {
            d.log(kLogInfo, "Start 4K Erase");
            for (; address < boundary; address += kSector) {
                if (stop_requested(d) || !erase(kErase4K, address)) return false;
            }
            d.log(kLogInfo, "End 4K Erase");
        }
        d.log(kLogInfo, "Start 64K Erase");
        while (address < end) {
            if (stop_requested(d)) return false;
            // The percentage is taken of `end`, not of the range length, so a range starting at
            // 0x20000 and ending at 0x40000 begins at 50.
            d.progress("Erasing Flash", static_cast<int>(100ull * address / end));
            d.m_engine.current_address = address;
            // Fewer than 64 KB left means 4 KB steps. Every 64 KB erase therefore starts on a 64
            // KB boundary, and because `address` and `end` are both sector-aligned, the steps land
            // exactly on `end`.
            const bool small = end - address < kBlock;
            if (!erase(small ? kErase4K : kErase64K, address)) return false;
            address += small ? kSector : kBlock;
        }
        d.log(kLogInfo, "End 64K Erase");
        return true;
    }

    // Up to m_retry_count rounds of acquisition plus SetBaudRate. Unlike retry(), it does not look
    // at the stop flag.
    bool relink_after_tail_mismatch() {
        for (int attempt = 0; attempt < d.m_retry_count; ++attempt) {
            if (reacquire(d) &&
                boot.SetBaudRate(d.EffectiveBaud(kCrystalClock), d.m_fast_link) == kBootOk) {
                d.log(kLogInfo, "QX_SWDL_ConnectRetry ->pass");
                platform::sleep_ms(kRelinkSettleMs);
                return true;
            }
        }
        d.log(kLogInfo, "QX_SWDL_ConnectRetry ->failed");
        return false;
    }

    // Erases the sector holding an unaligned end and writes back the bytes after the range.
    bool tail(uint32_t end) {
        d.log(kLogInfo, "Handling file end");
        // Example: end 0x12345 gives base 0x12000 and inside 0x345; the bytes from 0x345 on are
        // kept from the sector's read content.
        const uint32_t base = end / kSector * kSector;
        const uint32_t inside = end - base;
        if (!ensure_tail_content(base)) return false;
        std::array<uint8_t, kSector> image{};
        // Starting from the read sector keeps the bytes after the range, which would otherwise be
        // lost to the erase.
        std::memcpy(image.data(), sector, kSector);
        if (erase_only)
            std::memset(image.data(), 0xFF, inside);
        else
            std::memcpy(image.data(), file + (length - inside), inside);
        // The CRC covers the whole 4 KB image, the same span the chip's CheckCRC reports below.
        const uint32_t crc = crc32_jam(image.data(), kSector);

        // Each round erases, writes and verifies. A CRC mismatch, or a CRC query that fails,
        // re-links and starts another round, for up to m_retry_count rounds.
        for (int round = 1; round <= d.m_retry_count; ++round) {
            if (!tail_erase(base)) return false;
            if (!retry(d.m_retry_count + 1,
                       [&] { return boot.FlashWrite4K(base, image.data()); })) {
                d.log(kLogInfo, "WriteSector failed");
                return false;
            }
            uint32_t chip_crc = 0;
            if (boot.CheckCRC(base, base + kSector - 1, chip_crc, kTailCrcTimeoutS) == kBootOk &&
                chip_crc == crc) {
                d.log(kLogInfo, "Last 4K CRC_Verify ->pass");
                d.log(kLogInfo, "Handled file end");
                return true;
            }
            d.log(kLogInfo, "crc not equal, retring %d, read : 0x%x / file : 0x %x\r\n", round,
                  chip_crc, crc);
            if (!relink_after_tail_mismatch()) return false;
        }
        d.log(kLogInfo, "Write last 4k failed");
        return false;
    }

    // The tail's erase: one reconnection after m_retry_count failures, then one more budget.
    bool tail_erase(uint32_t base) {
        // Like erase(), but the budget is always m_retry_count and the reconnection's result is
        // not checked: erasing resumes either way. With m_retry_count 3: three failures,
        // reconnect, three more, then false.
        bool relinked = false;
        int failures = 0;
        while (boot.FlashErase(kErase4K, base) != kBootOk) {
            if (stop_requested(d)) return false;
            if (++failures < d.m_retry_count) continue;
            if (relinked) {
                d.log(kLogInfo, "EraseBlock failed");
                return false;
            }
            relinked = true;
            failures = 0;
            if (reacquire(d) &&
                boot.SetBaudRate(d.EffectiveBaud(kCrystalClock), d.m_fast_link) == kBootOk)
                d.log(kLogInfo, "QX_SWDL_ConnectRetry ->pass");
        }
        return true;
    }
};

bool erase_range(Download& d, const FileEntry& entry, int index) {
    // The initialisers follow Region's field order, and `reconnected` keeps its default of false.
    Region region{d,
                  CBootIntf(&d.m_uart),
                  d.image_buffer(index).data(),
                  d.work_buffer(index).data(),
                  entry.file_startAddr,
                  safe_mode(d) ? safe_mode_length(entry.file_length) : entry.file_length,
                  d.m_operation == kOperationErase,
                  index};
    const uint32_t start = region.start;
    const uint64_t end64 = uint64_t{start} + region.length;
    // A range that would pass 4 GiB is rejected before any command is sent.
    if (end64 > 0xFFFFFFFFull) return false;
    const uint32_t end = static_cast<uint32_t>(end64);
    // Cleared before and after the erase; body() moves it forward during the 64 KB loop.
    d.m_engine.current_address = 0;

    uint32_t address = start;
    if (start % kSector != 0) {
        uint32_t covered = 0;
        if (!region.head(covered)) return false;
        // The body begins at the sector after the head.
        address = start / kSector * kSector + kSector;
        // The head is all there is only when it took the whole range; a short range that
        // crosses into the next sector still needs that sector's part erased.
        if (covered == region.length) {
            d.m_engine.current_address = 0;
            return true;
        }
    }
    // The body erases [address, whole_end) and tail() takes the rest. Example: start 0x1100,
    // length 0x1000 gives end 0x2100; the head covers 0xF00, address and whole_end are both
    // 0x2000, so the body does nothing and the tail handles 0x2000..0x20FF.
    const uint32_t whole_end = end / kSector * kSector;
    if (!region.body(address, whole_end)) return false;
    if (end % kSector != 0 && !region.tail(end)) return false;
    d.m_engine.current_address = 0;
    return true;
}

// Builds a one-off entry for the given range and erases it through EraseRegion as a ranged erase
// on slot 0, so slot 0's buffers and tail_preread entry are used.
bool erase_rdm_region(Download& d, DownloadSettings& settings, uint32_t start, uint32_t length) {
    FileEntry entry;
    entry.selected = 1;
    entry.keep = 1;
    entry.file_startAddr = start;
    entry.file_length = length;
    entry.file_crc = 0xFFFFFFFF;
    d.log(kLogInfo, "ChipErase info , StartAddress = 0x%08x,EraseLength = 0x%08x", start, length);
    if (!EraseRegion(d, settings, entry, 0, false)) {
        d.log(kLogInfo, "ERR_CODE_EraseFlash");
        return false;
    }
    d.log(kLogInfo, "EraseFlash ->pass");
    return true;
}

// QXAESRDM mode keeps 0x0..0xFFF and 0x3000 up to the protected end.
bool erase_outside_rdm(Download& d, DownloadSettings& settings) {
    // The cast is null for any other chipset, and protect_end is then 0.
    auto* family = dynamic_cast<CQX_WIFI_5630*>(d.m_chipset.get());
    const uint32_t protect_end = family ? family->m_rdm_protect_end : 0;
    // Without flash information the size is 0, so the condition below fails and the upper region
    // is skipped.
    const uint32_t flash_size = d.m_flash_info ? flash_size_bytes(*d.m_flash_info) : 0;
    clear_stop(d);
    d.log(kLogInfo, "current mode is \"QXAESRDM\"  ,protected region is \"0 - 0x1000\"");
    if (!erase_rdm_region(d, settings, kRdmLowStart, kRdmLowLength)) return false;
    d.log(kLogInfo, "current mode is \"QXAESRDM\"  ,protected region is \"0x3000 - 0x%08x\"",
          protect_end);
    // A record whose end lies past the flash protects everything above 0x3000.
    if (protect_end < flash_size &&
        !erase_rdm_region(d, settings, protect_end, flash_size - protect_end))
        return false;
    // A nonzero chip_erase_done makes PrepareErase return before its next entry.
    ++chip_erase_done;
    return true;
}

void log_entry(Download& d, const FileEntry& entry, int i) {
    d.log(kLogInfo, "[ %d ] file_startAddr : 0x%08x", i, entry.file_startAddr);
    d.log(kLogInfo, "[ %d ] file_path : %s", i, entry.file_path.c_str());
    // Lengths below 1024 show as 1 KB; others round down, so 0x1800 shows 6.
    const uint32_t kb = entry.file_length < 1024 ? 1 : entry.file_length / 1024;
    d.log(kLogInfo, "[ %d ] file_length : 0x%x (%u KB)", i, entry.file_length, kb);
    d.log(kLogInfo, "[ %d ] file_crc : 0x%x", i, entry.file_crc);
}

// Three paths. Without chip_erase, a ranged erase of this entry. On QX5630 in QXAESRDM mode,
// erases around the protected regions. Otherwise a whole-chip erase, which also needs no stop
// request and chip_erase_result == 1. Both chip-erase paths that succeed count into
// chip_erase_done.
bool erase_entry(Download& d, DownloadSettings& settings, const FileEntry& entry, int i) {
    if (!settings.chip_erase) {
        // A stop request left from earlier is cleared so that it does not cut the ranged erase
        // short.
        clear_stop(d);
        if (!EraseRegion(d, settings, entry, i, false)) {
            d.log(kLogInfo, "ERR_CODE_EraseFlash");
            return false;
        }
        d.log(kLogInfo, "EraseFlash ->pass");
        return true;
    }
    if (d.m_engine.qxaesrdm_mode != 0 && d.m_chip_kind == kChipQx5630)
        return erase_outside_rdm(d, settings);
    if (!EraseRegion(d, settings, entry, i, true) || stop_requested(d) ||
        d.m_engine.chip_erase_result != 1) {
        d.log(kLogInfo, "ERR_CODE_EraseFlash");
        return false;
    }
    d.log(kLogInfo, "EraseFlash ->pass");
    ++chip_erase_done;
    return true;
}

// Reads list[i + 1], so the caller must ensure i + 1 < list.size(); the condition matches the one
// WriteFiles uses for its reboot after an entry.
bool reboots_after(const std::vector<FileEntry>& list, std::size_t i) {
    return list[i].file_path.find("provision_pack.bin") != std::string::npos ||
           (list[i].stage == 0 && list[i + 1].stage == 1);
}

}  // namespace

bool EraseRegion(Download& d, DownloadSettings&, const FileEntry& entry, int index,
                 bool whole_chip) {
    // This bound guards the buffer and tail_preread indexing done with `index`.
    if (index < 0 || index >= kImageSlots) return false;
    return whole_chip ? EraseWholeChip(d, index) : erase_range(d, entry, index);
}

bool PrepareErase(Download& d, DownloadSettings& settings) {
    const std::vector<FileEntry>& list = settings.file_list;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Once a chip erase has run, the remaining entries need no erase of their own.
        if (chip_erase_done != 0) return true;
        const FileEntry& entry = list[i];
        const int index = static_cast<int>(i);
        // Only entries that fail this test (all of them when has_file_list is false) can take the
        // reboot branch below.
        if (entry.selected && settings.has_file_list) {
            log_entry(d, entry, index);
            if (in_flash(entry.file_startAddr)) d.log(kLogInfo, "Begin EraseFlash");
            d.m_engine.current_address = 0;
            // QXAESRDM mode: the protected region is neither written nor erased.
            if (!safe_mode(d) && in_flash(entry.file_startAddr) && entry.keep != 0 &&
                (settings.chip_erase ||
                 rdm_allows_image(d, entry.file_startAddr, entry.file_length)) &&
                !erase_entry(d, settings, entry, index))
                return false;
            d.m_engine.current_address = 0;
            // After each selected entry: a short pause, a purge of the UART, and erase_finished
            // cleared.
            platform::sleep_ms(kPassSettleMs);
            d.m_uart.PurgePort();
            d.m_engine.erase_finished = 0;
        } else if (i + 1 < list.size() && reboots_after(list, i)) {
            // Cleared before the relink, so later chip-erase entries no longer take the
            // erase_outside_rdm path.
            d.m_engine.qxaesrdm_mode = 0;
            mark_rebooted(d);
            if (!relink_simple(d)) return false;
        }
    }
    return true;
}

}  // namespace qx

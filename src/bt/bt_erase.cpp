// Erasing for the Bluetooth/generic family: ranges with the 64/32/4 KiB strategy (or
// sector by sector on parts without a MID), and the erase operation.
#include <algorithm>
#include <limits>

#include "boot/boot_intf.h"
#include "bt/bt_erase_plan.h"
#include "bt/bt_progress.h"
#include "bt/flash_common.h"
#include "controller/download.h"

namespace qx {

namespace {

// Opcodes handed to FlashErase for block erases; 4 KiB steps go through erase_sector instead.
constexpr uint8_t kBlock32KOpcode = 0x52;
constexpr uint8_t kBlock64KOpcode = 0xD8;

// The masks need kBtSectorSize to be a power of two.
uint32_t align_down(uint32_t address) { return address & ~(kBtSectorSize - 1); }

// Computed in 64 bits so the addition cannot wrap: 0xFFFFF001 rounds up to 0x100000000.
uint64_t align_up(uint64_t address) {
    return (address + kBtSectorSize - 1) & ~uint64_t{kBtSectorSize - 1};
}

const char* block_failure(uint32_t size) {
    return size == kBtBlock64K ? "Erase block(64K) @0x%08x fail.\n"
                               : "Erase block(32K) @0x%08x fail.\n";
}

}  // namespace

// end 0 means up to the flash end, and end equal to start erases nothing. A range inside one
// sector, e.g. 0x1800 to 0x1C00, goes to blank_within_sector with offsets 0x800 and 0xC00.
bool CQX_FLASH_COMMON::erase_flash_common(int mode, uint32_t start, uint32_t end,
                                          const char* label) {
    Download& d = *m_download;
    d.log(kLogFileOnly, ">>>erase_flash_common\n");
    if (!flash_known()) return false;
    const uint32_t size = flash_size();
    if (end != 0 && end < start) {
        d.log(kLogInfo, "Error,start address is over end address.\n");
        return false;
    }
    if (end != 0 && end == start) return true;
    if (start >= size) {
        d.log(kLogInfo, "Error,erase address @0x%08x is past the flash end @0x%08x.\n", start,
              size);
        return false;
    }
    // Addresses wrap at the flash end: nothing past it may be erased.
    const uint32_t stop = end == 0 ? size : std::min(end, size);

    const uint32_t first_sector = align_down(start);
    // stop - 1 keeps a stop on a sector boundary in the sector before it: stop 0x2000 gives last
    // sector 0x1000.
    const uint32_t last_sector = align_down(stop - 1);
    // Sectors the range only partly covers keep their bytes outside it.
    if (first_sector == last_sector && (start % kBtSectorSize != 0 || stop % kBtSectorSize != 0))
        return blank_within_sector(mode, first_sector, start - first_sector, stop - first_sector,
                                   retries());
    // Partly covered end sectors are passed to align_sector_address before the whole sectors are
    // planned; a failure stops the erase.
    if (start % kBtSectorSize != 0 &&
        !align_sector_address(mode, start, SectorSide::Before, retries()))
        return false;
    if (stop % kBtSectorSize != 0 && !align_sector_address(mode, stop, SectorSide::From, retries()))
        return false;

    // Rounds inward: start 0x1800 and stop 0x5400 leave 0x2000 to 0x5000, three sectors, which is
    // also the progress total.
    const uint32_t full_start = static_cast<uint32_t>(align_up(start));
    const uint32_t full_end = align_down(stop);
    const std::vector<EraseStep> steps = mode == kEraseMode4K
                                             ? plan_sector_erase(full_start, full_end)
                                             : plan_block_erase(full_start, full_end);
    return run_erase_steps(mode, steps, (full_end - full_start) / kBtSectorSize, label);
}

// Logs a "Start" line whenever the step size changes, checks for a stop before each step, and
// counts progress in sectors, so a 64 KiB block adds 16.
bool CQX_FLASH_COMMON::run_erase_steps(int mode, const std::vector<EraseStep>& steps,
                                       uint32_t sectors, const char* label) {
    Download& d = *m_download;
    CBootIntf boot(&d.m_uart);
    BtProgress progress(d, label);
    uint32_t done = 0;
    uint32_t phase = 0;
    const auto end_phase = [&] {
        // No "End" line is logged for the sector phase, nor before any phase has started.
        if (phase != 0 && phase != kBtSectorSize) d.log(kLogInfo, "End %uK erase.\n", phase / 1024);
    };
    for (const EraseStep& step : steps) {
        if (stop_requested()) return false;
        if (step.size != phase) {
            end_phase();
            phase = step.size;
            d.log(kLogInfo, "Start %uK erase.\n", phase / 1024);
        }
        if (step.size == kBtSectorSize) {
            if (!erase_sector(mode, step.address, retries())) return false;
        } else if (!erase_block(boot, step)) {
            return false;
        }
        done += step.size / kBtSectorSize;
        progress.update(done, sectors);
    }
    end_phase();
    return true;
}

bool CQX_FLASH_COMMON::erase_block(CBootIntf& boot, const EraseStep& step) {
    const uint8_t opcode = step.size == kBtBlock64K ? kBlock64KOpcode : kBlock32KOpcode;
    // Makes retries() + 1 attempts; the stop request is checked only before retries, so the first
    // attempt always runs.
    for (int attempt = 0; attempt <= retries(); ++attempt) {
        if (attempt > 0 && stop_requested()) break;
        if (boot.FlashErase(opcode, step.address) == kBootOk) return true;
    }
    m_download->log(kLogInfo, block_failure(step.size), step.address);
    return false;
}

bool CQX_FLASH_COMMON::do_Erase_Start() {
    // erase_selected reads m_settings, so the settings must be taken first.
    take_settings();
    return finish(erase_selected(erase_mode_of(m_settings)));
}

bool CQX_FLASH_COMMON::erase_selected(int mode) {
    Download& d = *m_download;
    if (m_settings.has_file_list || m_settings.chip_erase) {
        if (!flash_known()) return false;
        // Unprotecting is skipped in sector-only mode and runs once before any range is erased.
        if (mode != kEraseMode4K) {
            d.log(kLogInfo, "Unprotecting Flash");
            if (!unprotect()) return false;
        }
    }
    if (m_settings.chip_erase) {
        // A chip erase covers the whole flash (end 0) and ignores the file list.
        if (erase_flash_common(mode, 0, 0, "Erasing Flash")) return true;
        d.log(kLogInfo, "Erase flash fail.");
        return false;
    }
    // Unselected entries are skipped, and the first failing entry ends the loop.
    for (const FileEntry& entry : m_settings.file_list) {
        if (!entry.selected) continue;
        // A range reaching past 4 GiB must not wrap to a small end (or to 0, the whole flash).
        const uint64_t end = std::min<uint64_t>(uint64_t{entry.file_startAddr} + entry.file_length,
                                                std::numeric_limits<uint32_t>::max());
        if (!erase_flash_common(mode, entry.file_startAddr, static_cast<uint32_t>(end),
                                "Begin EraseFlash")) {
            d.log(kLogInfo, "ERR_CODE_EraseFlash");
            return false;
        }
        d.log(kLogInfo, "EraseFlash ->pass");
    }
    return true;
}

}  // namespace qx

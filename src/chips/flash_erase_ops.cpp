// The erase command's flow: identify the flash, clamp the ranges, unprotect, erase each entry.
#include <cstdint>

#include "boot/boot_intf.h"
#include "boot/flash_table.h"
#include "chips/flash_engine_internal.h"
#include "chips/flash_read.h"
#include "controller/download.h"
#include "security/qx5630_security.h"

namespace qx {

namespace {

constexpr uint32_t kFlash4M = 0x400000;
// Calibration values and licence data live above this address on 4 MB parts.
constexpr uint32_t kCalibrationStart = 0x370000;

// Reads the MID into the controller; a failed read keeps the one found by identification.
bool read_mid(Download& d) {
    CBootIntf boot(&d.m_uart);
    uint32_t mid = 0;
    if (boot.FlashGetMID(mid) != kBootOk) return false;
    d.m_flash_mid = mid;
    d.log(kLogFileOnly, "Got FLashMID: 0x%x\n", mid);
    return true;
}

bool identify_flash(Download& d, const EraseFlowTraits& traits) {
    if (!read_mid(d)) d.log(kLogFileOnly, "Got FLashMID: 0x%x\n", d.m_flash_mid);
    if (!traits.retries_mid) return true;
    for (int round = 0; round < d.m_retry_count && !Download::FindFlash(d.m_flash_mid); ++round) {
        if (read_mid(d)) continue;
        engine::reacquire(d);
        if (read_mid(d)) break;
        if (round == d.m_retry_count - 1) {
            d.log(kLogInfo, "GetFlashMid fail!");
            return false;
        }
    }
    return true;
}

// Flash addresses wrap at the part's size: a range running past the end would erase the
// start of the flash, so every range stops at the end (entries beyond it erase nothing).
void clamp_entry(Download& d, FileEntry& entry, uint32_t flash_size) {
    const uint64_t end = uint64_t{entry.file_startAddr} + entry.file_length;
    if (flash_size == kFlash4M && end > kCalibrationStart)
        d.log(kLogInfo,
              "File : %s ,Erase length too long,will be erase calibration value or licence "
              "message,Do you want to continue?",
              entry.file_path.c_str());
    if (end > flash_size)
        entry.file_length =
            entry.file_startAddr < flash_size ? flash_size - entry.file_startAddr : 0;
}

bool erase_entry(Download& d, DownloadSettings& settings, const FileEntry& entry, int index) {
    d.log(kLogInfo, "Begin EraseFlash");
    d.m_engine.current_address = 0;
    bool ok;
    if (settings.chip_erase) {
        ok = EraseRegion(d, settings, entry, index, true) && !engine::stop_requested(d) &&
             d.m_engine.chip_erase_result == 1;
    } else {
        engine::clear_stop(d);
        ok = entry.file_length == 0 || EraseRegion(d, settings, entry, index, false);
    }
    if (!ok) {
        d.log(kLogInfo, "ERR_CODE_EraseFlash");
        return false;
    }
    d.log(kLogInfo, "EraseFlash ->pass");
    return true;
}

}  // namespace

bool EraseFiles(Download& d, DownloadSettings& settings, const EraseFlowTraits& traits) {
    if (settings.file_list.empty()) return false;
    if (traits.checks_flash) {
        if (!identify_flash(d, traits)) return false;
        const FlashInfo* flash = Download::FindFlash(d.m_flash_mid);
        if (!flash) {
            d.log(kLogInfo, "ERR_CODE_NotSupportedFlash");
            return false;
        }
        d.m_flash_info = flash;
        const uint32_t flash_size = flash_size_bytes(*flash);
        for (FileEntry& entry : settings.file_list) {
            if (entry.selected) clamp_entry(d, entry, flash_size);
        }
        d.log(kLogInfo, "Unprotecting Flash");
        if (d.SetFlashProtect(d.m_flash_mid, 0) != kProtectOk) {
            d.log(kLogInfo, "Unprotected Flash fail");
            return false;
        }
        d.log(kLogInfo, "Unprotected Flash ->pass");
    }
    // QXAESRDM mode: a chip erase keeps the protected region (the download's two-region
    // erase), and ranges reaching into it are left alone.
    const bool rdm = d.m_engine.qxaesrdm_mode != 0 && d.m_chip_kind == engine::kChipQx5630;
    if (rdm && settings.chip_erase) return PrepareErase(d, settings);
    // One work buffer per entry: entries past the last slot cannot be erased.
    const std::size_t count = settings.file_list.size();
    for (std::size_t i = 0; i < count; ++i) {
        const FileEntry& entry = settings.file_list[i];
        if (!entry.selected) continue;
        if (rdm && !rdm_allows_image(d, entry.file_startAddr, entry.file_length)) {
            d.log(kLogInfo, ">>> SKIP <<< current bin file : %s in flash protect region",
                  entry.file_path.c_str());
            continue;
        }
        if (i >= static_cast<std::size_t>(kImageSlots)) {
            d.log(kLogInfo, "ERR_CODE_EraseFlash");
            return false;
        }
        if (!erase_entry(d, settings, entry, static_cast<int>(i))) return false;
    }
    return true;
}

}  // namespace qx

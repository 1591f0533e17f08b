// The Bluetooth/generic family: what its three operations share (the settings copy,
// the flash-table check, protection and the ending).
#include "bt/flash_common.h"

#include "boot/boot_intf.h"
#include "boot/flash_protect.h"
#include "controller/download.h"

namespace qx {

namespace {

// finish reopens the link at this rate after the reboot step.
constexpr int kFinishBaud = 115200;
constexpr int kUnprotect = 0;

}  // namespace

int CQX_FLASH_COMMON::erase_mode_of(const DownloadSettings& settings) {
    return settings.bt_nomid ? kEraseMode4K : kEraseModeBlocks;
}

// A result of 0 tells flash_known and write_info_2_flash that the part is not in the flash table.
uint32_t CQX_FLASH_COMMON::flash_size() const {
    const FlashInfo* row = Download::FindFlash(m_download->m_flash_mid);
    return row ? flash_size_bytes(*row) : 0;
}

bool CQX_FLASH_COMMON::stop_requested() const { return m_download->m_stop == 1; }

// The copy is reset before get_settings so that nothing from the previous operation is left in
// fields that the call leaves alone.
void CQX_FLASH_COMMON::take_settings() {
    m_settings = DownloadSettings();
    m_download->get_settings(m_settings);
}

bool CQX_FLASH_COMMON::flash_known() {
    if (flash_size() != 0) return true;
    m_download->log(kLogInfo, "ERR_CODE_NotSupportedFlash");
    return false;
}

bool CQX_FLASH_COMMON::set_protect(int protect) {
    return m_download->SetFlashProtect(m_download->m_flash_mid, protect) == kProtectOk;
}

bool CQX_FLASH_COMMON::unprotect() {
    Download& d = *m_download;
    if (!set_protect(kUnprotect)) {
        d.log(kLogInfo, "Unprotected Flash fail");
        return false;
    }
    d.log(kLogInfo, "Unprotected Flash ->pass");
    return true;
}

// Returns `ok` unchanged. A failed reconnection is only logged and does not change the result.
bool CQX_FLASH_COMMON::finish(bool ok) {
    Download& d = *m_download;
    CBootIntf boot(&d.m_uart);
    if (m_settings.reboot) boot.Reboot();
    // The message is logged whether or not a reboot was sent.
    d.log(kLogInfo, "Boot_Reboot\n");
    boot.PurgePort();
    d.m_uart.ClosePort();
    if (d.connect(d.m_port, kFinishBaud) != 1) d.log(kLogInfo, "Connect device fail!");
    boot.PurgePort();
    return ok;
}

// This operation always fails for this family.
bool CQX_FLASH_COMMON::do_Reserved() { return false; }

}  // namespace qx

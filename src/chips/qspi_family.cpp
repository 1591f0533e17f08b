// The QX5630 operations for an image with an external-flash part: the internal download or
// read first, then the chip is rebooted into its external-flash mode and the external image
// is written or read there.
#include "chips/family_download.h"
#include "chips/flash_read.h"
#include "chips/qspi_steps.h"
#include "chips/wifi_5630.h"
#include "security/qx5630_security.h"

namespace qx {

namespace {

constexpr int kFinishBaud = 115200;
constexpr int kReconnectAttempts = 10;

// Always run at the end; a failed reconnect does not change the result.
bool finish(Download& d, bool ok) {
    CBootIntf boot(&d.m_uart);
    if (d.m_reboot == 1) boot.Reboot();
    d.log(kLogInfo, "Boot_Reboot\n");
    d.m_uart.ClosePort();
    if (d.connect(d.m_port, kFinishBaud) != 1) d.log(kLogInfo, "Connect device fail!");
    d.m_uart.ClosePort();
    return ok;
}

// The reconnection to the external flash and the checks of its image.
bool outer_flash_ready(Download& d, const DownloadSettings& settings) {
    bool connected = false;
    for (int attempt = 0; attempt < kReconnectAttempts && !connected; ++attempt)
        connected = d.reconnect_outter_flash();
    if (!connected) {
        d.log(kLogInfo, "outter reconnect outter flash fail");
        return false;
    }
    return OuterImageFits(d, settings.outer_entry, d.m_flash_mid);
}

bool download_outer_image(Download& d, DownloadSettings& settings) {
    d.log(kLogInfo, "outter to erase_sub_flash");
    if (!EraseOuterFlash(d, settings.outer_entry)) {
        d.log(kLogInfo, "outter erase_sub_flash fail");
        return false;
    }
    d.log(kLogInfo, "outter erase_sub_flash success");
    d.log(kLogInfo, "outter to download_sub_flash");
    if (!WriteOuterFlash(d, settings)) {
        d.log(kLogInfo, "outter download_sub_flash fail");
        return false;
    }
    d.log(kLogInfo, "outter download_sub_flash success");
    return true;
}

bool read_outer_image(Download& d, DownloadSettings& settings) {
    d.log(kLogInfo, "outter to read_sub_flash");
    if (!ReadOuterFlash(d, settings)) {
        d.log(kLogInfo, "outter read_sub_flash fail");
        return false;
    }
    d.log(kLogInfo, "outter read_sub_flash success");
    return true;
}

}  // namespace

bool CQX_WIFI_5630::do_Download_QSPI_Start() {
    Download& d = *m_download;
    d.log(kLogInfo, "do_Download_QSPI_Start");
    FamilyDownloadSteps internal = kQx5630Download;
    internal.qspi_dispatch = false;
    internal.finishes = false;
    if (!RunFamilyDownload(d, *this, internal)) return finish(d, false);
    DownloadSettings settings;
    d.get_settings(settings);
    if (!outer_flash_ready(d, settings)) return finish(d, false);
    return finish(d, download_outer_image(d, settings));
}

bool CQX_WIFI_5630::do_Read_QSPI_Start() {
    Download& d = *m_download;
    d.log(kLogInfo, "do_Read_QSPI_Start");
    DownloadSettings settings;
    d.get_settings(settings);
    if (!ReadInternalFlash(d, settings)) return finish(d, false);
    if (settings.fast_efuse_op && !ReadEfuseAfterFastOp(d)) return finish(d, false);
    if (!outer_flash_ready(d, settings)) return finish(d, false);
    return finish(d, read_outer_image(d, settings));
}

}  // namespace qx

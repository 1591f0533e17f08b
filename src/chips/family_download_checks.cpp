// Placement checks of a download and the QX5410 sequence.
#include "boot/boot_intf.h"
#include "chips/family_download.h"
#include "chips/flash_engine.h"
#include "controller/download.h"

namespace qx {

namespace {

constexpr uint32_t kQx5920ImageStart = 0x11000;
constexpr uint64_t kQx5920MaxLength = 0x7EF000;
// Images end below the RF region.
constexpr uint64_t kQx5920RfRegion = 0x709000;
constexpr double kBytesPerMiB = 1048576.0;
constexpr int kFinishBaud = 115200;

}  // namespace

// The free-placement register value skips every check. Otherwise each selected entry must start at
// 0x11000 and end below the RF region: at that start, length 0x6F8000 reaches 0x709000 and is
// refused, while 0x6F7FFF passes.
bool Qx5920PlacementAllowed(Download& d, const DownloadSettings& settings,
                            uint32_t register_value) {
    if (register_value == kQx5920FreePlacement) return true;
    for (const FileEntry& entry : settings.file_list) {
        if (!entry.selected) continue;
        if (entry.file_startAddr != kQx5920ImageStart) {
            d.log(kLogInfo, "Current Start address : %x , not '0x11000' \n", entry.file_startAddr);
            return false;
        }
        if (entry.file_length > kQx5920MaxLength) {
            d.log(kLogInfo, "Current Start address : %x  can`t be wrote\n", kQx5920ImageStart);
            return false;
        }
        // 64-bit so that no length can wrap the end below the region.
        if (uint64_t{entry.file_startAddr} + entry.file_length >= kQx5920RfRegion) {
            d.log(kLogInfo,
                  "Current address is : %x ,the Bin file will be overwrite the RF region, do you "
                  "want to continue?",
                  entry.file_startAddr);
            return false;
        }
    }
    return true;
}

bool FilesFitFlash(Download& d, const DownloadSettings& settings) {
    // Capacity divided by 8 gives the limit. Without flash info the limit is 0, so any selected
    // entry with a nonzero start or length is refused.
    const uint64_t flash_bytes = d.m_flash_info ? d.m_flash_info->capacity / 8 : 0;
    for (const FileEntry& entry : settings.file_list) {
        if (!entry.selected) continue;
        // Example: 0x1F0000 plus 0x20000 ends at 0x210000, which is past a limit of 0x200000, so
        // the entry is refused.
        if (uint64_t{entry.file_startAddr} + entry.file_length <= flash_bytes) continue;
        const char* path = entry.file_path.c_str();
        d.log(kLogInfo, "The bin : %s, startAddress is : 0x%08x", path, entry.file_startAddr);
        d.log(kLogInfo, "Current flash max size is : %.1f M, but the bin size is : %.4f M",
              static_cast<double>(flash_bytes) / kBytesPerMiB,
              static_cast<double>(entry.file_length) / kBytesPerMiB);
        d.log(kLogWarning, "bin file ( StartAddress + FileLength) too large ---> %s", path);
        return false;
    }
    return true;
}

// Success leaves the chip to run its new image; failure reconnects and reboots it again.
bool RunQx5410Download(Download& d) {
    DownloadSettings settings;
    d.get_settings(settings);
    // An empty file list fails without erasing. Writes go without CRC verification.
    const bool ok = !settings.file_list.empty() && PrepareErase(d, settings) &&
                    WriteFiles(d, settings, /*skip_verify=*/true);
    CBootIntf boot(&d.m_uart);
    if (d.m_reboot == 1) boot.Reboot();
    d.log(kLogInfo, "Boot_Reboot\n");
    d.m_uart.ClosePort();
    // On success the port stays closed and no reconnect is made.
    if (ok) return true;
    if (d.connect(d.m_port, kFinishBaud) != 1) d.log(kLogInfo, "Connect device fail!");
    if (d.m_reboot == 1) boot.Reboot();
    return false;
}

}  // namespace qx

#pragma once
// The external QSPI flash behind a QX5630: erasing, writing and reading it once the chip has
// been rebooted into its external-flash mode (Download::reconnect_outter_flash).
#include <cstdint>

namespace qx {

class Download;
struct DownloadSettings;
struct FileEntry;

// Sector-step failures (each after 10 command attempts) one routine accepts over a call;
// every one of them is followed by a reconnection to the external flash.
constexpr int kOuterFailureBudget = 20;
// The external CRC check waits this long, so a slow flash never fails a sector by time-out.
constexpr int kOuterCrcTimeoutSeconds = 1000;

// Bytes of the external flash: 2 to the power of the JEDEC capacity byte (bits 16..23 of the
// MID), saturated at 4 GiB (the end of the 32-bit address space).
uint64_t outer_flash_size(uint32_t mid);

// The external image of `entry` fits the external flash of `mid` and the 16 MiB work buffer of
// the routines below; otherwise logs why (the flash-size messages when the image ends past the
// flash) and returns false.
bool OuterImageFits(Download& d, const FileEntry& entry, uint32_t mid);

// Erases the whole sectors covering the entry's range.
bool EraseOuterFlash(Download& d, const FileEntry& entry);
// Writes settings.outer_buffer over settings.outer_entry's range in whole sectors (0xFF around
// the image) and checks every sector against the chip's CRC.
bool WriteOuterFlash(Download& d, DownloadSettings& settings);
// Dumps settings.outer_entry's range into a file ("..._sub.bin" unless force-create).
bool ReadOuterFlash(Download& d, DownloadSettings& settings);

}  // namespace qx

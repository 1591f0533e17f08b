#pragma once
// Secure-boot pieces other steps call: the sector writer with CRC check and the BL2
// upgrade of a read-protected chip.
#include <cstddef>
#include <cstdint>

namespace qx {

class Download;
struct FileEntry;

// Writes `length` bytes as 4 KiB sectors from `address` (erasing first when `erase`),
// each checked against the chip's CRC.
bool WriteSectorsWithCrc(Download& d, uint32_t address, const uint8_t* source, uint32_t length,
                         bool erase);

// 1 when BL2 was rewritten from `image` (the entry's data), 0 when the chip already runs
// the same or a newer version, a negative status on failure. `reboot_first` reboots the chip
// before reading its current version.
int UpgradeBl2(Download& d, const FileEntry& entry, const uint8_t* image, std::size_t length,
               bool reboot_first);

}  // namespace qx

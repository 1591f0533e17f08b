#pragma once
// The flash programming engine shared by the Wi-Fi families: erases what the
// file list will occupy, writes and CRC-verifies it sector by sector, repairs
// failing sectors, and patches the MAC address and the device name.
#include <array>
#include <atomic>
#include <cstdint>

namespace qx {

class Download;
struct DownloadSettings;
struct FileEntry;

// Controller words the engine owns. The erase threads share the atomics.
struct FlashEngineState {
    // Set whenever the engine reboots the chip.
    std::atomic<int> rebooted{0};
    // Shown by the progress display.
    std::atomic<uint32_t> current_address{0};
    // Set by chip identification when the flash holds a QXAESRDM record.
    std::atomic<int> qxaesrdm_mode{0};
    // The protected region of that record (start and end words).
    std::atomic<uint32_t> rdm_protect_start{0};
    std::atomic<uint32_t> rdm_protect_end{0};
    std::atomic<int> chip_erase_result{0};
    std::atomic<int> erase_finished{0};
    // Address of the tail sector each slot's sector buffer holds from the pre-read, or -1:
    // a tail merge may only write back bytes that were really read from the chip.
    std::array<int64_t, 16> tail_preread{-1, -1, -1, -1, -1, -1, -1, -1,
                                         -1, -1, -1, -1, -1, -1, -1, -1};
};

// Process-wide: sector reconnections made by WriteFiles (at most kMaxSectorReconnects),
// and whole-chip (or QXAESRDM region) erases done; once non-zero nothing more is erased.
inline std::atomic<int> reconnect_count{0};
inline std::atomic<int> chip_erase_done{0};
constexpr int kMaxSectorReconnects = 5;

// PatchFlashBytes results.
constexpr int kPatchBytesOk = 1;
constexpr int kPatchBytesNoController = -10;
constexpr int kPatchBytesReadFailed = -1;
constexpr int kPatchBytesEraseFailed = -2;
constexpr int kPatchBytesWriteFailed = -3;
constexpr int kPatchBytesReadBackFailed = -4;
constexpr int kPatchBytesDiffers = -5;

// Erase pass over the file list.
bool PrepareErase(Download& d, DownloadSettings& settings);
// Erases the range of `entry` (buffers of slot `index`), or the whole chip.
bool EraseRegion(Download& d, DownloadSettings& settings, const FileEntry& entry, int index,
                 bool whole_chip);
// Write pass; `skip_verify` (QX5410) sends no CRC check.
bool WriteFiles(Download& d, DownloadSettings& settings, bool skip_verify);
// Reads the sector holding each unaligned file end into the entry's work buffer;
// false only when the bus cannot be re-acquired.
bool PreReadTailSectors(Download& d);
// Read-modify-write of `count` bytes inside the sector holding `address`.
int PatchFlashBytes(Download* d, uint32_t address, const uint8_t* bytes, int count);

// Packed secure images: switch the loader into and out of secure-boot mode around an entry.
bool enterSecureBootMode(Download& d, const FileEntry& entry);
bool exitSecureBootMode(Download& d, const FileEntry& entry);

}  // namespace qx

// The Bluetooth/generic download: image checks, erase, sector writes with CRC check
// and rewrite, the configuration records, protection.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "bt/bt_progress.h"
#include "bt/flash_common.h"
#include "chips/th25q_flash.h"
#include "controller/download.h"
#include "platform/files.h"

namespace qx {

namespace {

// This value goes to set_protect once all images and configuration records are written, and only
// in the modes that unprotected the flash first.
constexpr int kProtect = 1;
constexpr double kBytesPerMiB = 1048576.0;

// Rounds up to whole sectors: 0 bytes gives 0, exactly kBtSectorSize gives 1, and kBtSectorSize +
// 1 gives 2. An empty image therefore writes and erases nothing.
uint64_t sectors_of(uint64_t bytes) { return (bytes + kBtSectorSize - 1) / kBtSectorSize; }

// Returns true for an empty range as well, because std::all_of over no elements is true.
bool all_erased(const uint8_t* data, std::size_t n) {
    return std::all_of(data, data + n, [](uint8_t b) { return b == kBtErasedByte; });
}

}  // namespace

// The size of an image file as the download will write it; -1 (logged) when unreadable.
int64_t CQX_FLASH_COMMON::image_size(const FileEntry& entry) {
    // A negative size marks the file as unreadable. It is logged here, so callers only need to
    // return failure.
    const int64_t size = platform::file_size(entry.file_path);
    if (size < 0) m_download->log(kLogInfo, "Read bin file:%s fail.\n", entry.file_path.c_str());
    return size;
}

bool CQX_FLASH_COMMON::image_placement_valid(uint32_t start, uint64_t size) {
    Download& d = *m_download;
    if (start % kBtSectorSize != 0) {
        d.log(kLogInfo, "Error,start address @0x%08x is not 4K aligned.\n", start);
        return false;
    }
    // The sum is widened to 64 bits so that a start near 2^32 plus the size cannot wrap and slip
    // past the test. An image ending exactly at flash_size is accepted.
    if (uint64_t{start} + size > flash_size()) {
        d.log(kLogInfo, "Error,bin file size is over flash size.\n");
        return false;
    }
    return true;
}

bool CQX_FLASH_COMMON::download_flash_common(const FileEntry& entry) {
    Download& d = *m_download;
    d.log(kLogFileOnly, ">>>download_flash_common\n");
    if (!flash_known()) return false;
    // The size is checked before the file is read: a file longer than the flash is not loaded.
    const int64_t size = image_size(entry);
    if (size < 0 || !image_placement_valid(entry.file_startAddr, static_cast<uint64_t>(size)))
        return false;
    std::vector<uint8_t> data;
    // The length comparison also rejects a file whose size changed after image_size measured it,
    // so the placement checked above still covers the bytes that get written.
    if (!platform::read_whole_file(entry.file_path, data) ||
        data.size() != static_cast<uint64_t>(size)) {
        d.log(kLogInfo, "Read bin file:%s fail.\n", entry.file_path.c_str());
        return false;
    }
    const uint64_t sectors = sectors_of(data.size());
    d.log(kLogInfo, "Total sectors:%d.\n", static_cast<int>(sectors));

    const int mode = erase_mode_of(m_settings);
    std::array<uint8_t, kBtSectorSize> sector{};
    BtProgress progress(d, "Writing Flash");
    for (uint64_t i = 0; i < sectors; ++i) {
        // The stop request is checked once per sector; sectors already written stay in flash and
        // the download reports failure.
        if (stop_requested()) return false;
        const uint64_t offset = i * kBtSectorSize;
        // The last piece can be shorter than a sector. Since offset stays below data.size() for
        // every i below sectors, the subtraction cannot underflow.
        const std::size_t piece =
            static_cast<std::size_t>(std::min<uint64_t>(kBtSectorSize, data.size() - offset));
        // The buffer is refilled on every pass, so bytes past a short last piece hold the erased
        // value rather than leftovers from the previous sector.
        sector.fill(kBtErasedByte);
        std::memcpy(sector.data(), data.data() + offset, piece);
        // This fits in 32 bits because start plus size was already checked not to exceed
        // flash_size.
        const uint32_t address = entry.file_startAddr + static_cast<uint32_t>(offset);
        // A blank sector stays as the erase left it.
        if (!all_erased(sector.data(), sector.size()) &&
            !write_or_rewrite(mode, sector.data(), address))
            return false;
        progress.update(i + 1, sectors);
    }
    return true;
}

bool CQX_FLASH_COMMON::do_Download_Start() {
    take_settings();
    return finish(download_all());
}

bool CQX_FLASH_COMMON::th25q_step() {
    Download& d = *m_download;
    // Every other part skips the patch and succeeds at once.
    if (d.m_flash_mid != kMidTh25q16hb) return true;
    d.log(kLogFileOnly, "Current Flash is : FLASH_ID_TH25Q_16HB");
    if (DetectBadTh25q(d) != kPatchOk) return false;
    if (th25q_hign_temperature_patch(d) != kPatchOk) {
        d.log(kLogInfo, "Patch err for th25q_hign_temperature_patch");
        return false;
    }
    d.log(kLogInfo, "Patched for th25q_hign_temperature_patch ->pass");
    return true;
}

// Every image is checked before anything is erased.
bool CQX_FLASH_COMMON::check_images_fit() {
    Download& d = *m_download;
    const uint32_t size = flash_size();
    for (const FileEntry& entry : m_settings.file_list) {
        if (!entry.selected) continue;
        d.log(kLogInfo, "The bin : %s, startAddress is : 0x%08x", entry.file_path.c_str(),
              entry.file_startAddr);
        const int64_t length = image_size(entry);
        if (length < 0) return false;
        // This test runs in 64 bits and logs both sizes in MiB. For example, a 2 MiB flash and a
        // 2,097,153-byte image at address 0 log 2.0 M and 2.0000 M before failing.
        if (uint64_t{entry.file_startAddr} + static_cast<uint64_t>(length) > size) {
            d.log(kLogInfo, "Current flash max size is : %.1f M, but the bin size is : %.4f M",
                  size / kBytesPerMiB, static_cast<double>(length) / kBytesPerMiB);
            d.log(kLogWarning, "bin file ( StartAddress + FileLength) too large ---> %s",
                  entry.file_path.c_str());
            return false;
        }
        // Alignment is tested after the size, so an image that is both misaligned and too large is
        // reported as too large.
        if (!image_placement_valid(entry.file_startAddr, static_cast<uint64_t>(length)))
            return false;
    }
    return true;
}

bool CQX_FLASH_COMMON::erase_image_regions(int mode) {
    // The working copy of a patched image may differ from the file checked at first:
    // every region is checked again before the first erase.
    std::vector<std::pair<uint32_t, uint64_t>> regions;
    for (const FileEntry& entry : m_settings.file_list) {
        if (!entry.selected) continue;
        const int64_t length = image_size(entry);
        // All regions are collected and checked before the loop below erases anything, so a
        // failure here leaves the flash untouched.
        if (length < 0 ||
            !image_placement_valid(entry.file_startAddr, static_cast<uint64_t>(length)))
            return false;
        // Whole sectors: the last one is written whole, padded with 0xFF.
        if (length > 0)
            regions.emplace_back(entry.file_startAddr, sectors_of(length) * kBtSectorSize);
    }
    // Regions are erased in file-list order. Each range ends at start plus the rounded length, so
    // an image one byte longer than a sector at 0x10000 erases up to 0x10000 + 2 * kBtSectorSize.
    for (const auto& [start, length] : regions) {
        if (!erase_flash_common(mode, start, static_cast<uint32_t>(start + length),
                                "Erasing Flash"))
            return false;
    }
    return true;
}

bool CQX_FLASH_COMMON::write_images() {
    for (const FileEntry& entry : m_settings.file_list) {
        if (entry.selected && !download_flash_common(entry)) return false;
    }
    return true;
}

bool CQX_FLASH_COMMON::download_all() {
    Download& d = *m_download;
    // The TH25Q patch and the fit check both run before the image check, and all of them run
    // before any unprotect or erase.
    if (!flash_known() || !th25q_step() || !check_images_fit()) return false;
    d.log(kLogInfo, "Check download image file...");
    if (!check_images()) return false;
    // Parts without a MID have no status register to (un)protect.
    const int mode = erase_mode_of(m_settings);
    if (mode != kEraseMode4K) {
        d.log(kLogInfo, "Unprotecting Flash...");
        if (!unprotect()) return false;
    }
    d.log(kLogInfo, "Erase Flash...");
    if (!erase_image_regions(mode)) return false;
    d.log(kLogInfo, "Erase Flash ->pass");
    d.log(kLogInfo, "Download Flash...");
    if (!write_images()) return false;
    d.log(kLogInfo, "Download Flash ->pass");
    // Records are written only after every selected image was written; a failing image skips both
    // the records and the protection step.
    if (!write_config_records()) return false;
    if (mode != kEraseMode4K) {
        d.log(kLogInfo, "Enprotecting Flash...");
        if (!set_protect(kProtect)) {
            d.log(kLogInfo, "Enprotect fail");
            return false;
        }
        d.log(kLogInfo, "Enprotect flash ->pass");
    }
    uint32_t mid = d.m_flash_mid;
    const int scratch = ScratchTestDispatch(d, mid);
    // Only a result of 1 or more counts as a pass; 0 and negative codes are logged and fail the
    // download.
    if (scratch < 1) {
        d.log(kLogInfo, "chip_scratch_test_th25q fail ,error : [%d]", scratch);
        return false;
    }
    return true;
}

}  // namespace qx

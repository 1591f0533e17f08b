// The size of the external flash and the checks an external image must pass before anything
// is erased.
#include <algorithm>

#include "chips/qspi_steps.h"

namespace qx {

namespace {

constexpr int kCapacityShift = 16;
// 2^32: every 32-bit address exists.
constexpr int kWholeAddressSpaceLog2 = 32;
constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

uint64_t outer_flash_size(uint32_t mid) {
    const int capacity = static_cast<int>((mid >> kCapacityShift) & 0xFF);
    return uint64_t{1} << std::min(capacity, kWholeAddressSpaceLog2);
}

bool OuterImageFits(Download& d, const FileEntry& entry, uint32_t mid) {
    const uint64_t flash_size = outer_flash_size(mid);
    const uint64_t end = uint64_t{entry.file_startAddr} + entry.file_length;
    const char* path = entry.file_path.c_str();
    if (end > flash_size) {
        d.log(kLogInfo, "outter The bin : %s, startAddress is : 0x%08x", path,
              entry.file_startAddr);
        d.log(kLogInfo, "outter Current flash max size is : %.1f M, but the bin size is : %.4f M",
              static_cast<double>(flash_size) / kMiB, static_cast<double>(end) / kMiB);
        d.log(kLogWarning, "outter bin file ( StartAddress + FileLength) too large ---> %s", path);
        return false;
    }
    // Flashes above 16 MiB take images whose sectors would run past the work buffer.
    if (qspi::sectors_of(entry).bytes() > ImageBuffer::kCapacity) {
        d.log(kLogWarning, "outter bin file sectors exceed the 16 M work buffer ---> %s", path);
        return false;
    }
    return true;
}

namespace qspi {

void log_outer_entry(Download& d, const FileEntry& entry, uint32_t shown_start) {
    const uint32_t length = entry.file_length;
    d.log(kLogInfo, "[ outter ] file_startAddr : 0x%08x", shown_start);
    d.log(kLogInfo, "[ outter ] file_path : %s", entry.file_path.c_str());
    d.log(kLogInfo, "[ outter ] file_length : 0x%x (%u KB)", length,
          length < 1024 ? 1u : length / 1024);
    d.log(kLogInfo, "[ outter ] file_crc : 0x%x", entry.file_crc);
}

}  // namespace qspi

}  // namespace qx

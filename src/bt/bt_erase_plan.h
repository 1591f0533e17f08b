#pragma once
// The erase commands that clear a range of the Bluetooth/generic family's flash.
#include <cstdint>
#include <vector>

namespace qx {

struct EraseStep {
    uint32_t address;
    // kBtSectorSize, kBtBlock32K or kBtBlock64K.
    uint32_t size;
};

// Erases that clear exactly [start, end) (both 4 KiB aligned, start <= end): at each
// address the largest block (64 KiB, 32 KiB, 4 KiB) that starts on its own boundary and
// ends within the range. From a 64 KiB boundary that is all 64 KiB blocks first, then at
// most one 32 KiB block, then fewer than eight sectors.
std::vector<EraseStep> plan_block_erase(uint32_t start, uint32_t end);
// One 4 KiB sector after the other (parts that only take the sector erase command).
std::vector<EraseStep> plan_sector_erase(uint32_t start, uint32_t end);

}  // namespace qx

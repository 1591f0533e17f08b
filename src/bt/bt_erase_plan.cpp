/*
 * Turns a sector-aligned range into a list of erase steps, either largest block first or one
 * sector at a time; erase_flash_common chooses by mode and run_erase_steps carries the steps out.
 * Both loops keep the address in 64 bits so that address + size cannot wrap.
 */
#include "bt/bt_erase_plan.h"

#include <array>

#include "bt/flash_common.h"

namespace qx {

std::vector<EraseStep> plan_block_erase(uint32_t start, uint32_t end) {
    constexpr std::array<uint32_t, 3> kSizes = {kBtBlock64K, kBtBlock32K, kBtSectorSize};
    std::vector<EraseStep> steps;
    uint64_t address = start;
    while (address < end) {
        uint32_t placed = 0;
        for (const uint32_t size : kSizes) {
            // E.g. 0x1000 to 0x22000: seven sectors up to 0x8000, one 32 KiB block to 0x10000, one
            // 64 KiB block to 0x20000, then two sectors.
            if (address % size == 0 && address + size <= end) {
                placed = size;
                break;
            }
        }
        // An unaligned range has no exact plan; its ends are the caller's to keep.
        if (placed == 0) return {};
        steps.push_back({static_cast<uint32_t>(address), placed});
        address += placed;
    }
    return steps;
}

std::vector<EraseStep> plan_sector_erase(uint32_t start, uint32_t end) {
    std::vector<EraseStep> steps;
    // A trailing piece shorter than a sector gets no step.
    for (uint64_t address = start; address + kBtSectorSize <= end; address += kBtSectorSize)
        steps.push_back({static_cast<uint32_t>(address), kBtSectorSize});
    return steps;
}

}  // namespace qx

// Erasing an address range with the largest erase the alignment allows.
#include <algorithm>

#include "boot/boot_intf.h"
#include "chips/th25q_flash.h"
#include "controller/download.h"

namespace qx {

namespace {

constexpr uint32_t kSector = 4096;
constexpr uint32_t kBlock = 65536;
constexpr uint8_t kEraseSector = 0x20;
constexpr uint8_t kEraseBlock = 0xD8;

struct EraseWalk {
    Download& d;
    CBootIntf boot;
    uint32_t start;
    uint32_t end;
    int max_failures;
    bool progress;

    // Erases [from, to) in steps of `size`; false when the failures exceed the budget.
    // `address` ends where the walk stopped; `erased` counts the erases that passed.
    bool run(uint8_t opcode, uint32_t size, uint64_t& address, uint64_t to, int& erased) {
        int failures = 0;
        erased = 0;
        for (; address < to; address += size) {
            if (boot.FlashErase(opcode, static_cast<uint32_t>(address)) != kBootOk) {
                if (++failures > max_failures) {
                    d.log(kLogWarning, "retries > max_retries");
                    return false;
                }
                continue;
            }
            ++erased;
            if (progress && end > start)
                d.progress("Erasing Flash",
                           static_cast<int>(100 * (address - start) / (end - start)));
        }
        return true;
    }
};

}  // namespace

int EraseRange(Download& d, uint32_t start, uint32_t end, int max_failures, bool progress) {
    d.log(kLogInfo, "start 0x%x, end 0x%x, max_retries %d", start, end, max_failures);
    EraseWalk walk{d, CBootIntf(&d.m_uart), start, end, max_failures, progress};
    // 64-bit so that a range at the top of the address space cannot wrap.
    uint64_t address = start;
    int erased = 0;
    if (start % kBlock != 0) {
        const uint64_t boundary = (uint64_t{start} / kBlock + 1) * kBlock;
        d.log(kLogInfo, "Erasing 4K, erase_start 0x%x, erase_end 0x%x", start,
              static_cast<uint32_t>(boundary));
        // Stops at the range's end: the bytes after it are not the caller's to lose.
        if (!walk.run(kEraseSector, kSector, address, std::min<uint64_t>(boundary, end), erased))
            return kEraseRangeFailed;
        d.log(kLogInfo, "Erased 4K, tmp_cnt %d", erased);
    }
    if (address >= end) return kEraseRangeOk;

    const uint32_t block_end = end / kBlock * kBlock;
    d.log(kLogInfo, "Erasing 64K, erase_start 0x%x, erase_end 0x%x", static_cast<uint32_t>(address),
          block_end);
    if (!walk.run(kEraseBlock, kBlock, address, block_end, erased)) return kEraseRangeFailed;
    d.log(kLogInfo, "Erased 64K, tmp_cnt %d", erased);

    if (address < end) {
        d.log(kLogInfo, "Erasing 4K, erase_start 0x%x, end 0x%x", static_cast<uint32_t>(address),
              end);
        if (!walk.run(kEraseSector, kSector, address, end, erased)) return kEraseRangeFailed;
        d.log(kLogInfo, "Erased the last 4K blocks, tmp_cnt %d", erased);
    }
    return kEraseRangeOk;
}

}  // namespace qx

// Erasing the sectors an external image will occupy.
#include "chips/qspi_steps.h"

namespace qx {

// Erases one sector per step, giving each sector kCommandAttempts tries of the 4K erase. A sector
// that still fails costs one reconnection from the budget and is then retried, with address
// unchanged. Progress counts the sector just erased.
bool EraseOuterFlash(Download& d, const FileEntry& entry) {
    using namespace qspi;
    const SectorSpan span = sectors_of(entry);
    log_outer_entry(d, entry, static_cast<uint32_t>(span.first));
    d.log(kLogInfo, "Begin Erase outter Flash");
    CBootIntf boot(&d.m_uart);
    FailureBudget budget(d);
    // The address is 64-bit so that a span ending at 4 GiB cannot wrap and loop forever.
    for (uint64_t address = span.first; address < span.end;) {
        const auto sector = static_cast<uint32_t>(address);
        if (tried(kCommandAttempts, [&] { return boot.FlashErase(kErase4K, sector); })) {
            d.progress("Erasing Flash", percent(address - span.first + kSector, span.bytes()));
            address += kSector;
            continue;
        }
        d.log(kLogInfo, "erase addr :  0x%08x fail", sector);
        if (!budget.reconnect_after_failure()) return false;
    }
    return true;
}

}  // namespace qx

#pragma once
// Pieces shared by the external-flash routines.
#include <cstdint>

#include "boot/boot_intf.h"
#include "chips/qspi_outer_flash.h"
#include "controller/download.h"

namespace qx::qspi {

constexpr uint32_t kSector = 4096;
constexpr uint8_t kErase4K = 0x20;
constexpr int kCommandAttempts = 10;

// The sectors a range covers: [first, end), both multiples of kSector.
struct SectorSpan {
    uint64_t first = 0;
    uint64_t end = 0;
    uint64_t bytes() const { return end - first; }
};

inline SectorSpan sectors_of(const FileEntry& entry) {
    const uint64_t start = entry.file_startAddr;
    const uint64_t stop = start + entry.file_length;
    return {start / kSector * kSector, (stop + kSector - 1) / kSector * kSector};
}

// Up to `attempts` tries of `command` (returning a boot result) until one succeeds.
template <typename Command>
bool tried(int attempts, Command command) {
    for (int i = 0; i < attempts; ++i) {
        if (command() == kBootOk) return true;
    }
    return false;
}

// The failures of one routine call.
class FailureBudget {
public:
    explicit FailureBudget(Download& d) : d_(d) {}
    // Counts a failed sector step: true when the budget allows another try and the link to
    // the external flash was rebuilt for it.
    bool reconnect_after_failure() {
        return ++failures_ <= kOuterFailureBudget && d_.reconnect_outter_flash();
    }
    // Counts a sector whose written data did not verify (the link itself answered): true
    // while the budget allows the repair.
    bool allow_repair() { return ++failures_ <= kOuterFailureBudget; }

private:
    Download& d_;
    int failures_ = 0;
};

// The "[ outter ] ..." lines that open the erase and the read; `shown_start` is the address
// the routine starts from.
void log_outer_entry(Download& d, const FileEntry& entry, uint32_t shown_start);

inline int percent(uint64_t done, uint64_t total) {
    const uint64_t p = total ? done * 100 / total : 100;
    return static_cast<int>(p > 100 ? 100 : p);
}

}  // namespace qx::qspi

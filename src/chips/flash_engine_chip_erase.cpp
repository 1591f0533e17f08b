// The whole-chip erase: one thread sends the erase and waits the flash's settle
// time, the other animates the progress; the caller waits for both.
#include <algorithm>
#include <array>
#include <thread>

#include "chips/flash_engine_internal.h"
#include "platform/clock.h"

namespace qx {

namespace {

using namespace engine;

// Unused slots of mids stay 0.
struct ChipEraseTiming {
    std::array<uint32_t, 6> mids{};
    uint32_t settle_ms = 0;
    uint32_t step_ms = 0;
    bool progress = false;
};

constexpr std::array<ChipEraseTiming, 4> kChipEraseTimings = {{
    {.mids = {0x15701C, 0x16411C, 0x16611C}, .settle_ms = 23000, .step_ms = 120, .progress = true},
    {.mids = {0x154285}, .settle_ms = 23000, .step_ms = 0, .progress = false},
    {.mids = {0x1765C8, 0x1665C8, 0x1565C8, 0x1740C8},
     .settle_ms = 10000,
     .step_ms = 50,
     .progress = true},
    {.mids = {0x14405E, 0x13311C, 0x15400B, 0x16400B, 0x17600B, 0x17400B},
     .settle_ms = 0,
     .step_ms = 0,
     .progress = true},
}};

// The first row that lists the MID wins. A MID of 0 is refused so it cannot match the zero
// padding. An unknown MID gets zero settle and step times with progress off, but the display loop
// still runs.
ChipEraseTiming timing_of(uint32_t mid) {
    for (const ChipEraseTiming& row : kChipEraseTimings)
        if (mid != 0 && std::find(row.mids.begin(), row.mids.end(), mid) != row.mids.end())
            return row;
    return {};
}

// The result is 1 only when the erase command succeeds and no stop was asked; the settle sleep
// comes before the flag is set, so the caller's join covers it.
void ChipEraseWorker(Download* d, int, ChipEraseTiming timing) {
    CBootIntf boot(&d->m_uart);
    if (boot.FlashChipErase() == kBootOk && !stop_requested(*d)) {
        if (timing.settle_ms != 0) platform::sleep_ms(timing.settle_ms);
        d->m_engine.chip_erase_result = 1;
        return;
    }
    d->m_engine.chip_erase_result = 0;
}

void ChipEraseProgress(Download* d, int index, uint32_t total, ChipEraseTiming timing) {
    (void)index;
    // Example: a total of 0x100000 gives 256 steps of kSector; at a step of 50 ms that is about
    // 12.8 s unless the worker finishes first. A total of 0 runs no steps.
    for (uint64_t offset = 0; offset < total; offset += kSector) {
        if (d->m_engine.erase_finished == 1 || stop_requested(*d)) return;
        d->m_engine.current_address = static_cast<uint32_t>(offset);
        if (timing.progress) d->progress("Erasing Flash", static_cast<int>(offset * 100 / total));
        // Without a step delay the display still gives the worker's thread the core.
        platform::sleep_ms(timing.step_ms);
    }
}

}  // namespace

bool EraseWholeChip(Download& d, int index) {
    const ChipEraseTiming timing = timing_of(d.m_flash_mid);
    // An index outside the file list gives a total of 0, so the display exits at once.
    const uint32_t total = static_cast<std::size_t>(index) < d.m_file_list.size()
                               ? d.m_file_list[static_cast<std::size_t>(index)].file_length
                               : 0;
    d.m_engine.erase_finished = 0;
    d.m_engine.chip_erase_result = 0;
    std::thread worker(ChipEraseWorker, &d, index, timing);
    std::thread display(ChipEraseProgress, &d, index, total, timing);
    worker.join();
    // Set only after the worker has joined, so the display stops on its own or when the erase is
    // done.
    d.m_engine.erase_finished = 1;
    display.join();
    d.m_engine.current_address = total;
    return d.m_engine.chip_erase_result == 1;
}

}  // namespace qx

/*
 * Tracks a busy deadline for each analog register bit and for the DCO word, then ORs the matching
 * busy bits into reads: written records a deadline, read compares it with the read time, and reset
 * clears every deadline.
 */
#include "clock_registers.h"

namespace qx::sim {

void ClockBusyBits::written(uint32_t address, uint64_t at_us, uint64_t analog_busy_us,
                            uint64_t dco_busy_us) {
    if (address >= kAnalogFirstRegister && address <= kAnalogLastRegister) {
        // Each word of the analog range gets its own bit, from 0x44010100 as bit 0 up to
        // 0x44010168 as bit 26.
        analog_busy_until_[(address >> 2) % 32] = at_us + analog_busy_us;
    } else if (address == kDcoWordRegister) {
        dco_busy_until_ = at_us + dco_busy_us;
    }
}

uint32_t ClockBusyBits::read(uint32_t address, uint32_t stored, uint64_t at_us) const {
    if (address == kAnalogBusyRegister) {
        for (uint32_t bit = 0; bit < analog_busy_until_.size(); ++bit) {
            if (at_us < analog_busy_until_[bit]) stored |= 1u << bit;
        }
    } else if (address == kDcoStatusRegister && at_us < dco_busy_until_) {
        stored |= kDcoBusyBits;
    }
    return stored;
}

void ClockBusyBits::reset() {
    analog_busy_until_.fill(0);
    dco_busy_until_ = 0;
}

}  // namespace qx::sim

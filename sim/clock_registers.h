#pragma once
// The busy bits of the chip's clock registers: a write to an analog control register
// (0x44010100..0x44010168) raises its bit in 0x440100E8, and a write to the DCO's
// analog control word (0x0080005C) raises bits 0..6 of 0x00800040, until the write is
// done a modelled time later.
#include <array>
#include <cstdint>

namespace qx::sim {

constexpr uint32_t kAnalogFirstRegister = 0x44010100;
constexpr uint32_t kAnalogLastRegister = 0x44010168;
constexpr uint32_t kAnalogBusyRegister = 0x440100E8;
constexpr uint32_t kDcoWordRegister = 0x0080005C;
constexpr uint32_t kDcoStatusRegister = 0x00800040;
constexpr uint32_t kDcoBusyBits = 0x7F;
constexpr uint32_t kRevisionRegister = 0x440001F0;

class ClockBusyBits {
public:
    // A register write taken at at_us; the busy time lasts busy_us.
    void written(uint32_t address, uint64_t at_us, uint64_t analog_busy_us, uint64_t dco_busy_us);
    // What a read of `address` sees at at_us, given the stored value.
    uint32_t read(uint32_t address, uint32_t stored, uint64_t at_us) const;
    void reset();

private:
    std::array<uint64_t, 32> analog_busy_until_{};
    uint64_t dco_busy_until_ = 0;
};

}  // namespace qx::sim

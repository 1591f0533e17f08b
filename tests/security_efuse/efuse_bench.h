#pragma once
// A controller whose port leads, through a link that can change frames, to a simulated
// chip in virtual time; the chip's eFuse bytes and OTP words are at hand for presets
// and checks.
#include <cstdint>
#include <vector>

#include "support/sim_bench.h"

namespace security_efuse_test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kQx5630Ctrl = 0x44880010;
constexpr uint32_t kOtpPower = 0x44010040;

struct Bench : qx::test::SimBench {
    explicit Bench(const char* kind = "QX5630") : SimBench(qx::test::chip_config(kind)) {}

    // Loads `image` from a file as the command line does, to be written at `start`.
    void load_file(const Bytes& image, uint32_t start, bool otp = false);
    // The register value the chip holds now (as the host would read it).
    uint32_t chip_register(uint32_t address) const { return chip.register_value(address); }
    qx::sim::EfuseOtpModel& fuses() { return chip.efuse_otp(); }
};

// Short-form WriteReg frame (01 E0 FC 09 01 address value): its address and value.
bool write_reg_frame(const Bytes& frame, uint32_t& address, uint32_t& value);
void set_write_reg_value(Bytes& frame, uint32_t value);

}  // namespace security_efuse_test

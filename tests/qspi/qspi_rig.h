#pragma once
// A controller on a simulated QX5630 with an external QSPI flash, in virtual time, ready for
// a download or read run; "QSPI_DL." packages made in the test; the link can lose chosen
// frames while the chip's flash commands reach the external flash.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/sim_bench.h"
#include "support/test_data.h"

namespace qspi_test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDefaultOuterMid = 0x1840C8;  // 16 MiB

// Long-form codes of the loader's flash commands.
constexpr uint8_t kFlashWrite4KCode = 0x07;
constexpr uint8_t kFlashRead4KCode = 0x09;
constexpr uint8_t kFlashEraseCode = 0x0F;

// One entry of a package: flash address and data.
struct Part {
    uint32_t start = 0;
    Bytes data;
};

// The bytes of a "QSPI_DL." package: the internal parts, then the external one last.
Bytes qspi_package(const std::vector<Part>& internal, const Part& outer);

// Pseudo-random bytes with no blank sector.
using qx::test::noise;

struct Rig : qx::test::SimBench {
    explicit Rig(uint32_t outer_mid = kDefaultOuterMid);
    ~Rig();

    // Writes the package into the rig's directory and loads it as the command line does.
    void load_package(const std::vector<Part>& internal, const Part& outer);
    // The external-flash image straight into the settings (no file), with internal entry i.
    void set_outer_image(uint32_t start, uint32_t length, uint8_t fill);

    Bytes outer(uint32_t start, uint32_t length) const;
    Bytes internal(uint32_t start, uint32_t length) const { return flash(start, length); }
    void fill_outer(uint32_t start, const Bytes& bytes);

    // Frames the host sends while the chip's flash commands reach the external flash: (code,
    // address) of the long-form ones.
    struct OuterCommand {
        uint8_t code;
        uint32_t address;
    };
    std::vector<OuterCommand> outer_commands;
    std::vector<uint32_t> outer_addresses(uint8_t code) const;
    // Asked for each long-form frame to the external flash: true loses it.
    std::function<bool(uint8_t code, uint32_t address)> lose_outer;

    std::filesystem::path dir;
    std::string package_path;
};

}  // namespace qspi_test

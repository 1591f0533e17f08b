#pragma once
// A controller whose port leads to the simulated chip in virtual time, ready for a
// read or erase run as the command driver leaves it; the link can lose chosen frames.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chip_model.h"
#include "controller/download.h"
#include "memory_serial_backend.h"
#include "support/boot_frames.h"
#include "support/sim_link.h"
#include "virtual_clock.h"

namespace readerase_test {

using Bytes = std::vector<uint8_t>;

using TamperLink = qx::test::SimLink;

// The Reboot request exactly as the boot protocol builds it.
Bytes reboot_frame();

using qx::test::long_frame;

struct Bench {
    explicit Bench(const char* kind = "QX5410N", uint32_t mid = 0x1540C8,
                   bool start_protected = true, qx::sim::FaultConfig faults = {});

    // An entry as the command driver makes it for a range.
    void add_range(const std::string& path, uint32_t start, uint32_t length);
    // Acquires the bus and identifies the chip as a run does (for calling a family directly).
    bool identify();

    Bytes flash(uint32_t start, uint32_t length) const;
    int sent_reboots() const;
    int long_frames(uint8_t code) const;

    qx::sim::VirtualClock clock{qx::platform::LocalTime{2024, 3, 5, 8, 7, 9, 0}};
    qx::platform::ScopedClock guard{clock};
    qx::sim::ChipModel chip;
    qx::sim::MemorySerialBackend port;
    TamperLink* link = nullptr;
    qx::Download d;
};

// Pseudo-random, non-blank bytes.
Bytes pattern(std::size_t n, uint8_t seed);

// A fresh, empty directory for the files of one test.
std::string scratch_dir(const std::string& name);
Bytes file_bytes(const std::string& path);
// The files of a directory, by name.
std::vector<std::string> files_in(const std::string& dir);

}  // namespace readerase_test

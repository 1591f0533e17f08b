#pragma once
// A controller whose port leads to a simulated chip in virtual time, ready for a run
// started with start_download, and a capture of the log file.
#include <cstdint>
#include <string>
#include <vector>

#include "chip_model.h"
#include "controller/download.h"
#include "memory_serial_backend.h"
#include "virtual_clock.h"

namespace families_test {

using Bytes = std::vector<uint8_t>;

struct Bench {
    explicit Bench(const char* kind, bool start_protected = true);
    explicit Bench(qx::sim::ChipConfig config);

    // Loads `image` from a file, as the command line does, to be written at `start`.
    void load_file(const Bytes& image, uint32_t start);
    // Puts an entry of `length` bytes (content `fill`) at `start` straight into the list.
    void add_entry(uint32_t start, uint32_t length, uint8_t fill = 0x5A);
    // Connects, acquires the bus and identifies the chip as a run does: true when a
    // family object is ready.
    bool identify();
    // Commands of the loader with this boot command's code and form.
    int commands(uint8_t code, bool long_form) const;

    qx::sim::VirtualClock clock;
    qx::platform::ScopedClock guard{clock};
    qx::sim::ChipModel chip;
    // Owned by the controller's port.
    qx::sim::MemorySerialBackend* port = nullptr;
    qx::Download d;
    std::vector<std::string> files;
    ~Bench();
};

qx::sim::ChipConfig chip_config(const char* kind, bool start_protected = true);

Bytes pattern(std::size_t n, uint8_t seed);

// Collects the log file written while it lives.
class LogFile {
public:
    LogFile();
    ~LogFile();
    // The log so far.
    std::string text() const;
    // Log lines whose message is exactly `message`.
    int count(const std::string& message) const;

private:
    std::string path_;
};

}  // namespace families_test

#pragma once
// A controller whose port leads to the simulated chip in virtual time, with every frame
// the host sends recorded, and a capture of the log file and of the console.
#include <cstdint>
#include <string>
#include <vector>

#include "chip_model.h"
#include "support/sim_link.h"
#include "controller/download.h"
#include "memory_serial_backend.h"
#include "virtual_clock.h"

namespace runs_test {

using Bytes = std::vector<uint8_t>;

using RecordingLink = qx::test::SimLink;

// The Reboot request exactly as the boot protocol builds it.
Bytes reboot_frame();

// A simulated chip on port 1 and a controller that has not connected yet.
struct RunBench {
    explicit RunBench(qx::sim::ChipConfig config);

    // Frames equal to `frame` the host sent.
    int sent(const Bytes& frame) const;

    qx::sim::VirtualClock clock;
    qx::platform::ScopedClock guard{clock};
    qx::sim::ChipModel chip;
    qx::sim::MemorySerialBackend port;
    RecordingLink* link = nullptr;
    qx::Download d;
};

qx::sim::ChipConfig chip_config(const char* kind);
// A chip that takes every request and answers none.
qx::sim::ChipConfig silent_chip();

// An entry of a file list (a download image of `length` bytes at `start`).
qx::FileEntry file_entry(uint32_t start, uint32_t length, bool selected = true);

// Collects the log file written while it lives and the console output.
class RunCapture {
public:
    RunCapture();
    ~RunCapture();
    // Ends the console capture; call once, after the run.
    void finish();
    const std::string& log() const { return log_; }
    const std::string& console() const { return console_; }
    // Log lines whose message is exactly `message`.
    int count(const std::string& message) const;
    // Offset of the first line with this message, or npos.
    std::size_t position(const std::string& message) const;

private:
    std::string path_;
    std::string log_;
    std::string console_;
    bool finished_ = false;
};

}  // namespace runs_test

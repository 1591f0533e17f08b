/*
 * Builds the run bench, whose controller talks through a recording link to an in-memory serial
 * port on the chip model under a virtual clock. It also builds chip configs and file entries, and
 * captures output while a run happens. RunCapture sends the log to a temporary file and captures
 * stdout. finish must run once, after the run, before log() or console() hold anything. count and
 * position find log lines by their whole message.
 */
#include "run_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/log.h"
#include "boot/boot_command_table.h"
#include "boot/boot_frame.h"

namespace runs_test {

namespace {

constexpr int kPort = 1;
constexpr uint8_t kRebootMagic = 0xA5;

}  // namespace

Bytes reboot_frame() {
    const uint8_t params[] = {kRebootMagic};
    const qx::RequestFrame frame = qx::build_request(qx::boot_commands::kReboot, params);
    return Bytes(frame.bytes.begin(), frame.bytes.begin() + frame.length);
}

// The port uses chip and clock, which are declared before it, so both already exist here.
RunBench::RunBench(qx::sim::ChipConfig config) : chip(std::move(config)), port(chip, clock, kPort) {
    // The raw pointer is kept before ownership moves into d.m_uart, so it stays valid while d
    // holds the backend.
    auto recording = std::make_unique<RecordingLink>(port);
    link = recording.get();
    d.m_uart.SetBackend(std::move(recording));
    d.m_port = kPort;
    d.m_getbus_timeout = 0.5f;
    // Each test plays a fresh process whose run was just started.
    qx::Download::s_connect_successes = 0;
    // Clears both run flags so no earlier test's stop or completion carries over.
    d.m_stop = 0;
    d.m_run_done = 0;
}

int RunBench::sent(const Bytes& frame) const {
    int n = 0;
    for (const Bytes& written : link->writes) n += written == frame;
    return n;
}

qx::sim::ChipConfig chip_config(const char* kind) {
    qx::sim::ChipConfig config;
    config.kind = kind;
    return config;
}

qx::sim::ChipConfig silent_chip() {
    qx::sim::ChipConfig config = chip_config("QX5410N");
    // A drop rate of 1.0 makes every fault roll lose its frame.
    config.faults.drop = 1.0;
    return config;
}

qx::FileEntry file_entry(uint32_t start, uint32_t length, bool selected) {
    qx::FileEntry entry;
    entry.file_startAddr = start;
    entry.file_length = length;
    entry.selected = selected ? 1 : 0;
    return entry;
}

RunCapture::RunCapture() {
    // The process id and a serial number that rises with each capture keep log paths distinct,
    // even across processes.
    static int serial = 0;
    path_ = (std::filesystem::temp_directory_path() /
             ("runs_log_" + std::to_string(::getpid()) + "_" + std::to_string(++serial) + ".log"))
                .string();
    // Closes any open log first so this run's lines go only to path_.
    qx::close_log_files();
    qx::open_log(path_);
    testing::internal::CaptureStdout();
}

RunCapture::~RunCapture() {
    // Ends the stdout capture if finish was never called, so it does not outlive this object.
    if (!finished_) finish();
    qx::close_log_files();
    std::filesystem::remove(path_);
}

void RunCapture::finish() {
    finished_ = true;
    console_ = testing::internal::GetCapturedStdout();
    // The log is closed before it is read, so the file is complete.
    qx::close_log_files();
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    log_ = all.str();
}

// Lines are "<stamp>    <message>\n".
int RunCapture::count(const std::string& message) const {
    // Surrounding the message with the four-space separator and the newline matches whole messages
    // only: "Boot_Reboot" does not match a line reading "Boot_Reboot failed".
    const std::string needle = "    " + message + "\n";
    int n = 0;
    for (auto at = log_.find(needle); at != std::string::npos; at = log_.find(needle, at + 1)) ++n;
    return n;
}

std::size_t RunCapture::position(const std::string& message) const {
    // The offset returned points at the separator before the message, not at the start of the
    // line.
    return log_.find("    " + message + "\n");
}

}  // namespace runs_test

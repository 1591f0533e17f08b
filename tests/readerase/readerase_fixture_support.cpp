#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "boot/boot_command_table.h"
#include "boot/boot_frame.h"
#include "readerase_fixture.h"

namespace readerase_test {

namespace {
constexpr int kPort = 1;
}  // namespace

Bench::Bench(const char* kind, uint32_t mid, bool start_protected, qx::sim::FaultConfig faults)
    : chip([&] {
          qx::sim::ChipConfig config;
          config.kind = kind;
          config.mid = mid;
          config.start_protected = start_protected;
          config.faults = faults;
          return config;
      }()),
      port(chip, clock, kPort) {
    auto tampering = std::make_unique<TamperLink>(port);
    link = tampering.get();
    d.m_uart.SetBackend(std::move(tampering));
    d.m_port = kPort;
    d.m_getbus_timeout = 1.0f;
    d.m_baudrate = 115200;
    d.allocate_work_buffers();
    d.m_settings.has_file_list = true;
    qx::Download::s_connect_successes = 0;
    qx::reconnect_count = 0;
    qx::chip_erase_done = 0;
}

void Bench::add_range(const std::string& path, uint32_t start, uint32_t length) {
    qx::FileEntry entry;
    entry.file_path = path;
    entry.file_startAddr = start;
    entry.file_length = length;
    d.m_file_list.push_back(entry);
}

bool Bench::identify() {
    d.m_stop = 0;
    qx::DownloadSettings record;
    d.get_settings(record);
    return d.connect(kPort, 115200) == 1 && d.AcquireBusForRun(record) &&
           d.get_chip_info(record) == 1;
}

Bytes Bench::flash(uint32_t start, uint32_t length) const {
    Bytes out(length);
    chip.flash().read(start, out.data(), length);
    return out;
}

Bytes reboot_frame() {
    const uint8_t params[] = {0xA5};
    const qx::RequestFrame frame = qx::build_request(qx::boot_commands::kReboot, params);
    return Bytes(frame.bytes.begin(), frame.bytes.begin() + frame.length);
}

int Bench::sent_reboots() const {
    const Bytes reboot = reboot_frame();
    return static_cast<int>(std::count(link->writes.begin(), link->writes.end(), reboot));
}

int Bench::long_frames(uint8_t code) const {
    int n = 0;
    for (const Bytes& frame : link->writes) {
        uint8_t c = 0;
        uint32_t address = 0;
        n += long_frame(frame, c, address) && c == code;
    }
    return n;
}

Bytes pattern(std::size_t n, uint8_t seed) {
    Bytes out(n);
    uint32_t x = 0x9E3779B9u * (seed + 1u);
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>((x >> 24) == 0xFF ? 0x5A : x >> 24);
    }
    return out;
}

std::string scratch_dir(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("readerase_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(dir))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace readerase_test

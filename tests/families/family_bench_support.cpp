#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/log.h"
#include "family_bench.h"

namespace families_test {

namespace {

constexpr int kPort = 1;

std::string temp_path(const std::string& stem) {
    static int serial = 0;
    return (std::filesystem::temp_directory_path() /
            (stem + std::to_string(::getpid()) + "_" + std::to_string(++serial)))
        .string();
}

}  // namespace

qx::sim::ChipConfig chip_config(const char* kind, bool start_protected) {
    qx::sim::ChipConfig config;
    config.kind = kind;
    config.mid = 0x1540C8;
    config.start_protected = start_protected;
    return config;
}

Bench::Bench(const char* kind, bool start_protected) : Bench(chip_config(kind, start_protected)) {}

Bench::Bench(qx::sim::ChipConfig config) : chip(std::move(config)) {
    auto backend = std::make_unique<qx::sim::MemorySerialBackend>(chip, clock, kPort);
    port = backend.get();
    d.m_uart.SetBackend(std::move(backend));
    d.m_port = kPort;
    d.m_getbus_timeout = 2.0f;
    d.m_baudrate = 2000000;
    d.m_settings.has_file_list = true;
    d.allocate_work_buffers();
    qx::Download::s_connect_successes = 0;
    qx::reconnect_count = 0;
    qx::chip_erase_done = 0;
}

Bench::~Bench() {
    for (const std::string& file : files) std::filesystem::remove(file);
}

void Bench::load_file(const Bytes& image, uint32_t start) {
    files.push_back(temp_path("families_image_") + ".bin");
    std::ofstream(files.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    qx::FileEntry entry;
    entry.file_startAddr = start;
    ASSERT_EQ(d.load_image(files.back(), nullptr, entry), 1);
}

void Bench::add_entry(uint32_t start, uint32_t length, uint8_t fill) {
    const int slot = static_cast<int>(d.m_file_list.size());
    qx::ImageBuffer& buffer = d.image_buffer(slot);
    buffer.reset_erased(length + 4096);
    std::fill(buffer.data(), buffer.data() + length, fill);
    qx::FileEntry entry;
    entry.file_path = "app" + std::to_string(slot) + ".bin";
    entry.file_startAddr = start;
    entry.file_length = length;
    d.m_file_list.push_back(entry);
}

bool Bench::identify() {
    qx::DownloadSettings record;
    d.get_settings(record);
    return d.connect(kPort, 115200) == 1 && d.AcquireBusForRun(record) &&
           d.get_chip_info(record) == 1 && d.m_chipset != nullptr;
}

int Bench::commands(uint8_t code, bool long_form) const {
    const auto log = chip.command_log();
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const auto& record) {
        return record.code == code && record.long_form == long_form;
    }));
}

Bytes pattern(std::size_t n, uint8_t seed) {
    Bytes bytes(n);
    uint32_t x = 0x9E3779B9u * (seed + 1u);
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

LogFile::LogFile() : path_(temp_path("families_log_") + ".log") {
    qx::close_log_files();
    qx::open_log(path_);
}

LogFile::~LogFile() {
    qx::close_log_files();
    std::filesystem::remove(path_);
}

std::string LogFile::text() const {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Lines are "<stamp>    <message>\n".
int LogFile::count(const std::string& message) const {
    const std::string log = text();
    const std::string needle = "    " + message + "\n";
    int n = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace families_test

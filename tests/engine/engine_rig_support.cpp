#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/log.h"
#include "chips/flash_engine.h"
#include "engine_rig.h"

namespace engine_test {

namespace {
constexpr int kPort = 1;
}  // namespace

qx::sim::ChipConfig Rig::default_config() {
    qx::sim::ChipConfig config;
    config.kind = "QX5410N";
    config.mid = 0x1540C8;
    config.start_protected = false;
    return config;
}

Rig::Rig(qx::sim::ChipConfig config) : chip(std::move(config)), port(chip, clock, kPort) {
    auto faulty = std::make_unique<FaultyLink>(port);
    link = faulty.get();
    d.m_uart.SetBackend(std::move(faulty));
    d.m_port = kPort;
    d.m_getbus_timeout = 2.0f;
    d.m_retry_count = 5;
    d.m_baudrate = 115200;
    d.m_stop = 0;
    d.m_flash_mid = chip.flash().row().mid;
    d.m_flash_info = qx::Download::FindFlash(d.m_flash_mid);
    d.allocate_work_buffers();
    d.connect(kPort, 115200);
    qx::reconnect_count = 0;
    qx::chip_erase_done = 0;
}

qx::FileEntry Rig::load(int slot, uint32_t start, const Bytes& image) {
    qx::ImageBuffer& buffer = d.image_buffer(slot);
    buffer.reset_erased(image.size() + 4096);
    std::copy(image.begin(), image.end(), buffer.data());
    qx::FileEntry entry;
    entry.file_path = "app.bin";
    entry.file_startAddr = start;
    entry.file_length = static_cast<uint32_t>(image.size());
    d.m_file_list.push_back(entry);
    return entry;
}

qx::DownloadSettings Rig::settings() const {
    qx::DownloadSettings settings;
    settings.file_list = d.m_file_list;
    settings.has_file_list = true;
    return settings;
}

bool Rig::download(qx::DownloadSettings& settings) {
    return qx::PreReadTailSectors(d) && qx::PrepareErase(d, settings) &&
           qx::WriteFiles(d, settings, false);
}

Bytes Rig::flash(uint32_t start, uint32_t length) const {
    const auto& image = chip.flash().image();
    return Bytes(image.begin() + start, image.begin() + start + length);
}

void Rig::fill_flash(uint32_t start, uint32_t length, uint8_t seed) {
    Bytes image = chip.flash().image();
    const Bytes fill = pattern(length, seed);
    std::copy(fill.begin(), fill.end(), image.begin() + start);
    chip.flash().load(image.data(), image.size());
}

std::vector<uint32_t> Rig::addresses(uint8_t code) const {
    std::vector<uint32_t> out;
    for (const auto& record : chip.command_log()) {
        if (!record.long_form || record.code != code) continue;
        uint32_t address = 0;
        if (qx::test::long_command_address(code, record.params.data(), record.params.size(),
                                           address))
            out.push_back(address);
    }
    return out;
}

int Rig::count(uint8_t code) const {
    int n = 0;
    for (const auto& record : chip.command_log()) n += record.long_form && record.code == code;
    return n;
}

Bytes pattern(std::size_t n, uint8_t seed) {
    Bytes out(n);
    uint32_t state = 0x9E3779B9u * (seed + 1u);
    for (auto& b : out) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
        if (b == 0xFF) b = 0x5A;
    }
    return out;
}

LogCapture::LogCapture() {
    static int serial = 0;
    path_ = (std::filesystem::temp_directory_path() /
             ("engine_log_" + std::to_string(::getpid()) + "_" + std::to_string(++serial) + ".log"))
                .string();
    qx::close_log_files();
    qx::open_log(path_);
}

LogCapture::~LogCapture() {
    qx::close_log_files();
    std::filesystem::remove(path_);
}

std::string LogCapture::text() const {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool LogCapture::has(const std::string& message) const {
    return text().find(message) != std::string::npos;
}

}  // namespace engine_test

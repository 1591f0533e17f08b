/*
 * Sets up a controller wired to a simulated chip: the clock, chip and in-memory port are built in
 * that order, and a SimLink around the port becomes the controller's serial backend. identify()
 * replays a run's connect, bus and identify steps; the add_ methods append file entries; the
 * command look-ups filter the chip's log from a mark that clear_commands() moves.
 */
#include "support/sim_bench.h"

#include <algorithm>
#include <filesystem>
#include <memory>

namespace qx::test {

sim::ChipConfig chip_config(const char* kind, uint32_t mid, std::optional<bool> start_protected) {
    sim::ChipConfig config;
    config.kind = kind;
    config.mid = mid;
    // nullopt leaves the protection as the chip kind ships it.
    config.start_protected = start_protected;
    return config;
}

SimBench::SimBench(sim::ChipConfig config, platform::LocalTime start)
    : clock(start), chip(std::move(config)), port(chip, clock, kBenchPort) {
    auto backend = std::make_unique<SimLink>(port);
    // The controller's port takes ownership, so link is usable only while d lives.
    link = backend.get();
    d.m_uart.SetBackend(std::move(backend));
    d.m_port = kBenchPort;
    d.m_getbus_timeout = 2.0f;
    d.m_baudrate = 2000000;
    d.m_settings.has_file_list = true;
    d.allocate_work_buffers();
    // This counter is static, so each bench resets it here.
    Download::s_connect_successes = 0;
    reconnect_count = 0;
    chip_erase_done = 0;
}

SimBench::~SimBench() {
    for (const std::string& file : files) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

bool SimBench::identify() {
    const DownloadSettings record = settings();
    // Each step runs only if the one before it succeeded, and all steps take the same settings
    // snapshot.
    return d.connect(kBenchPort, 115200) == 1 && d.AcquireBusForRun(record) &&
           d.get_chip_info(record) == 1 && d.m_chipset != nullptr;
}

DownloadSettings SimBench::settings() const {
    DownloadSettings record;
    d.get_settings(record);
    return record;
}

FileEntry& SimBench::add_image(uint32_t start, const Bytes& bytes, const std::string& stem) {
    const int slot = static_cast<int>(d.m_file_list.size());
    ImageBuffer& buffer = d.image_buffer(slot);
    // The buffer holds the image plus 4096 erased bytes, so a 1000-byte image gets 5096 bytes.
    buffer.reset_erased(bytes.size() + 4096);
    std::copy(bytes.begin(), bytes.end(), buffer.data());
    FileEntry entry;
    entry.file_path = stem + std::to_string(slot) + ".bin";
    entry.file_startAddr = start;
    entry.file_length = static_cast<uint32_t>(bytes.size());
    d.m_file_list.push_back(entry);
    // The reference is valid only until the next entry is added to the list.
    return d.m_file_list.back();
}

FileEntry& SimBench::add_range(const std::string& path, uint32_t start, uint32_t length) {
    FileEntry entry;
    entry.file_path = path;
    entry.file_startAddr = start;
    entry.file_length = length;
    d.m_file_list.push_back(entry);
    return d.m_file_list.back();
}

std::string SimBench::add_file(const std::string& stem, const Bytes& bytes,
                               const std::string& suffix) {
    files.push_back(temp_path(stem) + suffix);
    write_file(files.back(), bytes);
    return files.back();
}

Bytes SimBench::flash(uint32_t start, std::size_t length) const {
    Bytes out(length);
    chip.flash().read(start, out.data(), length);
    return out;
}

int SimBench::commands(uint8_t code, bool long_form) const {
    return static_cast<int>(command_records(code, long_form).size());
}

std::vector<sim::CommandRecord> SimBench::command_records(uint8_t code, bool long_form) const {
    const auto log = chip.command_log();
    std::vector<sim::CommandRecord> found;
    for (std::size_t i = command_mark_; i < log.size(); ++i)
        if (log[i].code == code && log[i].long_form == long_form) found.push_back(log[i]);
    return found;
}

// Later look-ups see only the records logged after this.
void SimBench::clear_commands() { command_mark_ = chip.command_log().size(); }

}  // namespace qx::test

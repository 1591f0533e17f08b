/*
 * Prepares the rig's controller d as if it had already linked to the simulated chip and identified
 * its flash, so tests can call the download steps directly. load adds an image to a slot and to
 * d's file list. run_settings copies that list at call time, so it must come after every load.
 * download runs the three steps in order, and addresses and count scan the simulator's command
 * log.
 */
#include <algorithm>

#include "chips/flash_engine.h"
#include "engine_rig.h"

namespace engine_test {

qx::sim::ChipConfig Rig::default_config() {
    return qx::test::chip_config("QX5410N", qx::test::kBenchMid, false);
}

// Linked and identified: the steps are called directly, with run_settings().
Rig::Rig(qx::sim::ChipConfig config) : SimBench(std::move(config)) {
    d.m_settings.has_file_list = false;
    d.m_retry_count = 5;
    d.m_baudrate = 115200;
    d.m_stop = 0;
    d.m_flash_mid = chip.flash().row().mid;
    d.m_flash_info = qx::Download::FindFlash(d.m_flash_mid);
    d.connect(qx::test::kBenchPort, 115200);
    // These counters are process-wide. Zeroing them per rig keeps one test's reconnections and
    // chip erase from leaking into the next.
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

qx::DownloadSettings Rig::run_settings() const {
    qx::DownloadSettings settings;
    settings.file_list = d.m_file_list;
    settings.has_file_list = true;
    return settings;
}

bool Rig::download(qx::DownloadSettings& settings) {
    // && stops at the first failing step: a failed pre-read skips erase and write, and the result
    // is false.
    return qx::PreReadTailSectors(d) && qx::PrepareErase(d, settings) &&
           qx::WriteFiles(d, settings, false);
}

void Rig::fill_flash(uint32_t start, uint32_t length, uint8_t seed) {
    // The whole image is copied, patched and loaded back, so bytes outside [start, start + length)
    // keep their values.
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

}  // namespace engine_test

/*
 * Sets up the controller's per-slot buffers, builds the settings record each run receives, and
 * forwards trace and log calls to the serial port and log module.
 */
#include "controller/download.h"

#include <cstdarg>

namespace qx {

Download::Download() = default;
Download::~Download() = default;

bool Download::allocate_work_buffers() {
    for (int slot = 0; slot < kImageSlots; ++slot) {
        if (!m_image_buffers[slot]) m_image_buffers[slot] = std::make_unique<ImageBuffer>();
        if (!m_work_buffers[slot]) m_work_buffers[slot] = std::make_unique<ImageBuffer>();
        // Small buffers are zero-filled again on every call, unlike the image and work buffers,
        // which are kept.
        m_small_buffers[slot].assign(kSmallBufferSize, 0);
        // An invalid buffer returns false at once, so later slots stay unallocated.
        if (!m_image_buffers[slot]->valid() || !m_work_buffers[slot]->valid()) return false;
    }
    return true;
}

void Download::get_settings(DownloadSettings& record) const {
    // The copy of m_settings comes first so the separately kept members overwrite it; nonzero
    // reboot and chip-erase values become true.
    record = m_settings;
    record.file_list = m_file_list;
    record.efuse_file = m_efuse_file;
    record.reboot = m_reboot != 0;
    record.chip_erase = m_chip_erase != 0;
    record.fast_efuse_op = m_fast_efuse_op;
}

void Download::enable_frame_trace(const std::string& path) { m_uart.EnableFrameTrace(path); }

void Download::log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    qx::vlog(level, format, args);
    va_end(args);
}

}  // namespace qx

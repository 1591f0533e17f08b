// Effective write rate of the flash engine: 1 MiB of non-blank data written and
// CRC-checked through the in-process simulated chip with wire-time throttling at
// 2,000,000 baud, timed in virtual time and compared with the wire's 200,000 B/s.
#include <cstdio>
#include <memory>
#include <random>

#include "chips/flash_engine.h"
#include "throttled_sim_rig.h"

namespace {

// 1 MiB written from kStart, all through the throttled simulated link.
constexpr uint32_t kImageSize = 1024 * 1024;
constexpr uint32_t kStart = 0x100000;
constexpr int kBaud = 2000000;
// A byte costs ten bit times on the wire, so 2,000,000 baud carries 200,000 B/s.
constexpr double kWireBytesPerSecond = kBaud / 10.0;

}  // namespace

int main() {
    ThrottledSimRig rig(kBaud);
    auto& clock = rig.clock;
    qx::Download& d = rig.d;
    if (!rig.link()) return 1;

    qx::ImageBuffer& buffer = d.image_buffer(0);
    // The fixed seed makes every run write the same bytes, so runs compare.
    buffer.reset_erased(kImageSize);
    std::mt19937 random(7);
    for (uint32_t i = 0; i < kImageSize; ++i) buffer.data()[i] = static_cast<uint8_t>(random());
    qx::FileEntry entry;
    entry.file_startAddr = kStart;
    entry.file_length = kImageSize;
    // The entry goes into the controller's own list and is then copied into the settings that
    // PrepareErase and WriteFiles read.
    d.m_file_list.push_back(entry);
    qx::DownloadSettings settings;
    settings.file_list = d.m_file_list;
    settings.has_file_list = true;

    // The timestamps come from the virtual clock, so they measure simulated wire time, not host
    // speed.
    const uint64_t erase_begin = clock.now_us();
    if (!qx::PrepareErase(d, settings)) return 1;
    // The erase is timed apart, so the write rate below covers writing and its CRC checks only.
    const uint64_t write_begin = clock.now_us();
    if (!qx::WriteFiles(d, settings, false)) return 1;
    const uint64_t end = clock.now_us();

    const double write_s = (end - write_begin) / 1e6;
    const double total_s = (end - erase_begin) / 1e6;
    std::printf("\nbench_engine_write: %u bytes at %d baud (throttled, virtual time)\n", kImageSize,
                d.m_baudrate);
    std::printf("  erase %.3f s, write+verify %.3f s\n", (write_begin - erase_begin) / 1e6,
                write_s);
    // For example, a write of 6.0 s gives 1048576 / 6 = 174763 B/s, which is 87.4% of 200,000.
    std::printf("  effective write rate: %.0f B/s (%.1f%% of the wire's %.0f B/s)\n",
                kImageSize / write_s, 100.0 * kImageSize / write_s / kWireBytesPerSecond,
                kWireBytesPerSecond);
    std::printf("  erase+write rate:     %.0f B/s\n", kImageSize / total_s);
    return 0;
}

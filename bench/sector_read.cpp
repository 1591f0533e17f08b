// Cost of checking each sector read: 1 MiB read as 4 KiB sectors through the
// in-process simulated chip with wire-time throttling at 2,000,000 baud, once with
// bare FlashRead4K and once with the CRC-checked read, timed in virtual time.
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "boot/boot_intf.h"
#include "chips/flash_engine_internal.h"
#include "throttled_sim_rig.h"

namespace {

// With 4 KiB sectors, 256 of them read 1 MiB.
constexpr uint32_t kSectors = 256;
constexpr uint32_t kStart = 0x100000;
constexpr int kBaud = 2000000;

}  // namespace

int main() {
    ThrottledSimRig rig(kBaud);
    auto& clock = rig.clock;
    auto& chip = rig.chip;
    qx::Download& d = rig.d;
    // The whole simulated flash is filled with seeded random bytes before linking, so reads carry
    // real data.
    std::vector<uint8_t> image(chip.flash().size());
    std::mt19937 random(7);
    for (uint8_t& byte : image) byte = static_cast<uint8_t>(random());
    chip.flash().load(image.data(), image.size());
    if (!rig.link()) return 1;
    // A boot interface over the controller's UART, which link() has already moved to the working
    // rate.
    qx::CBootIntf boot(&d.m_uart);

    std::vector<uint8_t> sector(qx::engine::kSector);
    // Calls read on each sector address and returns the average microseconds per sector, or -1 at
    // the first failed read. Both runs reuse the same buffer.
    auto time_reads = [&](auto read) -> double {
        const uint64_t begin = clock.now_us();
        for (uint32_t i = 0; i < kSectors; ++i) {
            const uint32_t address = kStart + i * qx::engine::kSector;
            if (read(address, sector.data()) != qx::kBootOk) return -1;
        }
        // For example, 256 reads that take 5,120,000 us give 20,000 us per sector.
        return static_cast<double>(clock.now_us() - begin) / kSectors;
    };
    const double bare_us =
        time_reads([&](uint32_t a, uint8_t* out) { return boot.FlashRead4K(a, out); });
    // The same addresses again, so the difference comes from the CRC check alone.
    const double checked_us = time_reads(
        [&](uint32_t a, uint8_t* out) { return qx::engine::ReadSectorVerified(boot, a, out); });
    if (bare_us < 0 || checked_us < 0) {
        std::fprintf(stderr, "a read failed\n");
        return 1;
    }
    std::printf("bench_sector_read: %u sectors at %d baud (throttled, virtual time)\n", kSectors,
                d.m_baudrate);
    std::printf("  FlashRead4K:          %.0f us per sector\n", bare_us);
    // For example, 20,000 us bare and 21,000 us checked print +1000 us and +5.0%.
    std::printf("  with CheckCRC check:  %.0f us per sector (+%.0f us, +%.1f%%)\n", checked_us,
                checked_us - bare_us, 100.0 * (checked_us - bare_us) / bare_us);
    return 0;
}

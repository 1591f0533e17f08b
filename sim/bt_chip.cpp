/*
 * Holds the Bluetooth-part behaviour of the simulated chip. bt_initial_memory hands ChipModel the
 * QX2350 NVR as two areas cut from one generated block. bt_long_reply lets the part answer JEDEC
 * reads and FlashErase its own way before the generic handlers run. bt_take_corrupt_write consumes
 * a listed address, so each listed write is spoiled only once.
 */
#include "bt_chip.h"

#include <algorithm>

namespace qx::sim {

namespace {

constexpr uint8_t kFlashSpiCommand = 0x0E;
constexpr uint8_t kFlashErase = 0x0F;
constexpr uint8_t kReadJedecId = 0x9F;
constexpr uint8_t kEraseRefused = 1;

}  // namespace

std::vector<uint8_t> qx2350_nvr_contents() {
    // Two 1 KiB areas make 2 KiB.
    std::vector<uint8_t> nvr(2 * kQx2350NvrAreaSize);
    // Calibration-like bytes: never blank, different in every block.
    for (std::size_t i = 0; i < nvr.size(); ++i)
        nvr[i] = static_cast<uint8_t>((i * 37 + i / 128 * 11 + 5) % 251);
    return nvr;
}

std::vector<MemoryArea> bt_initial_memory(const BtChipConfig& config) {
    if (!config.qx2350) return {};
    const std::vector<uint8_t> nvr = qx2350_nvr_contents();
    // The first area-size bytes go to the first address, the rest to the second.
    const auto middle = nvr.begin() + kQx2350NvrAreaSize;
    return {{kQx2350NvrAddress, std::vector<uint8_t>(nvr.begin(), middle)},
            {kQx2350NvrSecondArea, std::vector<uint8_t>(middle, nvr.end())}};
}

bool bt_long_reply(const BtChipConfig& config, uint8_t code, const uint8_t* params, std::size_t n,
                   uint8_t& status, std::vector<uint8_t>& data) {
    // The n == 0 check comes before params[0] is read.
    if (!config.qx2350 || n == 0) return false;
    if (code == kFlashSpiCommand && params[0] == kReadJedecId) {
        // No id: the bus reads back zeros.
        status = 0;
        data.assign(n, 0x00);
        return true;
    }
    if (code == kFlashErase) {
        status = kEraseRefused;
        // Every 0x0F erase is refused, whatever its opcode. FlashErase4K (0x0B) is not caught here
        // and reaches the generic model.
        data.assign(params, params + n);
        return true;
    }
    return false;
}

bool bt_take_corrupt_write(BtChipConfig& config, uint32_t address) {
    auto& list = config.corrupt_writes;
    const auto it = std::find(list.begin(), list.end(), address);
    // Only the first match is erased, so an address listed twice spoils two writes.
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

}  // namespace qx::sim

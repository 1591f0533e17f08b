#pragma once
// What the simulated chip does when it plays a Bluetooth part: the QX2350, whose
// flash answers no JEDEC id, takes only the 4 KiB sector erase command and has a
// 2 KiB NVR read through FlashRead; and sector writes that a test wants to come
// out wrong once (the host's CRC check catches them and rewrites the sector).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::sim {

struct BtChipConfig {
    bool qx2350 = false;
    // Each of these addresses gets one write with a flipped bit (FlashWrite4K or FlashWrite).
    std::vector<uint32_t> corrupt_writes;
};

// The QX2350's NVR: two areas of 1 KiB, at these addresses.
constexpr uint32_t kQx2350NvrAddress = 0xA8000000;
constexpr uint32_t kQx2350NvrSecondArea = 0xA8040000;
constexpr uint32_t kQx2350NvrAreaSize = 1024;

struct MemoryArea {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

// Memory outside the flash window that the part starts with (the NVR of a QX2350).
std::vector<MemoryArea> bt_initial_memory(const BtChipConfig& config);

// The QX2350's 2 KiB NVR in dump order (first area, then second).
std::vector<uint8_t> qx2350_nvr_contents();

// Long commands the part answers its own way: true when `status` and `data` are the reply.
bool bt_long_reply(const BtChipConfig& config, uint8_t code, const uint8_t* params, std::size_t n,
                   uint8_t& status, std::vector<uint8_t>& data);

// True (once per listed address) when the write at `address` is to come out wrong.
bool bt_take_corrupt_write(BtChipConfig& config, uint32_t address);

}  // namespace qx::sim

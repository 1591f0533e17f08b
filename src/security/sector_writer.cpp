// Whole 4 KiB sectors written from a buffer, each checked against the chip's CRC of
// the bytes it holds (the rest of the last sector is 0xFF).
#include <algorithm>
#include <array>
#include <cstring>

#include "boot/boot_intf.h"
#include "boot/crc32.h"
#include "controller/download.h"
#include "security/secure_boot.h"

namespace qx {

namespace {

constexpr uint32_t kSector = 4096;
constexpr uint8_t kErase4K = 0x20;
constexpr int kCrcTimeoutSeconds = 10;

}  // namespace

bool WriteSectorsWithCrc(Download& d, uint32_t address, const uint8_t* source, uint32_t length,
                         bool erase) {
    // Rounds up: length 0x1801 gives two sectors. The 64-bit sum keeps a length near 4 GiB from
    // wrapping.
    const uint32_t count = static_cast<uint32_t>((uint64_t{length} + kSector - 1) / kSector);
    d.log(kLogInfo, "length is %x", length);
    d.log(kLogInfo, "total count is %d", count);
    // Nothing is erased or written for zero length, though the counts are still logged.
    if (length == 0) return true;
    CBootIntf boot(&d.m_uart);
    if (erase) {
        for (uint32_t i = 0; i < count; ++i) {
            // All sectors are erased before the first write, so an erase failure leaves nothing
            // written.
            if (boot.FlashErase(kErase4K, address + kSector * i) != kBootOk) {
                d.log(kLogInfo, "Erase block fail");
                return false;
            }
        }
    }
    std::array<uint8_t, kSector> sector;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = address + kSector * i;
        // The last sector takes the remainder: a length of 0x1801 leaves 0x801 bytes for sector 1.
        const uint32_t bytes = std::min(kSector, length - kSector * i);
        // Refilled for each sector so the tail after the copied bytes is 0xFF.
        sector.fill(0xFF);
        std::memcpy(sector.data(), source + kSector * i, bytes);
        if (boot.FlashWrite4K(at, sector.data()) != kBootOk) {
            d.log(kLogInfo, "Write sector fail");
            return false;
        }
        uint32_t chip_crc = 0;
        // The chip's CRC and the local crc32_jam both cover only the copied bytes, from at through
        // at + bytes - 1, and not the 0xFF padding.
        if (boot.CheckCRC(at, at + bytes - 1, chip_crc, kCrcTimeoutSeconds) != kBootOk) {
            d.log(kLogInfo, "Read CRC fail");
            return false;
        }
        if (chip_crc != crc32_jam(sector.data(), bytes)) {
            d.log(kLogInfo, "Compare CRC fail");
            return false;
        }
    }
    return true;
}

}  // namespace qx

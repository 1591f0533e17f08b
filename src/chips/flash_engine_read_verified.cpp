// A sector read checked against the chip's own CRC of the same range.
#include "boot/crc32.h"
#include "chips/flash_engine_internal.h"

namespace qx::engine {

int ReadSectorVerified(CBootIntf& boot, uint32_t address, uint8_t* out) {
    const int read = boot.FlashRead4K(address, out);
    if (read != kBootOk) return read;
    // The read reply carries no checksum of its own: a changed byte would pass unseen.
    uint32_t chip_crc = 0;
    const int check =
        boot.CheckCRC(address, address + kSector - 1, chip_crc, crc_timeout_s(kSector));
    if (check != kBootOk) return check;
    return chip_crc == crc32_jam(out, kSector) ? kBootOk : kBootMismatch;
}

}  // namespace qx::engine

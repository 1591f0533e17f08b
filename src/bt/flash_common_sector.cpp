// The sector steps of the Bluetooth/generic family: read, erase, write with CRC
// check, reconnect-and-rewrite, the QX2350's NVR read and the partial-sector erase.
#include <algorithm>
#include <array>
#include <cstring>

#include "boot/boot_intf.h"
#include "boot/crc32.h"
#include "bt/flash_common.h"
#include "controller/download.h"
#include "platform/clock.h"

namespace qx {

namespace {

using Sector = std::array<uint8_t, kBtSectorSize>;

// Passed to FlashErase when the mode is not kEraseMode4K.
constexpr uint8_t kSectorEraseOpcode = 0x20;
// NVR reads get six attempts, whatever the family's retry count is.
constexpr int kNvrAttempts = 6;
// The timeout for CheckCRC, in seconds.
constexpr int kCrcTimeoutSeconds = 10;
constexpr uint32_t kReconnectSettleMs = 10;

bool all_erased(const uint8_t* data, std::size_t n) {
    return std::all_of(data, data + n, [](uint8_t b) { return b == kBtErasedByte; });
}

}  // namespace

bool CQX_FLASH_COMMON::read_sector(uint32_t address, uint8_t* buffer, int retries) {
    CBootIntf boot(&m_download->m_uart);
    // The loop makes retries + 1 attempts. Stop is checked only before a repeat, so the first
    // attempt always runs.
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (attempt > 0 && stop_requested()) break;
        if (boot.FlashRead4K(address, buffer) == kBootOk) return true;
    }
    m_download->log(kLogInfo, "Read sector @0x%08x fail.\n", address);
    return false;
}

bool CQX_FLASH_COMMON::read_nvr_qx2350(uint32_t offset, uint8_t* buffer) {
    Download& d = *m_download;
    d.log(kLogFileOnly, ">>>read_nvr_qx2350\n");
    const uint32_t address = kNvrBaseAddress + offset;
    CBootIntf boot(&d.m_uart);
    for (int attempt = 0; attempt < kNvrAttempts; ++attempt) {
        if (attempt > 0 && stop_requested()) break;
        if (boot.FlashRead(address, buffer, static_cast<int>(kNvrBlockSize)) == kBootOk)
            return true;
    }
    d.log(kLogInfo, "Read sector @0x%08x fail.\n", address);
    return false;
}

bool CQX_FLASH_COMMON::erase_sector(int mode, uint32_t address, int retries) {
    Download& d = *m_download;
    d.log(kLogFileOnly, ">>>erase_sector\n");
    CBootIntf boot(&d.m_uart);
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (attempt > 0 && stop_requested()) break;
        // Parts without a MID use FlashErase4K. All others use FlashErase with the sector opcode.
        const int result = mode == kEraseMode4K ? boot.FlashErase4K(address)
                                                : boot.FlashErase(kSectorEraseOpcode, address);
        if (result == kBootOk) return true;
    }
    d.log(kLogInfo, "Erase sector @0x%08x fail.\n", address);
    return false;
}

bool CQX_FLASH_COMMON::write_sector(const uint8_t* buffer, uint32_t address) {
    Download& d = *m_download;
    CBootIntf boot(&d.m_uart);
    if (boot.FlashWrite4K(address, buffer) != kBootOk) {
        d.log(kLogInfo, "Write sector @0x%08x fail.\n", address);
        return false;
    }
    // The expected CRC is taken over the host's buffer. The chip computes its CRC over
    // address..address + 4095, with the end address inclusive.
    const uint32_t expected = crc32_jam(buffer, kBtSectorSize);
    for (int attempt = 0; attempt <= retries(); ++attempt) {
        if (attempt > 0 && stop_requested()) break;
        uint32_t chip_crc = 0;
        // A failed CheckCRC call uses up an attempt and is tried again.
        if (boot.CheckCRC(address, address + kBtSectorSize - 1, chip_crc, kCrcTimeoutSeconds) !=
            kBootOk)
            continue;
        if (chip_crc == expected) return true;
        // A CRC that does not match is final; the chip is not asked again.
        break;
    }
    d.log(kLogInfo, "Check CRC32 @0x%08x,length:0x%x fail.\n", address, kBtSectorSize);
    return false;
}

bool CQX_FLASH_COMMON::rewrite_sector(int mode, const uint8_t* buffer, uint32_t address,
                                      int retries) {
    Download& d = *m_download;
    CBootIntf boot(&d.m_uart);
    bool linked = false;
    // Each attempt purges the port, reconnects and sets the baud rate. A failure at either step
    // uses up the attempt.
    for (int attempt = 0; attempt <= retries && !linked; ++attempt) {
        if (attempt > 0 && stop_requested()) break;
        boot.PurgePort();
        // Reopens at 115200 and acquires with the flavour the run started with.
        if (d.ReconnectAndGetBus(d.m_getbus_timeout, m_settings, true) != 1) continue;
        d.log(kLogInfo, "QX_SWDL_ConnectRetry ->pass");
        if (boot.SetBaudRate(d.m_baudrate, d.m_fast_link) != kBootOk) continue;
        d.log(kLogInfo, "Set baudrate:%d pass", d.m_baudrate);
        platform::sleep_ms(kReconnectSettleMs);
        linked = true;
    }
    if (!linked) {
        d.log(kLogInfo, "Reconnect device fail.\n");
        return false;
    }
    // As in write_sectors, the sector is erased before its write. On failure, the reconnection is
    // not repeated.
    return erase_sector(mode, address, retries) && write_sector(buffer, address);
}

bool CQX_FLASH_COMMON::write_or_rewrite(int mode, const uint8_t* buffer, uint32_t address) {
    return write_sector(buffer, address) || rewrite_sector(mode, buffer, address, retries());
}

// Blanks [from, to) of the sector and keeps the rest. The read happens before the erase so the
// kept bytes can be written back.
bool CQX_FLASH_COMMON::blank_within_sector(int mode, uint32_t sector, uint32_t from, uint32_t to,
                                           int retries) {
    Sector data{};
    if (!read_sector(sector, data.data(), retries)) return false;
    // If the range is already blank, nothing is erased or written. With from equal to to, the
    // range is empty and the call returns true.
    if (all_erased(data.data() + from, to - from)) return true;
    if (!erase_sector(mode, sector, retries)) return false;
    std::fill(data.begin() + from, data.begin() + to, kBtErasedByte);
    // What is left to keep is already erased: nothing to write back.
    if (all_erased(data.data(), data.size())) return true;
    return write_or_rewrite(mode, data.data(), sector);
}

bool CQX_FLASH_COMMON::align_sector_address(int mode, uint32_t address, SectorSide keep,
                                            int retries) {
    m_download->log(kLogFileOnly, ">>align_sector_address\n");
    // Example: address 0x12345 gives sector 0x12000 and offset 0x345. Before keeps
    // 0x12000..0x12344 and blanks 0x12345..0x12FFF. From blanks 0x12000..0x12344 and keeps the
    // rest, and with offset 0 it does nothing.
    const uint32_t sector = address & ~(kBtSectorSize - 1);
    const uint32_t offset = address - sector;
    if (keep == SectorSide::Before)
        return blank_within_sector(mode, sector, offset, kBtSectorSize, retries);
    return blank_within_sector(mode, sector, 0, offset, retries);
}

}  // namespace qx

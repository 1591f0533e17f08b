// Read-modify-write of a few bytes inside one sector, the MAC address and device
// name written with it, and the pre-read of the sectors holding unaligned file ends.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "chips/flash_engine_internal.h"
#include "platform/clock.h"

namespace qx {

namespace {

using namespace engine;

// Cap on attempts for patch reads and patch writes.
constexpr int kMaxPatchAttempts = 20;
constexpr uint32_t kPatchReadGapMs = 5;
constexpr uint32_t kNameRetryGapMs = 5;
constexpr int kTailReadRounds = 3;

// At most min(m_retry_count, 20) verified reads, with a 5 ms pause after each failure. Unlike
// read_tail, it ignores the stop flag.
bool read_sector(Download& d, CBootIntf& boot, uint32_t address, uint8_t* out) {
    const int attempts = std::min(d.m_retry_count, kMaxPatchAttempts);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (ReadSectorVerified(boot, address, out) == kBootOk) return true;
        platform::sleep_ms(kPatchReadGapMs);
    }
    return false;
}

// Each byte is formatted into an 8-byte buffer; snprintf truncates any longer output.
std::string hex_bytes(const uint8_t* bytes, int count, const char* format) {
    std::string text;
    char one[8];
    for (int k = 0; k < count; ++k) {
        std::snprintf(one, sizeof one, format, bytes[k]);
        text += one;
    }
    return text;
}

// Working rate dropped to 115200 for the patch commands.
bool slow_link(Download& d) {
    // m_baudrate changes before EffectiveBaud is asked for. Every failed attempt except the last
    // is followed by another acquisition.
    d.m_baudrate = kLinkBaud;
    CBootIntf boot(&d.m_uart);
    for (int attempt = 0; attempt < d.m_retry_count; ++attempt) {
        if (boot.SetBaudRate(d.EffectiveBaud(kCrystalClock), d.m_fast_link) == kBootOk) return true;
        if (attempt == d.m_retry_count - 1) break;
        reacquire(d);
    }
    d.log(kLogInfo, "SetBR5410N fail!");
    return false;
}

// Up to `attempts` patches; between them the link is rebuilt at 115200.
bool patch_with_retries(Download& d, uint32_t address, const uint8_t* bytes, int count,
                        int attempts, uint32_t gap_ms, const char* pass, const char* fail) {
    // Preset so that attempts <= 0 logs the write-failed code.
    int result = kPatchBytesWriteFailed;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        result = PatchFlashBytes(&d, address, bytes, count);
        // Any positive result counts as a pass.
        if (result > 0) {
            d.log(kLogInfo, "%s", pass);
            return true;
        }
        if (attempt == attempts - 1) break;
        // Before each reacquisition the rate is reset to 115200; no SetBaudRate is sent here.
        d.m_baudrate = kLinkBaud;
        if (!reacquire(d)) {
            d.log(kLogInfo, "QX_SWDL_ConnectRetry fail!");
            return false;
        }
        if (gap_ms != 0) platform::sleep_ms(gap_ms);
    }
    // `fail` is a format string that takes the last result.
    d.log(kLogInfo, fail, result);
    return false;
}

bool write_mac(Download& d, const DownloadSettings& settings) {
    d.log(kLogInfo, "Begin Write DeviceID ===> MAC");
    std::array<uint8_t, 6> value = settings.mac;
    // The stored bytes are reversed unless big_endian is set; mac_len then takes its bytes from
    // the start of the reversed value.
    if (!settings.big_endian) std::reverse(value.begin(), value.end());
    d.log(kLogInfo, "MAC StartAddr : 0x%08x", settings.mac_addr);
    d.log(kLogInfo, "MAC Info : %s", hex_bytes(value.data(), 6, "%02x ").c_str());
    // The value has six bytes: a longer count would write what follows it in memory.
    if (settings.mac_len == 0 || settings.mac_len > value.size()) {
        d.log(kLogInfo, "Write DeviceID -> fail ,errCode : %d", kPatchBytesWriteFailed);
        return false;
    }
    return patch_with_retries(d, settings.mac_addr, value.data(),
                              static_cast<int>(settings.mac_len),
                              std::min(d.m_retry_count, kMaxPatchAttempts), 0,
                              "Write DeviceID -> pass", "Write DeviceID -> fail ,errCode : %d");
}

bool write_device_name(Download& d, const DownloadSettings& settings) {
    d.log(kLogInfo, "Begin Write DeviceName");
    d.log(kLogInfo, "DeviceName StartAddr : 0x%08x", settings.dev_name_addr);
    // The name runs to the first NUL, or through the whole array when it holds none.
    const std::string name(settings.dev_name.data(),
                           strnlen(settings.dev_name.data(), settings.dev_name.size()));
    d.log(kLogInfo, "DeviceName Info : %s", name.c_str());
    // Like the MAC, the count must lie in 1..array size, so the patch never reads past the name
    // buffer.
    if (settings.dev_name_len == 0 || settings.dev_name_len > settings.dev_name.size()) {
        d.log(kLogInfo, "Write DeviceName -> fail ,errCode : %d", kPatchBytesWriteFailed);
        return false;
    }
    // The name always gets 20 attempts with 5 ms gaps, whatever m_retry_count is.
    return patch_with_retries(
        d, settings.dev_name_addr, reinterpret_cast<const uint8_t*>(settings.dev_name.data()),
        static_cast<int>(settings.dev_name_len), kMaxPatchAttempts, kNameRetryGapMs,
        "Write DeviceName -> pass", "Write DeviceName -> fail ,errCode : %d");
}

// m_retry_count + 1 verified reads; a stop request ends the attempts with false.
bool read_tail(Download& d, CBootIntf& boot, uint32_t address, uint8_t* out) {
    for (int attempt = 0; attempt <= d.m_retry_count; ++attempt) {
        if (stop_requested(d)) return false;
        if (ReadSectorVerified(boot, address, out) == kBootOk) return true;
    }
    return false;
}

}  // namespace

namespace engine {

bool write_device_ids(Download& d, DownloadSettings& settings) {
    // The link is slowed only when something is to be written, and once for both values.
    if (!settings.mac_set && !settings.dev_name_set) return true;
    if (!slow_link(d)) return false;
    if (settings.mac_set && !write_mac(d, settings)) return false;
    if (settings.dev_name_set && !write_device_name(d, settings)) return false;
    return true;
}

}  // namespace engine

// Read, erase, write, read back. Each failed step returns its own code, and only the patched bytes
// are compared.
int PatchFlashBytes(Download* d, uint32_t address, const uint8_t* bytes, int count) {
    if (d == nullptr) return kPatchBytesNoController;
    // Example: address 0x3F012 gives base 0x3F000 and offset 0x12, so count may be at most 0xFEE.
    const uint32_t base = address / kSector * kSector;
    const uint32_t offset = address - base;
    // The patch stays inside one sector: the bytes past it would land outside the image.
    if (bytes == nullptr || count <= 0 || offset + static_cast<uint32_t>(count) > kSector)
        return kPatchBytesWriteFailed;
    CBootIntf boot(&d->m_uart);
    std::array<uint8_t, kSector> image{};
    if (!read_sector(*d, boot, base, image.data())) return kPatchBytesReadFailed;
    // The erase gets one attempt.
    if (boot.FlashErase(kErase4K, base) != kBootOk) return kPatchBytesEraseFailed;
    std::memcpy(image.data() + offset, bytes, static_cast<std::size_t>(count));
    if (boot.FlashWrite4K(base, image.data()) != kBootOk) return kPatchBytesWriteFailed;
    std::array<uint8_t, kSector> back{};
    if (!read_sector(*d, boot, base, back.data())) return kPatchBytesReadBackFailed;
    if (std::memcmp(back.data() + offset, bytes, static_cast<std::size_t>(count)) == 0)
        return kPatchBytesOk;
    // On a mismatch both the read-back and the intended bytes are logged in hex.
    d->log(kLogInfo, "hexData_read :%s", hex_bytes(back.data() + offset, count, "%02hhX ").c_str());
    d->log(kLogInfo, "hexData_write :%s", hex_bytes(bytes, count, "%02hhX ").c_str());
    return kPatchBytesDiffers;
}

bool PreReadTailSectors(Download& d) {
    // The list is a copy of m_file_list, not of the settings' file list.
    const std::vector<FileEntry> list = d.m_file_list;
    CBootIntf boot(&d.m_uart);
    // -1 marks a slot with no sector held; ensure_tail_content then reads the sector itself.
    d.m_engine.tail_preread.fill(-1);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const FileEntry& entry = list[i];
        const uint64_t end = uint64_t{entry.file_startAddr} + entry.file_length;
        // Skipped: slots past kImageSlots, entries with keep 0, addresses outside flash, and
        // ranges whose end is sector-aligned. The end is computed in 64 bits.
        if (i >= static_cast<std::size_t>(kImageSlots) || entry.keep == 0 ||
            !in_flash(entry.file_startAddr) || end % kSector == 0)
            continue;
        // Example: start 0x10000 and length 0x2345 give end 0x12345, so the sector at 0x12000 is
        // read.
        const uint32_t address = static_cast<uint32_t>(end / kSector * kSector);
        // Three rounds, each of up to m_retry_count + 1 reads. After each failed round the bus is
        // reacquired, and a failed reacquisition aborts the whole pre-read. If all rounds fail,
        // the slot stays at -1 and the walk goes on.
        for (int round = 0; round < kTailReadRounds; ++round) {
            std::array<uint8_t, kSector> sector{};
            if (read_tail(d, boot, address, sector.data())) {
                d.log(kLogInfo,
                      "[ %d ] Read the last not aligned 4K data, align startAddr : 0x%08x",
                      static_cast<int>(i), address);
                d.log(kLogInfo, "Read  successfully");
                // Kept in the slot's work buffer, where the erase pass's tail and the write pass's
                // tail merge read it.
                std::memcpy(d.work_buffer(static_cast<int>(i)).data(), sector.data(), kSector);
                d.m_engine.tail_preread[i] = address;
                break;
            }
            d.log(kLogInfo, "Read last not aligned 4K Sector failed");
            if (!reacquire(d)) {
                d.log(kLogInfo, "QX_SWDL_ConnectRetry failed");
                return false;
            }
        }
    }
    return true;
}

}  // namespace qx

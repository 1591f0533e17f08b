// Detection of a bad TH25Q_16HB: a vendor check sequence, then the 12 KiB test
// pattern written over the start of the first selected file and verified by CRC.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "boot/boot_intf.h"
#include "boot/crc32.h"
#include "chips/th25q_flash.h"
#include "controller/download.h"
#include "platform/clock.h"

namespace qx {

namespace {

// Checks a TH25Q_16HB part by writing a known pattern and verifying it. DetectBadTh25q first
// enters the vendor test mode and sends the check sequence twice, logging the answers. It then
// leaves the mode and, after a short settle, calls RefreshTestPattern. That routine picks the
// first selected file, removes protection and erases up to 12 KiB from the file's start. It then
// writes the built-in pattern sector by sector, each checked by CRC, with reconnection and
// re-erase on failure, and protects the flash again. Only the pattern outcome decides between
// kPatchOk and kPatchFailed.
constexpr int kDetectFrameBytes = 21;
constexpr int kDetectPasses = 2;
constexpr uint32_t kTestModeSettleMs = 5;
constexpr uint32_t kSector = 4096;
// Passed to EraseRange as the number of erase failures each of its phases may have.
constexpr int kPatternEraseFailures = 3;
constexpr int kPatternCrcSeconds = 10;
constexpr uint8_t kEraseSector = 0x20;
// SetFlashProtect's flag: 1 protects, anything else unprotects.
constexpr int kProtectAll = 1;
constexpr int kProtectNone = 0;
// EffectiveBaud's crystal-clock mode: the plain working-rate switch.
constexpr int kCrystalClockMode = 0;

// One 1 KiB block of the pattern: byte i is `first` when ((i + phase) / run) is even,
// else `second`. A phase of half a run gives the blocks that begin and end with a
// half run.
struct PatternBlock {
    uint8_t first;
    uint8_t second;
    uint16_t run;
    uint16_t phase;
};
constexpr uint32_t kPatternBlockSize = 1024;
constexpr std::array<PatternBlock, kTestPatternSize / kPatternBlockSize> kPatternBlocks = {{
    {.first = 0xFF, .second = 0xFF, .run = 32, .phase = 0},
    {.first = 0xFF, .second = 0xFF, .run = 32, .phase = 0},
    {.first = 0xAA, .second = 0x55, .run = 32, .phase = 16},
    {.first = 0x55, .second = 0xAA, .run = 32, .phase = 16},
    {.first = 0x55, .second = 0xAA, .run = 32, .phase = 0},
    {.first = 0xAA, .second = 0x55, .run = 32, .phase = 0},
    {.first = 0xAA, .second = 0xAA, .run = 32, .phase = 0},
    {.first = 0x55, .second = 0x55, .run = 32, .phase = 0},
    {.first = 0x3C, .second = 0xC3, .run = 32, .phase = 0},
    {.first = 0x3C, .second = 0xC3, .run = 16, .phase = 0},
    {.first = 0x00, .second = 0xFF, .run = 32, .phase = 0},
    {.first = 0xFF, .second = 0x00, .run = 32, .phase = 0},
}};

// Traces the formula per block. For a block with run 32 and phase 16: i = 0 gives (0 + 16) / 32 =
// 0, so first; i = 16 gives 32 / 32 = 1, so second; i = 48 gives 2, so first again.
std::array<uint8_t, kTestPatternSize> build_pattern() {
    std::array<uint8_t, kTestPatternSize> pattern{};
    for (std::size_t b = 0; b < kPatternBlocks.size(); ++b) {
        const PatternBlock& block = kPatternBlocks[b];
        for (uint32_t i = 0; i < kPatternBlockSize; ++i)
            pattern[b * kPatternBlockSize + i] =
                ((i + block.phase) / block.run) % 2 == 0 ? block.first : block.second;
    }
    return pattern;
}

std::string hex_bytes(const uint8_t* bytes, int n) {
    std::string text;
    // Four bytes hold two hex digits, a space and the terminator.
    char piece[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(piece, sizeof piece, "%02x ", bytes[i]);
        text += piece;
    }
    return text;
}

void vendor_check_sequence(Download& d, CBootIntf& boot) {
    std::array<uint8_t, kDetectFrameBytes> answer{};
    // Each pass sends four frames. The answer buffer is zeroed before each reply, so bytes the
    // chip did not send show as 00 rather than as leftovers from the previous reply.
    for (int pass = 0; pass < kDetectPasses; ++pass) {
        Th25qSend(boot, {0xFA, 0x03, 0x02, 0x00, 0xC7, 0xFD}, kDetectFrameBytes);
        answer.fill(0);
        Th25qSend(boot, {0xFA, 0x04, 0x02, 0x00, 0x38, 0x02}, kDetectFrameBytes, answer.data());
        d.log(kLogInfo, "STEP5 RX : %s", hex_bytes(answer.data(), kDetectFrameBytes).c_str());
        Th25qSend(boot, {0xFA, 0x03, 0x02, 0x00, 0xF3, 0xFD}, kDetectFrameBytes);
        answer.fill(0);
        Th25qSend(boot, {0xFA, 0x04, 0x02, 0x00, 0x0C, 0x02}, kDetectFrameBytes, answer.data());
        d.log(kLogInfo, "STEP7 RX : %s", hex_bytes(answer.data(), kDetectFrameBytes).c_str());
    }
}

// Writes one sector of the pattern and checks its CRC: true when it matches.
bool write_and_check(CBootIntf& boot, uint32_t address, const uint8_t* data, uint32_t crc) {
    // Any failure (write, CRC query or mismatch) gives false; the caller does not learn which one.
    if (boot.FlashWrite4K(address, data) != kBootOk) return false;
    uint32_t chip_crc = 0;
    return boot.CheckCRC(address, address + kSector - 1, chip_crc, kPatternCrcSeconds) == kBootOk &&
           chip_crc == crc;
}

// Up to m_retry_count attempts (at least one): kPatternOk or kPatternWriteFailed.
int write_pattern_sector(Download& d, uint32_t address, const uint8_t* data) {
    const uint32_t crc = crc32_jam(data, kSector);
    // A retry count of zero or below still gives one attempt.
    const int attempts = std::max(1, d.m_retry_count);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const bool last = attempt == attempts;
        d.log(kLogInfo, "writing flash 0x%x ....", address);
        // A fresh CBootIntf is made for each attempt; after a reconnection, the same object is
        // used for the baud switch, the erase and the rewrite.
        CBootIntf boot(&d.m_uart);
        if (write_and_check(boot, address, data, crc)) return kPatternOk;
        // Start over on a fresh link at 460800 and rewrite the erased sector.
        d.m_baudrate = kTh25qLinkBaud;
        const bool relinked =
            d.ReconnectAndGetBus(d.m_getbus_timeout, d.m_settings, true) == 1 &&
            boot.SetBaudRate(d.EffectiveBaud(kCrystalClockMode), d.m_fast_link) == kBootOk;
        if (!relinked) {
            // On an attempt that is not the last, a failed relink goes straight to the next
            // attempt, which starts again with a plain write without erasing.
            if (!last) continue;
            d.log(kLogWarning, "TOVAR_SWDL_SetBR5410N fail");
            return kPatternWriteFailed;
        }
        // On the new link the sector is erased before it is written, since the first write may
        // have left bits programmed.
        if (boot.FlashErase(kEraseSector, address) == kBootOk &&
            write_and_check(boot, address, data, crc))
            return kPatternOk;
        if (last) {
            d.log(kLogWarning, "write 0x%x failed\n", address);
            return kPatternWriteFailed;
        }
    }
    return kPatternWriteFailed;
}

}  // namespace

const std::array<uint8_t, kTestPatternSize>& Th25qTestPattern() {
    // The pattern is built once, on the first call, and the same array is returned after that.
    static const std::array<uint8_t, kTestPatternSize> pattern = build_pattern();
    return pattern;
}

int RefreshTestPattern(Download& d) {
    // Only the first entry with selected set is used; any other selected files are ignored.
    const auto entry = std::find_if(d.m_file_list.begin(), d.m_file_list.end(),
                                    [](const FileEntry& e) { return e.selected != 0; });
    if (entry == d.m_file_list.end()) {
        // Nothing names the place to write, so nothing has been verified.
        d.log(kLogWarning, "RefreshTestPattern: no selected file");
        return kPatternWriteFailed;
    }
    const uint32_t start = entry->file_startAddr;
    const uint32_t length = entry->file_length;
    // A short file is only logged: the erase and the writes below shrink to its length.
    if (length < kTestPatternSize)
        d.log(kLogInfo, "the file too small : %s", entry->file_path.c_str());

    if (d.SetFlashProtect(d.m_flash_mid, kProtectNone) != 1) {
        d.log(kLogWarning, "Unprotect fail");
        return kPatternProtectOrEraseFailed;
    }
    d.log(kLogInfo, "Unprotect pass");
    // The erase ends at start plus at most 12 KiB. For example, a start of 0x10000 and a length of
    // 0x1800 erase up to 0x11800.
    if (EraseRange(d, start, start + std::min(length, kTestPatternSize), kPatternEraseFailures,
                   false) != kEraseRangeOk) {
        d.log(kLogWarning, "EraseFlashBySize fail");
        return kPatternProtectOrEraseFailed;
    }
    // Whole sectors only: a length of 0x1800 gives one sector, and the remaining 0x800 erased
    // bytes are not written.
    const uint32_t sectors = std::min(length, kTestPatternSize) / kSector;
    for (uint32_t k = 0; k < sectors; ++k) {
        const int result =
            write_pattern_sector(d, start + k * kSector, Th25qTestPattern().data() + k * kSector);
        // The first sector that fails returns its result at once: later sectors are not written,
        // and the protect step below is not reached.
        if (result != kPatternOk) return result;
    }
    d.log(kLogInfo, "Verify Flash Pass");
    d.log(kLogInfo, "Protecting Flash");
    // Protection is set again only after every pattern sector has verified.
    if (d.SetFlashProtect(d.m_flash_mid, kProtectAll) != 1) {
        d.log(kLogWarning, "Enprotect fail");
        return kPatternProtectOrEraseFailed;
    }
    d.log(kLogInfo, "Protected Flash");
    return kPatternOk;
}

int DetectBadTh25q(Download& d) {
    d.log(kLogInfo, "Detecting Bad TH25Q_16HB");
    CBootIntf boot(&d.m_uart);
    // The answers are not looked at: the pattern check below decides.
    EnterVendorTestMode(boot, kDetectFrameBytes);
    vendor_check_sequence(d, boot);
    ExitVendorTestMode(boot);
    // A short pause after leaving the test mode, before the unprotect and the erase.
    platform::sleep_ms(kTestModeSettleMs);
    // Both kPatternWriteFailed and kPatternProtectOrEraseFailed become kPatchFailed here.
    if (RefreshTestPattern(d) == kPatternOk) {
        d.log(kLogInfo, "Patch for TH25Q_16HB    Pass\n");
        return kPatchOk;
    }
    d.log(kLogWarning, "Detecte Bad TH25Q_16HB Fail");
    return kPatchFailed;
}

}  // namespace qx

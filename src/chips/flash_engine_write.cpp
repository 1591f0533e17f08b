// The write pass: every non-blank sector is written with FlashWrite4K and checked
// with the chip's CRC; failing sectors are erased and rewritten, with a bounded
// number of reconnections over the life of the process.
#include <algorithm>
#include <array>
#include <cstring>

#include "boot/crc32.h"
#include "chips/flash_engine_internal.h"
#include "platform/clock.h"
#include "security/qx5630_security.h"

namespace qx {

namespace {

using namespace engine;

// Up to five FlashWrite4K attempts for the first write of a full sector.
constexpr int kWriteAttempts = 5;
// CRC queries tried until one answers; only the answer is compared.
constexpr int kVerifyAttempts = 5;
// Failing repairs of one sector allowed before a fast relink.
constexpr int kMaxFailedRepairs = 5;
// connect_retry_ready successes after which a sector whose erase or write keeps failing
// is given up instead of being started over without end.
constexpr int kMaxSectorRestarts = 5;
// With kSlowLinkPercent: a file still below 15 % more than 2 s after its start triggers a fast
// relink.
constexpr uint64_t kSlowLinkMs = 2000;
constexpr int kSlowLinkPercent = 15;
// Pause after Reboot and closing the port, before the relink.
constexpr uint32_t kRebootSettleMs = 3000;
constexpr uint8_t kEventCode = 0xFE;
constexpr uint8_t kSafeModeDone = 0x44;
// With kEventCode and kSafeModeDone: wait_safe_mode_end needs four event bytes, the first equal to
// the event code and the fourth to kSafeModeDone.
constexpr int kEventBytes = 4;

// Verified ends the sector. Repair asks for an erase and rewrite. Restart begins again with
// first_write. Fail abandons the file.
enum class Step { Verified, Repair, Restart, Fail };

// One file of the write pass.
struct FileWriter {
    Download& d;
    DownloadSettings& settings;
    const FileEntry& entry;
    int index;
    bool skip_verify;
    CBootIntf boot;
    const uint8_t* source;  // file bytes written at `base`
    uint32_t base;          // first whole sector of the range
    uint32_t length;        // bytes from `base` to the end of the range
    // From crc_timeout_s(file length): 10 s below 2 MiB, and 25 s for 0x500000.
    int crc_timeout;
    // Reset by write_sectors, and again after a fast relink that restarted the clock.
    uint64_t started_ms = 0;

    // The 4096-byte image of the sector at offset e and the count of file bytes in it.
    uint32_t sector_image(uint32_t e, std::array<uint8_t, kSector>& image) const {
        // e < length always holds. Example: length 0x2345 and e 0x2000 give count 0x345; the rest
        // is 0xFF or the merged tail.
        const uint32_t count = std::min(kSector, length - e);
        image.fill(0xFF);
        std::memcpy(image.data(), source + e, count);
        // The erase pass wrote the tail sector with the bytes after the range; writing it
        // again must keep them, or a repair would erase them.
        if (count < kSector && tail_merged())
            std::memcpy(image.data() + count, d.work_buffer(index).data() + count, kSector - count);
        return count;
    }

    // True where the erase pass ran a ranged erase and merged the tail, so the slot's work buffer
    // holds the sector read before the erase.
    bool tail_merged() const {
        return entry.keep != 0 && !settings.chip_erase && !safe_mode(d) &&
               in_flash(entry.file_startAddr);
    }

    // The chip's CRC of [address, end]; in safe mode a blank sector counts as verified.
    bool check(uint32_t address, uint32_t end, bool blank, uint32_t host, uint32_t& crc) {
        // In safe mode a blank sector is not queried: the host CRC is reported as the chip's, so
        // the comparison passes. Other sectors use CheckCRCRef with reference 0.
        if (safe_mode(d)) {
            if (blank) {
                crc = host;
                return true;
            }
            return boot.CheckCRCRef(address, end, 0, crc, crc_timeout) == kBootOk;
        }
        return boot.CheckCRC(address, end, crc, crc_timeout) == kBootOk;
    }

    // Sub-step 4/5: the first write and check of a sector.
    Step first_write(uint32_t e, bool& fail_logged) {
        std::array<uint8_t, kSector> image;
        const uint32_t count = sector_image(e, image);
        const uint32_t address = base + e;
        // Blankness is judged on the whole image, merged tail bytes included.
        const bool blank =
            std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xFF; });
        if (count == kSector) {
            const uint32_t crc = crc32_jam(image.data(), kSector);
            bool written = false;
            for (int attempt = 0; attempt < kWriteAttempts && !written; ++attempt)
                written = boot.FlashWrite4K(address, image.data()) == kBootOk;
            // No write answered: go straight to the erase-and-rewrite path.
            if (!written) return Step::Repair;
            if (skip_verify) return Step::Verified;
            uint32_t chip = 0;
            bool answered = false;
            for (int attempt = 0; attempt < kVerifyAttempts && !answered; ++attempt)
                answered = check(address, address + kSector - 1, blank, crc, chip);
            if (answered && chip == crc) return Step::Verified;
            // Full-sector mismatches are logged at kLogFileOnly, partial ones at kLogInfo.
            log_mismatch(e, kLogFileOnly, fail_logged);
            return Step::Repair;
        }
        // The last, partial sector.
        uint32_t crc = 0;
        uint32_t verify_end = address + kSector - 1;
        // With keep 0, only the file bytes are written and verified. Otherwise the whole 4 KB
        // image is written and the whole sector verified. The write results are not checked; the
        // CRC decides.
        if (entry.keep == 0) {
            crc = crc32_jam(image.data(), count);
            boot.FlashWrite(address, image.data(), static_cast<int>(count));
            verify_end = address + count - 1;
        } else {
            crc = crc32_jam(image.data(), kSector);
            boot.FlashWrite4K(address, image.data());
        }
        if (skip_verify) return Step::Verified;
        uint32_t chip = 0;
        bool answered;
        if (safe_mode(d)) {
            // Safe mode checks up to the entry's last byte, passing the host CRC as the reference.
            answered = boot.CheckCRCRef(address, entry.file_startAddr + entry.file_length - 1, crc,
                                        chip, crc_timeout) == kBootOk;
        } else {
            answered = boot.CheckCRC(address, verify_end, chip, crc_timeout) == kBootOk;
        }
        if (answered && chip == crc) return Step::Verified;
        log_mismatch(e, kLogInfo, fail_logged);
        return Step::Repair;
    }

    void log_mismatch(uint32_t e, int level, bool& logged) {
        // At most one mismatch line per sector, shared through fail_logged by first_write and
        // repair.
        if (logged) return;
        logged = true;
        d.log(level, "CheckCRC ->fail ,Address = 0x%08x", entry.file_startAddr + e);
    }

    // A command repeated while it fails; after m_retry_count extra failures the link is
    // rebuilt and the sector starts over.
    template <typename Command>
    Step persist(Command command, const char* failure) {
        // With m_retry_count 3, a fourth failure calls connect_retry_ready: 1 gives Restart,
        // anything else gives Fail. No stop check.
        int failures = 0;
        while (command() != kBootOk) {
            if (++failures <= d.m_retry_count) continue;
            if (d.connect_retry_ready() != 1) {
                d.log(kLogInfo, "%s", failure);
                return Step::Fail;
            }
            return Step::Restart;
        }
        return Step::Verified;
    }

    // Sub-step 6: erase, rewrite and check once.
    Step repair(uint32_t e, bool& fail_logged) {
        // A repair always erases, writes and checks the full 4 KB image, even for a partial sector
        // with keep 0.
        std::array<uint8_t, kSector> image;
        sector_image(e, image);
        const uint32_t address = base + e;
        Step step =
            persist([&] { return boot.FlashErase(kErase4K, address); }, "EraseBlock failed");
        if (step != Step::Verified) return step;
        step =
            persist([&] { return boot.FlashWrite4K(address, image.data()); }, "WriteSector failed");
        if (step != Step::Verified) return step;
        if (skip_verify) return Step::Verified;
        const uint32_t crc = crc32_jam(image.data(), kSector);
        uint32_t chip = 0;
        const bool blank =
            std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xFF; });
        const bool answered = check(address, address + kSector - 1, blank, crc, chip);
        if (answered && chip == crc) return Step::Verified;
        log_mismatch(e, kLogInfo, fail_logged);
        return Step::Repair;
    }

    bool write_sector(uint32_t e) {
        // The sixth failing repair in a row triggers a fast relink and a restart. More than
        // kMaxSectorRestarts restarts, from either a relink or persist, give up.
        int failed_repairs = 0;
        int restarts = 0;
        bool fail_logged = false;
        for (;;) {
            Step step = first_write(e, fail_logged);
            while (step == Step::Repair) {
                step = repair(e, fail_logged);
                if (step != Step::Repair) break;
                if (++failed_repairs <= kMaxFailedRepairs) continue;
                // reconnect_count is not reset here, so kMaxSectorReconnects bounds these relinks
                // across all sectors and files.
                if (safe_mode(d) || reconnect_count >= kMaxSectorReconnects) {
                    d.log(kLogInfo, "retry failed,RetryCounts = %d ,File address = 0x%08x",
                          failed_repairs, e);
                    return false;
                }
                ++reconnect_count;
                bool restarted = false;
                // Whether the clock restarted does not matter here; the sector starts over either
                // way.
                if (relink_fast(d, entry, restarted) != RelinkResult::Ok) return false;
                step = Step::Restart;
            }
            if (step == Step::Verified) return true;
            if (step == Step::Fail) return false;
            if (++restarts > kMaxSectorRestarts) {
                d.log(kLogInfo, "retry failed,RetryCounts = %d ,File address = 0x%08x",
                      failed_repairs, e);
                return false;
            }
        }
    }

    // Sub-step 2: the slow-link check of a file's first percent, then the display.
    bool show_progress(uint32_t e, int& shown) {
        // The percentage of the bytes after the head. `shown` keeps the check and the display to
        // once per percent.
        const int percent = static_cast<int>(100ull * e / length);
        if (percent == shown) return true;
        shown = percent;
        // Only QX5630 or QX5760 at high speed. While below 15 % and past 2 s, every new percent
        // relinks again until a clock restart resets started_ms.
        if (platform::now_ms() - started_ms > kSlowLinkMs && percent < kSlowLinkPercent &&
            (d.m_chip_kind == kChipQx5630 || d.m_chip_kind == kChipQx5760) && d.m_high_speed == 1) {
            bool restarted = false;
            if (relink_fast(d, entry, restarted) != RelinkResult::Ok) return false;
            if (restarted) {
                started_ms = platform::now_ms();
                d.log(kLogInfo, "================");
            }
        }
        d.progress("Writing Flash", percent);
        return true;
    }

    bool sector_is_blank(uint32_t e) const {
        // In safe mode, or with secure images, no sector is skipped.
        if (safe_mode(d) || d.m_secure_images != 0) return false;
        const uint32_t count = std::min(kSector, length - e);
        // Only file bytes count, so a file-blank partial tail is skipped and the erase pass's
        // merged sector stays as written.
        return std::all_of(source + e, source + e + count, [](uint8_t b) { return b == 0xFF; });
    }

    bool write_sectors() {
        started_ms = platform::now_ms();
        int shown = -1;
        // A stop request ends the loop with true; write_entry checks the flag afterwards.
        for (uint32_t e = 0; e < length && !stop_requested(d); e += kSector) {
            d.m_engine.current_address = e;
            if (!show_progress(e, shown)) return false;
            if (sector_is_blank(e)) continue;
            if (!write_sector(e)) return false;
        }
        return true;
    }
};

// Up to m_retry_count JumpTo attempts. A failure is only logged; the caller goes on.
void jump_to(Download& d, uint32_t address) {
    CBootIntf boot(&d.m_uart);
    for (int attempt = 0; attempt < d.m_retry_count; ++attempt) {
        if (boot.JumpTo(address) == kBootOk) {
            d.log(kLogInfo, "jump to : 0x%08x ->pass", address);
            return;
        }
        d.log(kLogInfo, "jump to 0x%08x failed", address);
    }
}

bool wait_safe_mode_end(Download& d) {
    CBootIntf boot(&d.m_uart);
    std::array<uint8_t, kEventBytes> event{};
    const int got = boot.WaitEvent(kEventCode, event.data(), kEventBytes, 1);
    // Fewer than four bytes, or other byte values, count as failure.
    if (got >= kEventBytes && event[0] == kEventCode && event[3] == kSafeModeDone) return true;
    d.log(kLogInfo, "check crc and reboot failed!");
    return false;
}

bool reboot_and_relink(Download& d, bool send_reboot) {
    // Without send_reboot no Reboot is sent and the port stays open; only the flag and the relink
    // happen.
    if (send_reboot) {
        CBootIntf(&d.m_uart).Reboot();
        d.m_uart.ClosePort();
        platform::sleep_ms(kRebootSettleMs);
    }
    mark_rebooted(d);
    return relink_simple(d);
}

bool is_provision_pack(const FileEntry& entry) {
    // Matches the name anywhere in the path.
    return entry.file_path.find("provision_pack.bin") != std::string::npos;
}

// The head bytes of an unaligned entry that the erase pass did not merge (a whole-chip
// erase leaves the head sector blank): written here so that no file byte is lost.
bool write_unmerged_head(Download& d, const FileEntry& entry, const uint8_t* file, uint32_t head) {
    // An aligned start has no head.
    if (head == 0) return true;
    const int result = PatchFlashBytes(&d, entry.file_startAddr, file, static_cast<int>(head));
    if (result == kPatchBytesOk) return true;
    d.log(kLogInfo, "WriteFlash ->fail");
    return false;
}

bool write_entry(Download& d, DownloadSettings& settings, const FileEntry& entry, int i,
                 bool skip_verify) {
    const uint32_t start = entry.file_startAddr;
    const bool flash = in_flash(start);
    const bool sram = in_sram(start);
    if (flash)
        d.log(kLogInfo, "[ %d ] Begin write to flash...", i);
    else if (sram)
        d.log(kLogInfo, "[ %d ] Begin write to SRAM...", i);

    // The head sector of an unaligned start was merged by the erase pass: writing starts at
    // the next sector and never runs past the end of the file.
    const uint32_t head =
        start % kSector == 0 ? 0 : std::min(kSector - start % kSector, entry.file_length);
    // Example: start 0x12345 and length 0x3000 give head 0xCBB, base 0x13000 and writer length
    // 0x2345, with source starting at file + 0xCBB.
    const uint8_t* file = d.image_buffer(i).data();
    FileWriter writer{d,
                      settings,
                      entry,
                      i,
                      skip_verify,
                      CBootIntf(&d.m_uart),
                      file + head,
                      start + (head == 0 ? 0 : kSector - start % kSector),
                      entry.file_length - head,
                      crc_timeout_s(entry.file_length)};
    // The head bytes are patched only under chip_erase, where the ranged head merge did not run.
    // offset + head never passes kSector, so PatchFlashBytes accepts them.
    if (head != 0 && flash && entry.keep != 0 && settings.chip_erase && !safe_mode(d) &&
        !write_unmerged_head(d, entry, file, head))
        return false;

    const bool secure = entry.keep == 0 && d.m_secure_images != 0;
    if (secure) {
        if (!enterSecureBootMode(d, entry)) return false;
        if (d.m_high_freq == kCbusHighFreq && !cbus_step(d)) return false;
    }
    if (!writer.write_sectors()) return false;
    // Stopped mid-file: write_sectors returned true, but the entry fails.
    if (stop_requested(d)) {
        if (flash) d.log(kLogInfo, "WriteFlash ->fail");
        if (sram) d.log(kLogInfo, "WriteSRAM ->fail");
        return false;
    }
    if (flash) d.log(kLogInfo, "WriteFlash ->pass");
    if (sram) {
        d.log(kLogInfo, "WriteSRAM ->pass");
        // An SRAM image is jumped to once it is written.
        jump_to(d, start);
    }
    // In safe mode the file passes only after the chip's completion event.
    if (safe_mode(d) && !wait_safe_mode_end(d)) return false;
    if (secure && !exitSecureBootMode(d, entry)) return false;
    return true;
}

}  // namespace

bool WriteFiles(Download& d, DownloadSettings& settings, bool skip_verify) {
    const std::vector<FileEntry>& list = settings.file_list;
    bool blx_reboot_done = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const FileEntry& entry = list[i];
        if (!entry.selected || !settings.has_file_list) continue;
        // Slots past kImageSlots abort the pass, where PreReadTailSectors only skips them.
        if (i >= static_cast<std::size_t>(kImageSlots)) return false;
        if (!rdm_allows_image(d, entry.file_startAddr, entry.file_length)) {
            d.log(kLogInfo, ">>> SKIP <<< current bin file : %s in flash protect region",
                  entry.file_path.c_str());
            continue;
        }
        if (!write_entry(d, settings, entry, static_cast<int>(i), skip_verify)) return false;
        const bool last = i + 1 == list.size();
        // Same condition as the erase pass's reboots_after. The Reboot command is sent only after
        // a provision pack; a stage change only relinks.
        if (!last && (is_provision_pack(entry) || (entry.stage == 0 && list[i + 1].stage == 1))) {
            if (!reboot_and_relink(d, is_provision_pack(entry))) return false;
        }
        // At most one reboot per call for BLX images, after the first written entry, and only
        // outside QXAESRDM mode.
        if (!blx_reboot_done && d.m_blx_image == 1 && d.m_engine.qxaesrdm_mode == 0) {
            blx_reboot_done = true;
            if (!reboot_and_relink(d, true)) return false;
        }
    }
    // The device IDs are written after the loop, even when entries were skipped.
    return write_device_ids(d, settings);
}

}  // namespace qx

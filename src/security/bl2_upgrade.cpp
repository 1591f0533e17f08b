// The BL2 upgrade of a read-protected chip: the loader takes the new manifest and BL2
// into the half it does not boot from, inside secure-boot mode.
#include <array>

#include "boot/boot_intf.h"
#include "chips/flash_engine.h"
#include "controller/download.h"
#include "controller/file_entry.h"
#include "platform/clock.h"
#include "security/secure_boot.h"
#include "security/secure_boot_commands.h"

namespace qx {

namespace {

// Where the 4-byte little-endian BL2 version sits, both in the image and in the chip's flash read
// by read_current_version.
constexpr std::size_t kVersionOffset = 0x3004;
// Offsets of the image words that hold half A's start and end.
constexpr std::size_t kBl2StartOffset = 76;
constexpr std::size_t kBl2EndOffset = 80;
// Each 34 stored bytes carry 32 of BL2; half A also keeps a 192-byte header.
constexpr uint32_t kBl2AHeader = 192;
constexpr uint32_t kStoredGroup = 34;
constexpr uint32_t kDataGroup = 32;
constexpr uint32_t kManifestBytes = 4096;
// The BL2 code is written at flash address 0 while in secure-boot mode, whichever half it is.
constexpr uint32_t kBl2Flash = 0;
// An all-ones version read from flash means no version is programmed, which always leads to an
// upgrade.
constexpr uint32_t kNoVersion = 0xFFFFFFFF;
constexpr int kRomBaud = 115200;
constexpr uint32_t kStopPauseMs = 10;

constexpr int kUpToDate = 0;
constexpr int kUpgraded = 1;
constexpr int kFailed = -1;
constexpr int kWriteFailed = -2;
constexpr int kUnknownHalf = -3;
constexpr int kImageTooShort = -4;
// Used only inside boot_flag; UpgradeBl2 turns it into kFailed.
constexpr int kBadFlag = -2;

// One half of BL2: its manifest and its code, both taken from the image.
struct Bl2Half {
    const char* name;
    uint32_t manifest_offset;  // also the manifest's offset from the load address
    // Offset of the half's code within the image; code_length bytes of it are written.
    uint32_t code_offset;
    uint32_t code_length;
};

uint32_t word_at(const uint8_t* image, std::size_t offset) { return get_le32(image + offset); }

bool inside(std::size_t length, uint64_t offset, uint64_t bytes) {
    // Compares against the remaining length instead of adding, so offset + bytes cannot wrap; e.g.
    // length 0x5000, offset 0x4000 and bytes 4096 fit exactly.
    return offset <= length && bytes <= length - offset;
}

// The manifest goes to normal flash with CRC checks first, then secure-boot mode is entered for
// the code and left again; the first failing step returns kWriteFailed.
int write_half(Download& d, const FileEntry& entry, const uint8_t* image, const Bl2Half& half) {
    d.log(kLogInfo, "start write manifest %s", half.name);
    if (!WriteSectorsWithCrc(d, entry.file_startAddr + half.manifest_offset,
                             image + half.manifest_offset, kManifestBytes, true)) {
        d.log(kLogInfo, "write flash for manifest %s fail.", half.name);
        return kWriteFailed;
    }
    if (!enterSecureBootMode(d, entry)) {
        d.log(kLogInfo, "enter cbus mode fail.");
        return kWriteFailed;
    }
    d.log(kLogInfo, "start write bl2 %s", half.name);
    if (!WriteSectorsWithCrc(d, kBl2Flash, image + half.code_offset, half.code_length, false)) {
        d.log(kLogInfo, "write flash for bl2 %s fail.", half.name);
        return kWriteFailed;
    }
    if (!exitSecureBootMode(d, entry)) {
        d.log(kLogInfo, "exit cbus mode fail.");
        return kWriteFailed;
    }
    return kUpgraded;
}

// Reconnects at 115200, moves to the download rate and reads the running BL2's version.
bool read_current_version(Download& d, bool reboot_first, uint32_t& version) {
    CBootIntf boot(&d.m_uart);
    if (reboot_first) boot.Reboot();
    if (d.ReconnectAndGetBus(d.m_getbus_timeout, d.m_settings, false) != 1) return false;
    if (boot.SetBaudRate(d.EffectiveBaud(0), d.m_fast_link) != kBootOk) return false;
    uint8_t bytes[4] = {};
    // Reads the same offset as the image's version word, so the two versions compare directly.
    if (boot.FlashRead(kVersionOffset, bytes, 4) != kBootOk) return false;
    version = get_le32(bytes);
    return true;
}

// The flag is byte 8 of the nine-byte reply to the upgrade-start command, 0 to 255, so it never
// collides with kBadFlag.
int boot_flag(Download& d) {
    CBootIntf boot(&d.m_uart);
    std::array<uint8_t, 9> reply{};
    CBootIntf::Exchange exchange{.reply = reply.data()};
    if (boot.Run(secure_boot_commands::kBl2UpgradeStart, exchange) != kBootOk) return kBadFlag;
    return reply[8];
}

}  // namespace

// Checks the image and reads the chip's version. Only when that version is older does it start the
// upgrade, unprotect flash, write the half the loader names, stop the upgrade and reboot. It
// returns 1 when upgraded, 0 when already current and negative on failure.
int UpgradeBl2(Download& d, const FileEntry& entry, const uint8_t* image, std::size_t length,
               bool reboot_first) {
    // Requiring 0x3008 bytes also covers the words at 76 and 80 read next.
    if (!image || !inside(length, kVersionOffset, 4)) {
        d.log(kLogInfo, "bl2 image of %zu bytes holds no version", length);
        return kImageTooShort;
    }
    const uint32_t new_version = word_at(image, kVersionOffset);
    const uint32_t a_start = word_at(image, kBl2StartOffset);
    const uint32_t a_end = word_at(image, kBl2EndOffset);
    d.log(kLogInfo, "new version is 0x%x", new_version);
    d.log(kLogInfo, "bl2_a_start 0x%x", a_start);
    d.log(kLogInfo, "bl2_a_end 0x%x", a_end);
    // Offsets from the image itself: a span that does not fit leaves the halves unknown.
    const bool span_ok = a_end >= a_start && a_end - a_start >= kBl2AHeader;
    // Only whole 34-byte groups count; e.g. start 0x1000 and end 0x1104 (260 bytes) give a_len =
    // (260 - 192) / 34 * 32 = 64 and b_len = 260 / 34 * 32 = 224.
    const uint32_t a_len =
        span_ok ? (a_end - a_start - kBl2AHeader) / kStoredGroup * kDataGroup : 0;
    const uint32_t b_len = span_ok ? (a_end - a_start) / kStoredGroup * kDataGroup : 0;
    d.log(kLogInfo, "bl2_a_len 0x%x", a_len);
    d.log(kLogInfo, "bl2_b_len 0x%x", b_len);
    const Bl2Half halves[] = {{"b", 0x4000, 0x33000, b_len}, {"a", 0x3000, 0x50C0, a_len}};
    // The lengths are logged before this check, so a refused span still shows them.
    if (!span_ok) {
        d.log(kLogInfo, "bl2_a_end 0x%x is not 192 bytes or more past bl2_a_start 0x%x", a_end,
              a_start);
        return kImageTooShort;
    }
    // Both halves must fit, not only the one the flag will pick.
    for (const Bl2Half& half : halves) {
        if (inside(length, half.manifest_offset, kManifestBytes) &&
            inside(length, half.code_offset, half.code_length))
            continue;
        d.log(kLogInfo, "bl2 %s does not lie inside the image of %zu bytes", half.name, length);
        return kImageTooShort;
    }

    uint32_t current = 0;
    if (!read_current_version(d, reboot_first, current)) return kFailed;
    d.log(kLogInfo, "current version is 0x%x", current);
    // An equal version also counts as current.
    if (current != kNoVersion && current >= new_version) return kUpToDate;

    d.log(kLogInfo, "start bl2 upgrade");
    const int flag = boot_flag(d);
    d.log(kLogInfo, "boot flag is %d", flag);
    if (flag == kBadFlag) {
        d.log(kLogInfo, "boot flag error.");
        return kFailed;
    }
    if (d.SetFlashProtect(d.m_flash_mid, 0) != kProtectOk) {
        d.log(kLogInfo, "Unprotect flash fail.");
        return kFailed;
    }
    // The loader boots from one half and names the other: flag 1 takes half B, 2 half A.
    if (flag != 1 && flag != 2) return kUnknownHalf;
    // Flag 1 picks halves[0] (B) and flag 2 picks halves[1] (A).
    const int written = write_half(d, entry, image, halves[flag - 1]);
    if (written != kUpgraded) return written;

    CBootIntf boot(&d.m_uart);
    CBootIntf::Exchange exchange{};
    if (boot.Run(secure_boot_commands::kBl2UpgradeStop, exchange) != kBootOk) {
        d.log(kLogInfo, "stop bl2 upgrade fail");
        return kFailed;
    }
    d.log(kLogInfo, "stop bl2 upgrade ok");
    // A short pause after the stop reply before the chip is rebooted.
    platform::sleep_ms(kStopPauseMs);
    boot.Reboot();
    return kUpgraded;
}

}  // namespace qx

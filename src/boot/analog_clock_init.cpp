// The analog and clock set-up of the newer chips (before their UART moves to the
// APLL). The trim values depend on the chip's revision word.
#include <array>
#include <optional>

#include "boot/clock_registers.h"
#include "controller/download.h"
#include "platform/clock.h"

namespace qx {

namespace {

// Only the upper 16 bits of the revision word take part in the comparison. For example, any word
// 0x2364xxxx selects the 0x23640000 entry.
constexpr uint32_t kRevisionMask = 0xFFFF0000;
constexpr uint32_t kRevision2271 = 0x22710000;
constexpr uint32_t kRevision22C2 = 0x22C20000;
constexpr uint32_t kRevision2364 = 0x23640000;

// Trim values of one revision.
struct AnalogTrim {
    // The entry without a revision matches every word, so it must stay last in the table.
    std::optional<uint32_t> revision;  // none: every other revision
    uint32_t reg_120;
    uint32_t reg_128;
    uint32_t reg_12c;
    uint32_t reg_130;
    uint32_t reg_134;
    // When empty, register 0x44010164 is left unwritten for that revision.
    std::optional<uint32_t> reg_164;
    // Sets bit 6 of 0x4401010C after the table writes.
    bool set_10c_bit6;
};

constexpr std::array<AnalogTrim, 4> kAnalogTrims = {{
    {.revision = kRevision2271,
     .reg_120 = 0x57E62FFE,
     .reg_128 = 0xC35543C7,
     .reg_12c = 0x9FEF31F7,
     .reg_130 = 0x9F03EF6F,
     .reg_134 = 0x1F6FB3FF,
     .reg_164 = std::nullopt,
     .set_10c_bit6 = false},
    {.revision = kRevision22C2,
     .reg_120 = 0x57E62F26,
     .reg_128 = 0xC35543C7,
     .reg_12c = 0xD77EB9FF,
     .reg_130 = 0xD77ECA4A,
     .reg_134 = 0x547AB0F5,
     .reg_164 = std::nullopt,
     .set_10c_bit6 = false},
    {.revision = kRevision2364,
     .reg_120 = 0x57E62F26,
     .reg_128 = 0xC35543C7,
     .reg_12c = 0xD07EB878,
     .reg_130 = 0xD07ECA40,
     .reg_134 = 0x727070EE,
     .reg_164 = 0x0961FAA4,
     .set_10c_bit6 = true},
    {.revision = std::nullopt,
     .reg_120 = 0x57E62F26,
     .reg_128 = 0xC3D543A7,
     .reg_12c = 0xF47E9878,
     .reg_130 = 0xF47ECA20,
     .reg_134 = 0x727070EE,
     .reg_164 = 0x0961FAA4,
     .set_10c_bit6 = true},
}};

// Returns the first entry whose revision matches, or the entry without a revision.
const AnalogTrim& trim_of(uint32_t revision) {
    for (const AnalogTrim& trim : kAnalogTrims) {
        if (!trim.revision || *trim.revision == revision) return trim;
    }
    return kAnalogTrims.back();
}

// Fixed values written whatever the revision.
constexpr uint32_t kReg100 = 0x44010100;
constexpr uint32_t kReg108 = 0x44010108;
constexpr uint32_t kReg10C = 0x4401010C;
constexpr uint32_t kReg114 = 0x44010114;
constexpr uint32_t kReg120 = 0x44010120;
constexpr uint32_t kReg124 = 0x44010124;
constexpr uint32_t kReg128 = 0x44010128;
constexpr uint32_t kReg12C = 0x4401012C;
constexpr uint32_t kReg130 = 0x44010130;
constexpr uint32_t kReg134 = 0x44010134;
constexpr uint32_t kReg164 = 0x44010164;

// Supply selection (0x44010024 bits 24..27, 0x44010020 bits 0..5).
constexpr uint32_t kSupplyField24 = 3u << 24;
constexpr uint32_t kSupplyField26 = 3u << 26;
constexpr uint32_t kSupplyBit24 = 1u << 24;
constexpr uint32_t kSupplyBit26 = 1u << 26;
constexpr uint32_t kSettleMs = 10;

}  // namespace

void Download::AnalogClockInit() {
    const uint32_t revision = ReadRegisterValue(clock_reg::kRevisionWord) & kRevisionMask;
    const AnalogTrim& trim = trim_of(revision);
    // Read-modify-write through WriteAnalogRegister. It only ever sets bits.
    const auto or_analog = [this](uint32_t address, uint32_t bits) {
        WriteAnalogRegister(address, ReadRegisterValue(address) | bits);
    };

    or_analog(kReg114, 0x2C);
    SetRegisterField(kReg114, 10, 3, 1);
    or_analog(kReg100, 0x01300000);
    WriteAnalogRegister(kReg100, 0xF1305B56);
    // The two calls differ only in the last argument, 1 then 0, so the field is raised and dropped
    // again.
    SetRegisterField(kReg100, 26, 1, 1);
    SetRegisterField(kReg100, 26, 1, 0);
    WriteAnalogRegister(kReg108, 0x7E003450);
    WriteAnalogRegister(kReg10C, 0xC5F00B88);
    // This field of 0x44010124 is set before the trim writes and cleared after them, so the trim
    // values are written between the two calls.
    SetRegisterField(kReg124, 9, 1, 1);
    WriteAnalogRegister(kReg120, trim.reg_120);
    WriteAnalogRegister(kReg124, 0x787BC8A4);

    WriteAnalogRegister(kReg128, trim.reg_128);
    WriteAnalogRegister(kReg12C, trim.reg_12c);
    WriteAnalogRegister(kReg130, trim.reg_130);
    WriteAnalogRegister(kReg134, trim.reg_134);
    if (trim.reg_164) WriteAnalogRegister(kReg164, *trim.reg_164);
    if (trim.set_10c_bit6) SetRegisterField(kReg10C, 6, 1, 1);
    SetRegisterField(kReg124, 9, 1, 0);

    // Supply set-up: plain writes, no busy bit.
    const uint32_t mode = (ReadRegisterValue(clock_reg::kClockSelect) >> 4) & 3;
    const uint32_t level = ReadRegisterValue(clock_reg::kClockSelect) & 0xF;
    // On the two older revisions bit 24 is cleared and bit 25 set. On the others, bits 24..25 are
    // rewritten to 01 only when they are not already 01, and bits 26..27 are first set to 01 when
    // they are not already 01.
    if (revision == kRevision2271 || revision == kRevision22C2) {
        WriteRegister(clock_reg::kSupplyControl,
                      (ReadRegisterValue(clock_reg::kSupplyControl) & 0xFEFFFFFF) | 0x02000000);
    } else if ((ReadRegisterValue(clock_reg::kSupplyControl) & kSupplyField24) != kSupplyBit24) {
        if ((ReadRegisterValue(clock_reg::kSupplyControl) & kSupplyField26) != kSupplyBit26) {
            WriteRegister(clock_reg::kSupplyControl,
                          (ReadRegisterValue(clock_reg::kSupplyControl) & 0xF7FFFFFF) | 0x04000000);
        }
        WriteRegister(clock_reg::kSupplyControl,
                      (ReadRegisterValue(clock_reg::kSupplyControl) & 0xFDFFFFFF) | 0x01000000);
    }
    // Mode 2 (bits 4..5) or level 1 (bits 0..3) means the clock needs no change.
    if (mode == 2 || level == 1) return;
    // This sets bits 0..1 and clears bits 2..3, making the level 3. The write at 483 then makes
    // the mode 2, so a second call that reads the register back stops at the test above. Each
    // write is followed by a 10 ms wait.
    WriteRegister(clock_reg::kClockSelect,
                  (ReadRegisterValue(clock_reg::kClockSelect) & ~0xCu) | 0x3);
    platform::sleep_ms(kSettleMs);
    WriteRegister(clock_reg::kClockSelect,
                  (ReadRegisterValue(clock_reg::kClockSelect) & ~0x10u) | 0x20);
    platform::sleep_ms(kSettleMs);
}

}  // namespace qx

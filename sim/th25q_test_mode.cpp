/*
 * Models a flash part's vendor test mode behind raw SPI transactions. transfer sees every
 * transaction's opcode, tracks the three-step enter sequence and the two-step exit, answers the
 * SFDP probe, and, once in the mode, sends security-register opcodes below 0x1000 to
 * vendor_access. vendor_access reads, page-erases or AND-programs a 4 KiB byte array that the
 * constructor seeds from the config and the part's constants. Each accepted program or erase
 * consumes the write-enable latch, which is passed in by reference. jedec_id splices the area's
 * memory-type byte into the table MID, so repairing that byte changes the ID the part reports.
 */
#include "th25q_test_mode.h"

#include <algorithm>

namespace qx::sim {

namespace {

constexpr std::array<uint8_t, 3> kEnterSequence = {0x33, 0xCC, 0xAA};
constexpr uint8_t kExitFirst = 0x55;
constexpr uint8_t kExitSecond = 0x88;
constexpr uint8_t kConfigurationWrite = 0xFA;
constexpr uint8_t kSfdpRead = 0x5A;
constexpr uint8_t kSecurityRead = 0x48;
constexpr uint8_t kSecurityProgram = 0x42;
constexpr uint8_t kSecurityErase = 0x44;
constexpr uint8_t kRepairedMemoryType = 0x60;
constexpr uint8_t kUnrepairedMemoryType = 0x70;

// Per-MID constants: the default SFDP probe byte and where the three-byte scratch flag lives in
// the vendor area.
struct PartConstants {
    uint32_t mid;
    uint8_t probe_byte;
    uint32_t flag_address;
};

constexpr std::array<PartConstants, 3> kParts = {{
    {.mid = 0x1560EB, .probe_byte = 0xFF, .flag_address = 0x000BED},
    {.mid = 0x1460CD, .probe_byte = 0x77, .flag_address = 0x0001ED},
    {.mid = 0x1360CD, .probe_byte = 0x33, .flag_address = 0x0000ED},
}};

// Linear search over kParts; nullptr for any other MID, which callers turn into "no flag" (address
// 0) and probe byte 0x00.
const PartConstants* part_of(uint32_t mid) {
    for (const PartConstants& part : kParts)
        if (part.mid == mid) return &part;
    return nullptr;
}

// Big-endian 24-bit address, e.g. bytes 00 05 07 give 0x000507.
uint32_t address24(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 16) | (uint32_t{bytes[1]} << 8) | bytes[2];
}

}  // namespace

uint32_t th25q_flag_address(uint32_t mid) {
    const PartConstants* part = part_of(mid);
    return part ? part->flag_address : 0;
}

Th25qTestMode::Th25qTestMode(const FlashInfo& row, const Th25qConfig& config)
    : stubborn_left_(config.stubborn_programs), worn_register_(config.worn_register) {
    area_.fill(0xFF);
    area_[kVendorHighTemperatureLevel] = config.high_temperature_level;
    area_[kVendorHighTemperatureByte] = config.high_temperature_byte;
    // With unrepaired_mid the byte is 0x70; otherwise it is the table MID's middle byte, so
    // jedec_id returns the table MID unchanged until the area is programmed.
    area_[kVendorMemoryTypeByte] =
        config.unrepaired_mid ? kUnrepairedMemoryType : static_cast<uint8_t>(row.mid >> 8);
    const PartConstants* part = part_of(row.mid);
    if (part) {
        // Stored most significant byte first: shifts 16, 8, 0, so scratch_flag 0x123456 puts 0x12,
        // 0x34, 0x56 at flag_address, +1, +2.
        for (uint32_t i = 0; i < 3; ++i)
            area_[part->flag_address + i] =
                static_cast<uint8_t>(config.scratch_flag >> (16 - 8 * i));
    }
    // A negative configured probe byte means use the part's own; unknown parts fall back to 0x00.
    probe_byte_ = config.probe_byte >= 0 ? static_cast<uint8_t>(config.probe_byte)
                                         : (part ? part->probe_byte : 0x00);
}

uint32_t Th25qTestMode::jedec_id(uint32_t table_mid) const {
    // Keeps the table MID's top and bottom bytes and replaces the middle one, e.g. table 0x1560EB
    // with area byte 0x70 gives 0x1570EB.
    return (table_mid & 0xFF00FFu) | (uint32_t{area_[kVendorMemoryTypeByte]} << 8);
}

bool Th25qTestMode::transfer(const uint8_t* tx, uint8_t* rx, std::size_t n, bool& write_enable) {
    if (n == 0) return false;
    const uint8_t opcode = tx[0];

    // Entry and exit sequences: any other transaction breaks a sequence under way.
    const bool enter_byte = opcode == kEnterSequence[static_cast<std::size_t>(entry_step_)];
    // A matching opcode advances the step. A mismatch drops to 0, or to 1 when it is itself 0x33,
    // so 33 33 CC AA still enters.
    entry_step_ = enter_byte ? entry_step_ + 1 : (opcode == kEnterSequence[0] ? 1 : 0);
    if (entry_step_ == static_cast<int>(kEnterSequence.size())) {
        entered_ = true;
        entry_step_ = 0;
    }
    // Every enter-sequence opcode is swallowed, even outside a sequence, so these opcodes never
    // reach the flash model.
    if (std::find(kEnterSequence.begin(), kEnterSequence.end(), opcode) != kEnterSequence.end())
        return true;
    if (entered_ && opcode == kExitSecond && exit_started_) {
        entered_ = false;
        exit_started_ = false;
        return true;
    }
    exit_started_ = entered_ && opcode == kExitFirst;
    if (exit_started_) return true;

    // The probe is answered in and out of the test mode; only rx[5] is written, and shorter
    // transactions get nothing.
    if (opcode == kSfdpRead) {
        if (n > 5) rx[5] = probe_byte_;
        return true;
    }
    if (!entered_) return false;
    if (opcode == kConfigurationWrite) {
        if (n >= 2) configuration_writes_.push_back(tx[1]);
        return true;
    }
    // The opcode and three address bytes are needed; addresses from 0x1000 up fall through to the
    // user security registers.
    if ((opcode == kSecurityRead || opcode == kSecurityProgram || opcode == kSecurityErase) &&
        n >= 4 && address24(tx + 1) < kVendorAreaSize)
        return vendor_access(tx, rx, n, write_enable);
    // The register number is address / 0x1000, e.g. an erase at 0x002000 with worn_register_ 2
    // clears the latch and is reported handled, so the erase never reaches the flash.
    if (opcode == kSecurityErase && n >= 4 && worn_register_ > 0 &&
        address24(tx + 1) / kVendorAreaSize == static_cast<uint32_t>(worn_register_)) {
        write_enable = false;
        return true;
    }
    return false;
}

bool Th25qTestMode::vendor_access(const uint8_t* tx, uint8_t* rx, std::size_t n,
                                  bool& write_enable) {
    const uint32_t address = address24(tx + 1);
    if (tx[0] == kSecurityRead) {
        // 48 A2 A1 A0 dummy, then data.
        for (std::size_t i = 5; i < n; ++i) rx[i] = area_[(address + i - 5) % kVendorAreaSize];
        return true;
    }
    // Without the latch the program or erase is dropped but still reported handled, so it cannot
    // reach the user security registers either.
    if (!write_enable) return true;
    write_enable = false;
    ++vendor_writes_;
    if (tx[0] == kSecurityErase) {
        // Rounds down to the 256-byte page, e.g. 0x05E3 erases 0x0500..0x05FF.
        const uint32_t page = address / kVendorPageSize * kVendorPageSize;
        std::fill_n(area_.begin() + page, kVendorPageSize, 0xFF);
        return true;
    }
    for (std::size_t i = 4; i < n; ++i) {
        const uint32_t at = static_cast<uint32_t>((address + i - 4) % kVendorAreaSize);
        // Each stubborn count skips one program of the high-temperature byte only; the other bytes
        // in the same transaction are still programmed.
        if (at == kVendorHighTemperatureByte && stubborn_left_ > 0) {
            --stubborn_left_;
            continue;
        }
        area_[at] &= tx[i];
    }
    return true;
}

}  // namespace qx::sim

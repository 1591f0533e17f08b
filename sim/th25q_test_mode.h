#pragma once
// The vendor test mode of the TH25Q/TH25D parts (vendor "TH" in the flash
// table). Raw SPI transactions only:
//   33, CC, AA (one transaction each, in this order)  enter the test mode
//   55, 88                                             leave it
//   FA p 20 0D 03                                      configuration write (p recorded)
//   5A 00 00 34 dummy ..                               SFDP probe: byte 5 is the part's probe byte
// In the test mode the security-register opcodes 48/42/44 at addresses below
// 0x1000 reach the 4 KiB vendor area instead of the user security registers
// (higher addresses still reach those):
//   0x0005E3  high-temperature level (0x16 or more: patched in the factory)
//   0x000507  high-temperature byte; programming 0x8F clears its bits 4..6
//   0x000101  memory-type byte of the JEDEC id (0x60; 0x70 on parts that answer 0x1370CD,
//             programming 0xEF turns it into 0x60 for good)
//   flag      the scratch-test flag, three bytes, most significant first, at 0x000BED
//             (TH25Q_16HB), 0x0001ED (TH25Q_80HB) or 0x0000ED (TH25D_40HB)
// Programming only clears bits and needs the write-enable latch (consumed);
// erase sets a 256-byte page of the area to 0xFF.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "boot/flash_table.h"

namespace qx::sim {

constexpr std::size_t kVendorAreaSize = 0x1000;
constexpr std::size_t kVendorPageSize = 256;
constexpr uint32_t kVendorHighTemperatureLevel = 0x0005E3;
constexpr uint32_t kVendorHighTemperatureByte = 0x000507;
constexpr uint32_t kVendorMemoryTypeByte = 0x000101;

struct Th25qConfig {
    uint8_t high_temperature_level = 0x10;
    uint8_t high_temperature_byte = 0x7F;
    // Programs at 0x000507 that do not take before one does (a weak cell).
    int stubborn_programs = 0;
    // The part answers MID 0x1370CD until its memory-type byte is repaired.
    bool unrepaired_mid = false;
    // The SFDP byte at 0x34; -1 takes the part's own (ff, 77, 33; 00 for other TH parts).
    int probe_byte = -1;
    uint32_t scratch_flag = 0xFFFFFF;
    // A user security register (1..3) whose erases do not take while in the test mode
    // (0: none).
    int worn_register = 0;
};

// The flag address of a part, or 0 for parts without one.
uint32_t th25q_flag_address(uint32_t mid);

class Th25qTestMode {
public:
    Th25qTestMode(const FlashInfo& row, const Th25qConfig& config);

    // Handles the transaction when it belongs to the test mode (true); `write_enable`
    // is the flash's write-enable latch.
    bool transfer(const uint8_t* tx, uint8_t* rx, std::size_t n, bool& write_enable);

    // The JEDEC id as the part answers it now.
    uint32_t jedec_id(uint32_t table_mid) const;

    bool in_test_mode() const { return entered_; }
    uint8_t vendor_byte(uint32_t address) const { return area_[address % kVendorAreaSize]; }
    // Successful programs and erases of the vendor area.
    int vendor_writes() const { return vendor_writes_; }
    // The p bytes of the configuration writes, in order.
    const std::vector<uint8_t>& configuration_writes() const { return configuration_writes_; }

private:
    bool vendor_access(const uint8_t* tx, uint8_t* rx, std::size_t n, bool& write_enable);

    std::array<uint8_t, kVendorAreaSize> area_{};
    uint8_t probe_byte_;
    int stubborn_left_;
    int worn_register_;
    int entry_step_ = 0;
    bool exit_started_ = false;
    bool entered_ = false;
    int vendor_writes_ = 0;
    std::vector<uint8_t> configuration_writes_;
};

}  // namespace qx::sim

#pragma once
// The SPI NOR flash part behind the boot loader, for any row of the flash
// table: erase sets 0xFF, programming only clears bits, block protect makes
// erase and program change nothing, status bytes follow the row's layout.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "boot/flash_table.h"
#include "th25q_test_mode.h"

namespace qx::sim {

constexpr uint32_t kSectorSize = 4096;
constexpr std::size_t kSecurityRegisters = 4;
constexpr std::size_t kSecurityRegisterSize = 1024;

class FlashModel {
  public:
    // Starts erased; `start_protected` sets the block-protect pattern (parts
    // without a status register are never protected).
    FlashModel(const FlashInfo& row, bool start_protected,
               const std::array<uint8_t, 16>& unique_id);

    const FlashInfo& row() const { return row_; }
    uint32_t size() const { return static_cast<uint32_t>(image_.size()); }
    const std::vector<uint8_t>& image() const { return image_; }
    // Copies up to size() bytes to the start of the array; the rest stays as it was.
    void load(const uint8_t* data, std::size_t n);

    // Addresses wrap at the part's size, as on the SPI bus.
    uint8_t read(uint32_t address) const { return image_[address % size()]; }
    void read(uint32_t address, uint8_t* out, std::size_t n) const;

    // false while protected (nothing changes).
    bool program(uint32_t address, const uint8_t* data, std::size_t n);
    // Erases the block of `block_size` bytes that holds the address.
    bool erase(uint32_t address, uint32_t block_size);
    bool erase_chip();

    bool is_protected() const;
    // Status bytes 0..2 in bits 0..23 (WEL shows in bit 1).
    uint32_t status_value() const;
    // The status byte a read opcode returns, or 0xFF for an opcode that reads none.
    uint8_t read_status(uint8_t opcode) const;
    // Writes one or two bytes starting at the byte the opcode addresses; false for
    // an opcode that writes none. Needs no write enable (the loader sends it).
    bool write_status(uint8_t opcode, const uint8_t* values, int count);

    // One raw SPI transaction (chip select low for all n bytes), full duplex.
    void spi_transfer(const uint8_t* tx, uint8_t* rx, std::size_t n);

    bool write_enabled() const { return write_enable_; }

    // TH parts get the vendor test mode with this set-up (others ignore it).
    void set_th25q_config(const Th25qConfig& config);
    // nullptr for parts without the vendor test mode.
    const Th25qTestMode* th25q() const { return th25q_.get(); }
    const std::array<uint8_t, kSecurityRegisterSize>& security_register(std::size_t i) const {
        return security_[i];
    }

  private:
    uint32_t block_protect_mask() const;
    int status_byte_for_read(uint8_t opcode) const;
    int status_byte_for_write(uint8_t opcode) const;
    void store_status(int byte, uint8_t value);
    bool security_locked(std::size_t index) const;
    void spi_security(uint8_t opcode, const uint8_t* tx, uint8_t* rx, std::size_t n);

    FlashInfo row_;
    std::vector<uint8_t> image_;
    std::array<uint8_t, 3> status_{};
    bool write_enable_ = false;
    std::array<uint8_t, 16> unique_id_;
    std::array<std::array<uint8_t, kSecurityRegisterSize>, kSecurityRegisters> security_{};
    std::unique_ptr<Th25qTestMode> th25q_;
};

}  // namespace qx::sim

/*
 * Simulates an SPI NOR flash described by one flash-table row. The model holds a byte image that
 * starts erased, three status bytes, a write-enable latch, four security registers and a 16-byte
 * unique id. spi_transfer decodes each chip-select transaction by its first byte. A TH vendor test
 * mode sees the transaction first, then the fixed opcodes are tried, then status reads and writes
 * found by opcode lookup. program, erase and erase_chip refuse to act while any status bit the row
 * marks for block protect is set.
 */
#include "flash_model.h"

#include <algorithm>
#include <cstring>

namespace qx::sim {

namespace {

constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kWriteDisable = 0x04;
constexpr uint8_t kReadId = 0x9F;
constexpr uint8_t kReadUniqueId = 0x4B;
constexpr uint8_t kReadData = 0x03;
constexpr uint8_t kSecurityRead = 0x48;
constexpr uint8_t kSecurityProgram = 0x42;
constexpr uint8_t kSecurityErase = 0x44;
// Read-only bits of status byte 0.
constexpr uint8_t kBusyBit = 0x01;
constexpr uint8_t kWriteEnableBit = 0x02;
// Security-register lock bits LB1..LB3: one-time, in status byte 1 bits 3..5.
constexpr uint8_t kLockBitsOfByte1 = 0x38;

// The usual opcodes for parts whose row lists fewer.
constexpr std::array<uint8_t, 3> kStandardReadOpcodes = {0x05, 0x35, 0x15};
constexpr std::array<uint8_t, 3> kStandardWriteOpcodes = {0x01, 0x31, 0x11};

// Returns the slot of `opcode` in the first n entries, or -1. kNoFlashOpcode never matches, so
// unused slots in a row stay inert. Example: {0x05,0x35,0x15} with 0x35 gives 1.
int index_of(const uint8_t* opcodes, std::size_t n, uint8_t opcode) {
    for (std::size_t i = 0; i < n; ++i) {
        if (opcodes[i] == opcode && opcode != kNoFlashOpcode) return static_cast<int>(i);
    }
    return -1;
}

// Reads three bytes most significant first, so {0x01,0x02,0x03} gives 0x010203.
uint32_t address24(const uint8_t* tx) {
    return (uint32_t{tx[0]} << 16) | (uint32_t{tx[1]} << 8) | tx[2];
}

}  // namespace

// The image is sized by flash_size_bytes and filled with 0xFF, and every security register is
// erased too. For a protected start, the row's protect pattern is split low byte first over
// status_. Example: a pattern of 0x00001C sets status_[0] to 0x1C and leaves bytes 1 and 2 at
// zero.
FlashModel::FlashModel(const FlashInfo& row, bool start_protected,
                       const std::array<uint8_t, 16>& unique_id)
    : row_(row), image_(flash_size_bytes(row), 0xFF), unique_id_(unique_id) {
    for (auto& reg : security_) reg.fill(0xFF);
    set_th25q_config(Th25qConfig{});
    if (start_protected && row_.sr_count > 0) {
        const uint32_t pattern = block_protect_pattern(row_, row_.protect_value);
        for (int byte = 0; byte < 3; ++byte)
            status_[byte] = static_cast<uint8_t>(pattern >> (8 * byte));
    }
}

void FlashModel::set_th25q_config(const Th25qConfig& config) {
    // Only an exact "TH" vendor gets a test mode, and each call builds a fresh one. Other rows
    // keep th25q_ empty.
    if (std::strcmp(row_.vendor, "TH") == 0) th25q_ = std::make_unique<Th25qTestMode>(row_, config);
}

void FlashModel::load(const uint8_t* data, std::size_t n) {
    // Copies min(n, size()) bytes and bypasses block protect.
    std::copy_n(data, std::min(n, image_.size()), image_.begin());
}

void FlashModel::read(uint32_t address, uint8_t* out, std::size_t n) const {
    // Each byte goes through the single-byte read, so the address wraps per byte. Example: size
    // 0x100000, address 0xFFFFF and n 2 read 0xFFFFF and then 0.
    for (std::size_t i = 0; i < n; ++i) out[i] = read(static_cast<uint32_t>(address + i));
}

bool FlashModel::program(uint32_t address, const uint8_t* data, std::size_t n) {
    if (is_protected()) return false;
    // AND only clears bits. Example: a stored 0xF0 programmed with 0x3C becomes 0x30.
    for (std::size_t i = 0; i < n; ++i) image_[(address + i) % size()] &= data[i];
    return true;
}

bool FlashModel::erase(uint32_t address, uint32_t block_size) {
    if (is_protected()) return false;
    // Rounds the wrapped address down to its block; block_size must be nonzero. Example: 0x1234
    // with 0x1000 gives start 0x1000 and end min(0x2000, size).
    const uint32_t start = (address % size()) / block_size * block_size;
    const uint32_t end = std::min<uint32_t>(start + block_size, size());
    std::fill(image_.begin() + start, image_.begin() + end, 0xFF);
    return true;
}

bool FlashModel::erase_chip() {
    if (is_protected()) return false;
    std::fill(image_.begin(), image_.end(), 0xFF);
    return true;
}

uint32_t FlashModel::block_protect_mask() const {
    // Feeds an all-ones value through block_protect_pattern and keeps only the bits in the row's
    // protect_mask.
    return block_protect_pattern(row_, 0xFFFFFFFFu) & row_.protect_mask;
}

bool FlashModel::is_protected() const {
    return (status_value() & block_protect_mask()) != 0;
}

uint32_t FlashModel::status_value() const {
    // BUSY always reads 0 and WEL comes from write_enable_, not from the stored byte. Example:
    // status_[0] 0x1F with the latch clear reads 0x1C.
    const uint8_t byte0 = static_cast<uint8_t>((status_[0] & ~(kBusyBit | kWriteEnableBit)) |
                                               (write_enable_ ? kWriteEnableBit : 0));
    return byte0 | (uint32_t{status_[1]} << 8) | (uint32_t{status_[2]} << 16);
}

int FlashModel::status_byte_for_read(uint8_t opcode) const {
    // The row's own three slots are tried first, and the slot index is the status byte. The
    // standard list is consulted even when the row lists fewer opcodes.
    const int listed = index_of(row_.read_opcodes.data(), 3, opcode);
    if (listed >= 0) return listed;
    return index_of(kStandardReadOpcodes.data(), kStandardReadOpcodes.size(), opcode);
}

int FlashModel::status_byte_for_write(uint8_t opcode) const {
    const int listed = index_of(row_.write_opcodes.data(), 3, opcode);
    if (listed >= 0) return listed;
    return index_of(kStandardWriteOpcodes.data(), kStandardWriteOpcodes.size(), opcode);
}

uint8_t FlashModel::read_status(uint8_t opcode) const {
    const int byte = status_byte_for_read(opcode);
    // An opcode that reads no status byte yields 0xFF.
    if (byte < 0) return 0xFF;
    return static_cast<uint8_t>(status_value() >> (8 * byte));
}

void FlashModel::store_status(int byte, uint8_t value) {
    // Parts without a status register ignore every write, and so do bytes outside 0..2.
    if (row_.sr_count == 0 || byte < 0 || byte > 2) return;
    if (byte == 1) {
        // Lock bits can be set but never cleared again.
        value = static_cast<uint8_t>((value & ~kLockBitsOfByte1) |
                                     ((value | status_[1]) & kLockBitsOfByte1));
    }
    status_[byte] = value;
}

bool FlashModel::write_status(uint8_t opcode, const uint8_t* values, int count) {
    const int byte = status_byte_for_write(opcode);
    if (byte < 0) return false;
    // At most two bytes are stored. Starting at byte 2, the second value would go to byte 3, which
    // store_status drops.
    for (int i = 0; i < count && i < 2; ++i) store_status(byte + i, values[i]);
    // The latch is cleared here, but it is not checked first.
    write_enable_ = false;
    return true;
}

bool FlashModel::security_locked(std::size_t index) const {
    // Register 0 has no lock bit; registers 1..3 are locked by LB1..LB3.
    return index > 0 && (status_[1] & (0x04u << index)) != 0;
}

void FlashModel::spi_security(uint8_t opcode, const uint8_t* tx, uint8_t* rx, std::size_t n) {
    // Requires the opcode plus three address bytes.
    if (n < 4) return;
    const uint32_t address = address24(tx + 1);
    // Address bits 12..19 pick the register and the low ten bits give the offset. Example:
    // 0x002010 gives register 2 at offset 0x010. An index of 4 or more is ignored.
    const std::size_t index = (address >> 12) & 0xFF;
    if (index >= kSecurityRegisters) return;
    auto& reg = security_[index];
    const std::size_t offset = address & (kSecurityRegisterSize - 1);
    if (opcode == kSecurityRead) {
        // 48 A2 A1 A0 dummy, then data.
        for (std::size_t i = 5; i < n; ++i) rx[i] = reg[(offset + i - 5) % kSecurityRegisterSize];
        return;
    }
    // The latch is consumed before the lock check, so a write to a locked register still clears
    // it.
    if (!write_enable_) return;
    write_enable_ = false;
    if (security_locked(index)) return;
    if (opcode == kSecurityErase) {
        reg.fill(0xFF);
    } else {
        // Data starts after the three address bytes. AND only clears bits, and the offset wraps
        // inside the register.
        for (std::size_t i = 4; i < n; ++i) reg[(offset + i - 4) % kSecurityRegisterSize] &= tx[i];
    }
}

void FlashModel::spi_transfer(const uint8_t* tx, uint8_t* rx, std::size_t n) {
    // Every rx byte defaults to 0xFF, so unknown or short commands read back as 0xFF.
    std::fill(rx, rx + n, 0xFF);
    if (n == 0) return;
    // The test mode receives the latch and, when it claims the transaction, nothing below runs.
    if (th25q_ && th25q_->transfer(tx, rx, n, write_enable_)) return;
    const uint8_t opcode = tx[0];
    switch (opcode) {
        case kWriteEnable:
            write_enable_ = true;
            return;
        case kWriteDisable:
            write_enable_ = false;
            return;
        case kReadId: {
            // The id goes out low byte first. Example: 0x123456 gives rx[1]=0x56, rx[2]=0x34 and
            // rx[3]=0x12.
            const uint32_t id = th25q_ ? th25q_->jedec_id(row_.mid) : row_.mid;
            for (std::size_t i = 1; i < n && i < 4; ++i)
                rx[i] = static_cast<uint8_t>(id >> (8 * (i - 1)));
            return;
        }
        case kReadUniqueId:
            // 4B and four dummy bytes, then the id.
            for (std::size_t i = 5; i < n && i < 5 + unique_id_.size(); ++i)
                rx[i] = unique_id_[i - 5];
            return;
        case kReadData:
            // Data begins after the opcode and three address bytes, and addresses wrap at the
            // part's size.
            if (n >= 4) {
                for (std::size_t i = 4; i < n; ++i)
                    rx[i] = read(static_cast<uint32_t>(address24(tx + 1) + i - 4));
            }
            return;
        case kSecurityRead:
        case kSecurityProgram:
        case kSecurityErase:
            spi_security(opcode, tx, rx, n);
            return;
        default:
            break;
    }
    // Every byte after the opcode carries the same status value.
    if (status_byte_for_read(opcode) >= 0) {
        const uint8_t value = read_status(opcode);
        std::fill(rx + 1, rx + n, value);
        return;
    }
    // Unlike a direct call to write_status, this path requires the write-enable latch. It writes
    // min(n-1, 2) bytes.
    if (status_byte_for_write(opcode) >= 0 && n >= 2) {
        if (!write_enable_) return;
        write_status(opcode, tx + 1, static_cast<int>(std::min<std::size_t>(n - 1, 2)));
    }
}

}  // namespace qx::sim

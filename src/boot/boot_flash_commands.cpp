// The long-form (flash) commands: each names its table row and its parameters.
#include <array>
#include <cstring>
#include <vector>

#include "boot/boot_intf.h"

namespace qx {

namespace bc = boot_commands;

namespace {

// Long replies: header (10 bytes), status, then the data.
constexpr int kLongReplyData = kLongReplyHeader + 1;
// Data of a read reply follows the echoed address.
constexpr int kReadDataOffset = kLongReplyData + 4;
// Reply of FlashSpiRead when the chip echoes the five command bytes before the data.
constexpr int kSpiEchoedCommandBytes = 5;
// FlashChipErase's only parameter byte.
constexpr uint8_t kChipEraseParam = 0x07;
constexpr std::array<uint8_t, 4> kReadJedecId = {0x9F, 0x00, 0x00, 0x00};
// Start of the three identification bytes: indexes 12, 13 and 14 are the last three of
// FlashGetMID's 15-byte reply.
constexpr int kMidOffset = 12;

}  // namespace

// Parameters are the little-endian address followed by the data, so a full 4096-byte write makes
// 4100 parameter bytes, the kMaxRequestParams limit. n of 0 sends only the address, and only then
// may data be null. No reply buffer is passed, so Run matches the reply in its own buffer and only
// the result comes back.
int CBootIntf::FlashWrite(uint32_t addr, const uint8_t* data, int n) {
    if (n < 0 || n > kFlashSectorSize || (n > 0 && !data)) return kBootMismatch;
    std::vector<uint8_t> params(4 + static_cast<std::size_t>(n));
    put_le32(params.data(), addr);
    if (n > 0) std::memcpy(params.data() + 4, data, static_cast<std::size_t>(n));
    Exchange exchange{.params = params};
    return Run(bc::kFlashWrite, exchange);
}

// Always copies exactly kFlashSectorSize bytes, so data must point to a whole sector; the row, not
// a count, fixes the length.
int CBootIntf::FlashWrite4K(uint32_t addr, const uint8_t* data) {
    if (!data) return kBootMismatch;
    std::vector<uint8_t> params(4 + kFlashSectorSize);
    put_le32(params.data(), addr);
    std::memcpy(params.data() + 4, data, kFlashSectorSize);
    Exchange exchange{.params = params};
    return Run(bc::kFlashWrite4K, exchange);
}

int CBootIntf::FlashRead(uint32_t addr, uint8_t* out, int n) {
    if (n < 0 || n > kFlashReadMaxBytes || !out) return kBootMismatch;
    uint8_t params[5];
    put_le32(params, addr);
    // The count travels as one byte, which is why n is capped at kFlashReadMaxBytes (255).
    params[4] = static_cast<uint8_t>(n);
    // Sized for the largest read. reply_extra adds n to the row's reply length and to a
    // baud-scaled time-out, and the data starts at offset 15: 10 header bytes, the status, then
    // the 4 echoed address bytes. For n = 16 the data is reply[15..30].
    std::array<uint8_t, kReadDataOffset + kFlashReadMaxBytes> reply{};
    Exchange exchange{.params = params, .reply_extra = n, .reply = reply.data()};
    const int result = Run(bc::kFlashRead, exchange);
    if (result == kBootOk)
        std::memcpy(out, reply.data() + kReadDataOffset, static_cast<std::size_t>(n));
    return result;
}

int CBootIntf::FlashRead4K(uint32_t addr, uint8_t* out) {
    if (!out) return kBootMismatch;
    uint8_t params[4];
    put_le32(params, addr);
    // kMaxReplyLength is 4111 = 15 + 4096, exactly the data offset plus one sector.
    std::vector<uint8_t> reply(kMaxReplyLength);
    Exchange exchange{.params = params, .reply = reply.data()};
    const int result = Run(bc::kFlashRead4K, exchange);
    if (result == kBootOk) std::memcpy(out, reply.data() + kReadDataOffset, kFlashSectorSize);
    return result;
}

int CBootIntf::FlashChipErase() {
    const uint8_t params[] = {kChipEraseParam};
    Exchange exchange{.params = params};
    return Run(bc::kFlashChipErase, exchange);
}

int CBootIntf::FlashErase4K(uint32_t addr) {
    uint8_t params[4];
    put_le32(params, addr);
    Exchange exchange{.params = params};
    return Run(bc::kFlashErase4K, exchange);
}

int CBootIntf::FlashReadSR(uint8_t opcode, uint8_t& value) {
    const uint8_t params[] = {opcode};
    // The register value is the second byte after the status, index 12 of this 13-byte reply.
    std::array<uint8_t, 13> reply{};
    Exchange exchange{.params = params, .reply = reply.data()};
    const int result = Run(bc::kFlashReadSR, exchange);
    if (result == kBootOk) value = reply[kLongReplyData + 1];
    return result;
}

int CBootIntf::FlashWriteSR(int count, uint8_t opcode, uint16_t value) {
    // A frame with another count has no defined meaning: nothing is written to the flash.
    if (count != 1 && count != 2) return kBootMismatch;
    // Only the first 1 + count bytes are sent: count 1 gives opcode and low byte, count 2 adds the
    // high byte. reply_extra grows the expected reply by the same count.
    const uint8_t params[] = {opcode, static_cast<uint8_t>(value),
                              static_cast<uint8_t>(value >> 8)};
    Exchange exchange{.params = std::span(params, 1 + static_cast<std::size_t>(count)),
                      .reply_extra = count};
    return Run(bc::kFlashWriteSR, exchange);
}

namespace {

// One raw SPI transfer: the reply's data part is returned whole in `reply`.
int run_spi_transfer(CBootIntf& boot, const uint8_t* tx, int n, std::vector<uint8_t>& reply,
                     CBootIntf::Exchange& exchange) {
    // The reply buffer is sized as the header and status (11 bytes) plus n, with reply_extra n
    // added to the row's reply length.
    reply.assign(kLongReplyData + static_cast<std::size_t>(n), 0);
    // Written into the caller's Exchange so that FlashSpiRead can read matched_length_one_less
    // after Run returns.
    exchange = CBootIntf::Exchange{.params = std::span(tx, static_cast<std::size_t>(n)),
                                   .reply_extra = n,
                                   .reply = reply.data()};
    return boot.Run(bc::kFlashSpiCommand, exchange);
}

bool valid_spi_arguments(const uint8_t* tx, const uint8_t* rx, int n) {
    // With n of 0 nothing is copied either way, so null buffers are accepted only then.
    return n >= 0 && n <= kFlashSectorSize && (n == 0 || (tx && rx));
}

}  // namespace

int CBootIntf::FlashSpiCommand(const uint8_t* tx, uint8_t* rx, int n) {
    if (!valid_spi_arguments(tx, rx, n)) return kBootMismatch;
    std::vector<uint8_t> reply;
    Exchange exchange;
    const int result = run_spi_transfer(*this, tx, n, reply, exchange);
    if (result == kBootOk && n > 0)
        std::memcpy(rx, reply.data() + kLongReplyData, static_cast<std::size_t>(n));
    return result;
}

int CBootIntf::FlashSpiRead(const uint8_t* tx, uint8_t* rx, int n) {
    if (!valid_spi_arguments(tx, rx, n)) return kBootMismatch;
    std::vector<uint8_t> reply;
    Exchange exchange;
    const int result = run_spi_transfer(*this, tx, n, reply, exchange);
    if (result != kBootOk) return result;
    // When the variant with the length field one less matched, the whole n bytes are data at
    // offset 11. Otherwise the first five are the echoed command, so n = 8 copies 3 bytes from
    // offset 16, and n of 5 or less copies nothing yet still returns kBootOk.
    if (exchange.matched_length_one_less) {
        if (n > 0) std::memcpy(rx, reply.data() + kLongReplyData, static_cast<std::size_t>(n));
    } else if (n > kSpiEchoedCommandBytes) {
        // The data follows the echo of the command bytes; fewer bytes than that carry no data.
        std::memcpy(rx, reply.data() + kLongReplyData + kSpiEchoedCommandBytes,
                    static_cast<std::size_t>(n - kSpiEchoedCommandBytes));
    }
    return result;
}

int CBootIntf::FlashGetMID(uint32_t& mid) {
    std::array<uint8_t, 15> reply{};
    Exchange exchange{.params = kReadJedecId, .reply = reply.data()};
    const int result = Run(bc::kFlashGetMID, exchange);
    if (result == kBootOk) {
        // The first of the three bytes lands in bits 0..7 and the third in bits 16..23; bits
        // 24..31 stay zero.
        mid = static_cast<uint32_t>(reply[kMidOffset]) |
              static_cast<uint32_t>(reply[kMidOffset + 1]) << 8 |
              static_cast<uint32_t>(reply[kMidOffset + 2]) << 16;
    }
    return result;
}

int CBootIntf::FlashErase(uint8_t opcode, uint32_t addr) {
    // Opcode first, then the little-endian address: five parameter bytes.
    uint8_t params[5];
    params[0] = opcode;
    put_le32(params + 1, addr);
    Exchange exchange{.params = params};
    return Run(bc::kFlashErase, exchange);
}

}  // namespace qx

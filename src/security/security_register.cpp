/*
 * Builds raw SPI command frames for the flash part's security registers and sends them through
 * CBootIntf. Each addressed command is the opcode followed by a 24-bit address from put_address24.
 * Erase sends one frame and then waits the settle time. Program sends a write enable before every
 * frame, using program_one. Read cuts the request into pieces and copies each reply into the
 * caller's buffer. The boot result of the first failing transfer is returned unchanged, and
 * kBootOk is returned only after every transfer has succeeded.
 */
#include "security/security_register.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "boot/boot_intf.h"
#include "platform/clock.h"

namespace qx {

namespace {

constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kProgram = 0x42;
constexpr uint8_t kErase = 0x44;
constexpr uint8_t kRead = 0x48;
// Opcode and three address bytes.
constexpr int kAddressedCommand = 4;
// ... and the dummy byte of a read.
constexpr int kReadLeadingBytes = 5;

// Stores the address most significant byte first and drops bits above bit 23. For example,
// 0x012345 becomes 01 23 45.
void put_address24(uint8_t* out, uint32_t address) {
    out[0] = static_cast<uint8_t>(address >> 16);
    out[1] = static_cast<uint8_t>(address >> 8);
    out[2] = static_cast<uint8_t>(address);
}

// Sends a write enable before the program frame. If the enable fails, its result is returned and
// the program frame is never sent. The reply buffer matches the frame length only to receive the
// full-duplex bytes, and those bytes are discarded.
int program_one(CBootIntf& boot, uint32_t address, const uint8_t* data, int n) {
    const int enabled = SecurityRegisterWriteEnable(boot);
    if (enabled != kBootOk) return enabled;
    std::vector<uint8_t> tx(kAddressedCommand + static_cast<std::size_t>(n));
    tx[0] = kProgram;
    put_address24(tx.data() + 1, address);
    std::memcpy(tx.data() + kAddressedCommand, data, static_cast<std::size_t>(n));
    std::vector<uint8_t> rx(tx.size());
    return boot.FlashSpiCommand(tx.data(), rx.data(), static_cast<int>(tx.size()));
}

}  // namespace

int SecurityRegisterWriteEnable(CBootIntf& boot) {
    const uint8_t tx = kWriteEnable;
    uint8_t rx = 0;
    return boot.FlashSpiCommand(&tx, &rx, 1);
}

int SecurityRegisterErase(CBootIntf& boot, uint32_t address) {
    // The three bytes after the opcode start as zero and are then overwritten by the address.
    std::array<uint8_t, kAddressedCommand> tx = {kErase};
    put_address24(tx.data() + 1, address);
    std::array<uint8_t, kAddressedCommand> rx{};
    const int result = boot.FlashSpiCommand(tx.data(), rx.data(), kAddressedCommand);
    // The settle pause happens even when the transfer failed, so the next command never follows an
    // erase too soon.
    platform::sleep_ms(kSecurityEraseSettleMs);
    return result;
}

int SecurityRegisterProgram(CBootIntf& boot, uint32_t address, const uint8_t* data, int n) {
    // A non-positive length or a null buffer returns kBootMismatch before anything is sent.
    if (n <= 0 || !data) return kBootMismatch;
    // Data of up to kSecurityProgramSingleMax bytes goes out as a single command. Longer data goes
    // out in kSecurityProgramPage pieces at consecutive addresses. For example, with n = 100 a
    // 64-byte piece is written at address and a 36-byte piece at address + 64. The first piece
    // that fails ends the loop with its result.
    if (n <= kSecurityProgramSingleMax) return program_one(boot, address, data, n);
    for (int done = 0; done < n; done += kSecurityProgramPage) {
        const int piece = std::min(kSecurityProgramPage, n - done);
        const int result =
            program_one(boot, address + static_cast<uint32_t>(done), data + done, piece);
        if (result != kBootOk) return result;
    }
    return kBootOk;
}

int SecurityRegisterRead(CBootIntf& boot, uint32_t address, uint8_t* out, int n) {
    if (n <= 0 || !out) return kBootMismatch;
    // Both buffers are sized once for the largest piece. A shorter final piece sends only its own
    // length.
    std::vector<uint8_t> tx(kReadLeadingBytes + kSecurityReadPiece);
    std::vector<uint8_t> rx(tx.size());
    for (int done = 0; done < n; done += kSecurityReadPiece) {
        // For example, with n = 600 the pieces are 256, 256 and 88 bytes, at address, address +
        // 256 and address + 512.
        const int piece = std::min(kSecurityReadPiece, n - done);
        // Zeroing the frame on every pass clears the dummy byte and any tail bytes left from the
        // previous piece.
        std::fill(tx.begin(), tx.end(), 0);
        tx[0] = kRead;
        put_address24(tx.data() + 1, address + static_cast<uint32_t>(done));
        // FlashSpiRead hands back the bytes after the five leading ones.
        const int result = boot.FlashSpiRead(tx.data(), rx.data(), kReadLeadingBytes + piece);
        if (result != kBootOk) return result;
        std::memcpy(out + done, rx.data(), static_cast<std::size_t>(piece));
    }
    return kBootOk;
}

}  // namespace qx

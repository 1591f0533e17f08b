#pragma once
// The flash part's security registers, reached with raw SPI transfers through the
// boot loader. Addresses are 24 bits, sent most significant byte first. Each
// function returns the boot result of its transfers: kBootOk (1), kBootTimeout (-1)
// or kBootMismatch (-2, also for arguments that cannot be sent).
#include <cstdint>

namespace qx {

class CBootIntf;

// Programs of fewer bytes go out as one command; longer data in pages of this size.
constexpr int kSecurityProgramSingleMax = 32;
constexpr int kSecurityProgramPage = 64;
// Reads are cut into pieces of this size so that each reply arrives well within the
// SPI command's 0.2 s time-out even at 115200 baud.
constexpr int kSecurityReadPiece = 256;
// The part needs this long after an erase before the next command.
constexpr uint32_t kSecurityEraseSettleMs = 8;

// 0x06.
int SecurityRegisterWriteEnable(CBootIntf& boot);
// 0x44 and the address, then the settle time. The caller sends the write enable.
int SecurityRegisterErase(CBootIntf& boot, uint32_t address);
// 0x42, the address, the data; every command is preceded by a write enable.
int SecurityRegisterProgram(CBootIntf& boot, uint32_t address, const uint8_t* data, int n);
// 0x48, the address and a dummy byte; n data bytes to out.
int SecurityRegisterRead(CBootIntf& boot, uint32_t address, uint8_t* out, int n);

}  // namespace qx

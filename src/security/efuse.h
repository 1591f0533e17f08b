#pragma once
// eFuse bytes through the chip's eFuse control register (its data register follows at
// control + 4). Bits can only be set. Each call returns 1 or a negative status.
#include <cstdint>
#include <map>
#include <string>

namespace qx {

class Download;

// What the eFuse pass does with one byte index.
struct EfuseByteRequest {
    std::string mode;  // "write" burns `value`; anything else only reads
    std::string flag;  // "true" once an entry has named the byte
    uint8_t value = 0;
};
using EfuseByteMap = std::map<int, EfuseByteRequest>;

// The chips whose eFuse and OTP access goes through the access-enable bit (QX5920, QX5630,
// QX5760): their program words carry it and their OTP power steps raise and lower it.
bool uses_efuse_enable_bit(uint8_t chip_kind);

// The byte at `index`: -3 start write failed, -5 busy > 1 s, -6 poll read failed,
// -7 data read failed, -8 data not valid.
int read_efuse_byte(Download& d, uint32_t ctrl_reg, int index, uint8_t& value);

// The eFuse pass: bytes first .. first+count-1, each read, burnt when its map entry writes
// (value from `values`), read back and repeated up to 10 times.
int write_efuse_bytes(Download& d, uint32_t ctrl_reg, uint32_t enable_reg, int enable_bit,
                      int first, int count, const uint8_t* values, const EfuseByteMap& map);

// Sets `bits` in the eFuse byte at `index` (command-line and QXAESRDM writes).
int EfuseWriteByte(Download& d, uint32_t ctrl_reg, uint32_t enable_reg, int enable_bit, int index,
                   uint8_t bits);

}  // namespace qx

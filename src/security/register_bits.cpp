/*
 * Three register helpers built on the controller's ReadRegister and WriteRegister: a write retried
 * up to three times, and two read-modify-writes. The two read-modify-writes return 1, or the
 * caller's status for whichever of the read or the write failed. change_register_bit writes
 * through write_register_retry; modify_register writes once.
 */
#include "security/register_bits.h"

#include "controller/download.h"

namespace qx {

int write_register_retry(Download& d, uint32_t reg, uint32_t value) {
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt)
        if (d.WriteRegister(reg, value) == 1) return 1;
    return -1;
}

int modify_register(Download& d, uint32_t reg, uint32_t set, uint32_t clear, int read_failed,
                    int write_failed) {
    uint32_t value = 0;
    if (d.ReadRegister(reg, value) != 1) return read_failed;
    // Clear is applied after set, so a bit named in both ends up lowered. Example: value 0x0F with
    // set 0x30 and clear 0x11 gives 0x2E.
    return d.WriteRegister(reg, (value | set) & ~clear) == 1 ? 1 : write_failed;
}

int change_register_bit(Download& d, uint32_t reg, int bit, bool raise, int read_failed,
                        int write_failed) {
    uint32_t value = 0;
    if (d.ReadRegister(reg, value) != 1) return read_failed;
    // bit must be within 0..31 for the shift.
    value = raise ? value | (1u << bit) : value & ~(1u << bit);
    return write_register_retry(d, reg, value) == 1 ? 1 : write_failed;
}

}  // namespace qx

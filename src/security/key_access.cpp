/*
 * Raises and lowers a chip's key-register access bits, keeping a mask of the raised ones so that
 * the destructor lowers whatever is still raised, newest index first.
 */
#include "security/key_access.h"

#include "platform/clock.h"
#include "security/register_bits.h"

namespace qx {

KeyAccess::~KeyAccess() {
    // A failed step leaves the key registers open otherwise; best effort, already reported.
    for (int i = count_ - 1; i >= 0; --i)
        if (raised_ & (1u << i)) lower(i, 0, 0);
}

int KeyAccess::raise(int index, int read_failed, int write_failed) {
    const KeyAccessBit& bit = bits_[index];
    const int ret = change_register_bit(d_, bit.reg, bit.bit, true, read_failed, write_failed);
    if (ret != 1) return ret;
    // A bit is marked only after its write succeeds; lower clears the mark first, so the
    // destructor never retries it.
    raised_ |= 1u << index;
    platform::sleep_ms(bit.settle_ms);
    return 1;
}

int KeyAccess::lower(int index, int read_failed, int write_failed) {
    raised_ &= ~(1u << index);
    const KeyAccessBit& bit = bits_[index];
    return change_register_bit(d_, bit.reg, bit.bit, false, read_failed, write_failed);
}

}  // namespace qx

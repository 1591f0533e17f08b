#pragma once
// Read-modify-write of one register bit with the controller's register access, giving the
// caller's status for a failed read or a failed write.
#include <cstdint>

namespace qx {

class Download;

// Read-modify-write with one write attempt: the register's value with `set` raised and `clear`
// lowered. 1, `read_failed` or `write_failed`.
int modify_register(Download& d, uint32_t reg, uint32_t set, uint32_t clear, int read_failed,
                    int write_failed);

// As modify_register for one bit, the write tried up to three times. 1, `read_failed` or
// `write_failed`.
int change_register_bit(Download& d, uint32_t reg, int bit, bool raise, int read_failed,
                        int write_failed);

// A key word written up to three times: the controller's register write tries once, and
// writing the same word again is harmless. 1 or -1.
int write_register_retry(Download& d, uint32_t reg, uint32_t value);

}  // namespace qx

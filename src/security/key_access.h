#pragma once
// The access-enable bits that open a chip's key registers. They are lowered again on
// success by the caller (with its statuses) and, after a failure, by the guard.
#include <cstdint>

namespace qx {

class Download;

struct KeyAccessBit {
    uint32_t reg;
    int bit;
    uint32_t settle_ms;  // pause after raising it
};

class KeyAccess {
public:
    KeyAccess(Download& d, const KeyAccessBit* bits, int count)
        : d_(d), bits_(bits), count_(count) {}
    ~KeyAccess();
    KeyAccess(const KeyAccess&) = delete;
    KeyAccess& operator=(const KeyAccess&) = delete;

    // Raises bit `index` and waits its settle time: 1, `read_failed` or `write_failed`.
    int raise(int index, int read_failed, int write_failed);
    // Lowers bit `index`: 1, `read_failed` or `write_failed`.
    int lower(int index, int read_failed, int write_failed);

private:
    Download& d_;
    const KeyAccessBit* bits_;
    int count_;
    unsigned raised_ = 0;
};

}  // namespace qx

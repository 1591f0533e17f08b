#pragma once
// A console progress line redrawn only when its percentage changes (a 16 MiB dump has
// 4096 sectors).
#include <cstdint>

#include "controller/download.h"

namespace qx {

class BtProgress {
public:
    BtProgress(Download& download, const char* label) : download_(download), label_(label) {}

    void update(uint64_t done, uint64_t total) {
        const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (percent == shown_) return;
        shown_ = percent;
        download_.progress(label_, percent);
    }

private:
    Download& download_;
    const char* label_;
    int shown_ = -1;
};

}  // namespace qx

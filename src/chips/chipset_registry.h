#pragma once
// Which family class serves which chip kind.
#include "boot/chip_kind.h"
#include "chips/wifi_chipset.h"

namespace qx {

struct ChipFamily {
    ChipKind kind;
    CQX_WIFI_CHIPSET* (*create)(Download* download);
    // Logged when the family is chosen.
    const char* message;
};

// The family of a kind, or null for kinds without one (QX5410A, QX5380A).
const ChipFamily* find_chip_family(ChipKind kind);

}  // namespace qx

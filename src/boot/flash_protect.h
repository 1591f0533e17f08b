#pragma once
// Results of the block-protect and status-bit operations of Download, and the
// status read they share.
#include <cstdint>

#include "boot/flash_table.h"

namespace qx {

class CBootIntf;

// SetFlashProtect.
constexpr int kProtectOk = 1;
constexpr int kProtectUnknownFlash = -1;
// The bits did not reach the wanted pattern within 5 s.
constexpr int kProtectTimeout = -2;
// GetFlashStatusBits and SetFlashStatusBits for a MID that is not in the table.
constexpr int kStatusUnknownFlash = 255;

// Status bytes 0..2 in bits 0..23; a byte whose read fails counts as 0.
uint32_t read_flash_status(CBootIntf& boot, const FlashInfo& row);

}  // namespace qx

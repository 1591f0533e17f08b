#pragma once
// The steps of Download::get_chip_info, callable one by one.
#include <cstdint>

namespace qx {

class Download;
struct DownloadSettings;

// The chip's MID when the run says the chip has no separate flash part.
constexpr uint32_t kNoFlashPartMid = 0x5851FF;

// Reads the identification register, sets m_chip_kind and creates the family:
// 1, or 0 when the bus was lost.
int identify_chip(Download& d, const DownloadSettings& record);

// Reads and validates the flash MID (m_flash_mid, m_flash_info): 1, or 0 when no
// supported flash part answered.
int identify_flash(Download& d, const DownloadSettings& record);

}  // namespace qx

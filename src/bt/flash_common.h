#pragma once
// The Bluetooth/generic family: chips named 0x3000, or any chip when the run asks
// to treat every chip alike.
#include "chips/wifi_chipset.h"

namespace qx {

class CQX_FLASH_COMMON : public CQX_WIFI_CHIPSET {
public:
    explicit CQX_FLASH_COMMON(Download* download) : m_download(download) {}

    // Not owned: the controller that created the family.
    Download* m_download;
};

}  // namespace qx

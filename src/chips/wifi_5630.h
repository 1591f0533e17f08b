#pragma once
// The QX5630 family (also the chips answering 0x5690): the only one with an
// external QSPI flash and the QXAESRDM mode.
#include <cstdint>

#include "chips/wifi_chipset.h"

namespace qx {

class CQX_WIFI_5630 : public CQX_WIFI_CHIPSET {
public:
    explicit CQX_WIFI_5630(Download* download) : m_download(download) {}

    bool do_Download_Start() override;

    // The internal download or read, then the same for the image of the external QSPI flash.
    bool do_Download_QSPI_Start() override;
    bool do_Read_QSPI_Start() override;

    // End of the region a valid QXAESRDM record in flash protects (its second word).
    uint32_t m_rdm_protect_end = 0;
    // Not owned: the controller that created the family.
    Download* m_download;
};

}  // namespace qx

#pragma once
// The QX5270N family: the shared sequence without the TH25Q patch and the flash test.
#include "chips/wifi_chipset.h"

namespace qx {

class CQX_WIFI_5270N : public CQX_WIFI_CHIPSET {
public:
    explicit CQX_WIFI_5270N(Download* download) : m_download(download) {}

    bool do_Download_Start() override;

    // Not owned: the controller that created the family.
    Download* m_download;
};

}  // namespace qx

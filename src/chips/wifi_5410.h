#pragma once
// The QX5410 family: writes without per-sector verification and never touches the flash protection.
#include "chips/wifi_chipset.h"

namespace qx {

class CQX_WIFI_5410 : public CQX_WIFI_CHIPSET {
public:
    explicit CQX_WIFI_5410(Download* download) : m_download(download) {}

    bool do_Download_Start() override;

    // Not owned: the controller that created the family.
    Download* m_download;
};

}  // namespace qx

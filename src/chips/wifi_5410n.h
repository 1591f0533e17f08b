#pragma once
// The QX5410N family (also every chip whose identification value is unknown).
#include "chips/wifi_chipset.h"

namespace qx {

class CQX_WIFI_5410N : public CQX_WIFI_CHIPSET {
public:
    explicit CQX_WIFI_5410N(Download* download) : m_download(download) {}

    bool do_Download_Start() override;

    // Not owned: the controller that created the family.
    Download* m_download;
};

}  // namespace qx

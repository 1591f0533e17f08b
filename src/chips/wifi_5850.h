#pragma once
// The QX5850 family: early eFuse write and its own user-operate variant.
#include "chips/wifi_chipset.h"

namespace qx {

class CQX_WIFI_5850 : public CQX_WIFI_CHIPSET {
public:
    explicit CQX_WIFI_5850(Download* download) : m_download(download) {}

    bool do_Download_Start() override;

    // Not owned: the controller that created the family.
    Download* m_download;
};

}  // namespace qx

#pragma once
// The QX5920 family: images placed by its start-address rule, eFuse and public key written early.
#include "chips/wifi_chipset.h"

namespace qx {

class CQX_WIFI_5920 : public CQX_WIFI_CHIPSET {
public:
    explicit CQX_WIFI_5920(Download* download) : m_download(download) {}

    bool do_Download_Start() override;

    // Not owned: the controller that created the family.
    Download* m_download;
};

}  // namespace qx

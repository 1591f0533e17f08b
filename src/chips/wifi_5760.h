#pragma once
// The QX5760 family (also the chips answering 0x4410): secure-code writer and secure boot.
#include "chips/wifi_chipset.h"

namespace qx {

class CQX_WIFI_5760 : public CQX_WIFI_CHIPSET {
public:
    explicit CQX_WIFI_5760(Download* download) : m_download(download) {}

    bool do_Download_Start() override;

    // Not owned: the controller that created the family.
    Download* m_download;
};

}  // namespace qx

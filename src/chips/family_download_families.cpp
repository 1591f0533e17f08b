// Each family's download: the shared sequence with the family's row.
#include "chips/family_download.h"
#include "chips/wifi_5270n.h"
#include "chips/wifi_5410.h"
#include "chips/wifi_5410n.h"
#include "chips/wifi_5630.h"
#include "chips/wifi_5760.h"
#include "chips/wifi_5850.h"
#include "chips/wifi_5920.h"

namespace qx {

// QX5410 does not use the shared sequence or a row.
bool CQX_WIFI_5410::do_Download_Start() { return RunQx5410Download(*m_download); }

bool CQX_WIFI_5410N::do_Download_Start() {
    return RunFamilyDownload(*m_download, *this, kQx5410nDownload);
}

// Passing the family itself lets the QX5630 row's qspi_dispatch hand off to this object's
// do_Download_QSPI_Start.
bool CQX_WIFI_5630::do_Download_Start() {
    return RunFamilyDownload(*m_download, *this, kQx5630Download);
}

bool CQX_WIFI_5850::do_Download_Start() {
    return RunFamilyDownload(*m_download, *this, kQx5850Download);
}

bool CQX_WIFI_5270N::do_Download_Start() {
    return RunFamilyDownload(*m_download, *this, kQx5270nDownload);
}

bool CQX_WIFI_5760::do_Download_Start() {
    return RunFamilyDownload(*m_download, *this, kQx5760Download);
}

bool CQX_WIFI_5920::do_Download_Start() {
    return RunFamilyDownload(*m_download, *this, kQx5920Download);
}

}  // namespace qx

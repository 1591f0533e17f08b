#include "chips/wifi_chipset.h"

#include "app/log.h"

namespace qx {

namespace {

CQX_WIFI_CHIPSET* g_current_chipset = nullptr;

}  // namespace

bool CQX_WIFI_CHIPSET::not_built(const char* operation) {
    log(kLogWarning, "%s is not built yet", operation);
    return false;
}

bool CQX_WIFI_CHIPSET::do_Download_Start() { return not_built("do_Download_Start"); }

bool CQX_WIFI_CHIPSET::do_Read_Start() { return not_built("do_Read_Start"); }

bool CQX_WIFI_CHIPSET::do_Erase_Start() { return not_built("do_Erase_Start"); }

bool CQX_WIFI_CHIPSET::do_Reserved() { return false; }

bool CQX_WIFI_CHIPSET::do_Download_QSPI_Start() {
    log(kLogWarning, "do_Download_QSPI_Start: this chip has no external QSPI flash");
    return false;
}

bool CQX_WIFI_CHIPSET::do_Read_QSPI_Start() {
    log(kLogWarning, "do_Read_QSPI_Start: this chip has no external QSPI flash");
    return false;
}

void ChipsetDeleter::operator()(CQX_WIFI_CHIPSET* chipset) const {
    if (chipset == g_current_chipset) g_current_chipset = nullptr;
    delete chipset;
}

CQX_WIFI_CHIPSET* current_chipset() { return g_current_chipset; }

void set_current_chipset(CQX_WIFI_CHIPSET* chipset) { g_current_chipset = chipset; }

}  // namespace qx

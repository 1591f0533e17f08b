/*
 * Maps each chip kind to a factory and a log message through a fixed table of eight rows.
 * find_chip_family scans the table for a matching kind and returns a pointer into it, which stays
 * valid for the whole program; kinds with no row give null. Each factory builds its family on the
 * heap with the Download and also stores the Download in m_controller.
 */
#include "chips/chipset_registry.h"

#include <array>

#include "bt/flash_common.h"
#include "chips/wifi_5270n.h"
#include "chips/wifi_5410.h"
#include "chips/wifi_5410n.h"
#include "chips/wifi_5630.h"
#include "chips/wifi_5760.h"
#include "chips/wifi_5850.h"
#include "chips/wifi_5920.h"

namespace qx {

namespace {

// Nothing in this file deletes the object; the raw pointer goes to whoever calls the row's create.
template <class Family>
CQX_WIFI_CHIPSET* create(Download* download) {
    auto* family = new Family(download);
    family->m_controller = download;
    return family;
}

// clang-format off
constexpr std::array<ChipFamily, 8> kChipFamilies = {{
    {.kind = SOC_QX5410,  .create = create<CQX_WIFI_5410>,    .message = "Current Chip is : QX5410"},
    {.kind = SOC_QX5920,  .create = create<CQX_WIFI_5920>,    .message = "Current Chip is : QX5920"},
    {.kind = SOC_QX5410N, .create = create<CQX_WIFI_5410N>,   .message = "Current Chip is : QX5410N"},
    {.kind = SOC_QX5630,  .create = create<CQX_WIFI_5630>,    .message = "Current Chip is : QX5630"},
    {.kind = SOC_QX5760,  .create = create<CQX_WIFI_5760>,    .message = "Current Chip is : QX5760"},
    {.kind = SOC_QX5850,  .create = create<CQX_WIFI_5850>,    .message = "Current Chip is : QX5850"},
    {.kind = SOC_QX5270N, .create = create<CQX_WIFI_5270N>,   .message = "Current Chip is : QX5270N"},
    {.kind = SOC_GENERIC, .create = create<CQX_FLASH_COMMON>, .message = "Current Chip is : Generic Chip"},
}};
// clang-format on

}  // namespace

// Linear scan in table order; the first row whose kind matches wins.
const ChipFamily* find_chip_family(ChipKind kind) {
    for (const ChipFamily& family : kChipFamilies) {
        if (family.kind == kind) return &family;
    }
    return nullptr;
}

}  // namespace qx

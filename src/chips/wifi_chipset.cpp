#include "chips/wifi_chipset.h"

#include <array>

#include "app/log.h"
#include "boot/boot_intf.h"
#include "boot/chip_kind.h"
#include "chips/flash_read.h"
#include "controller/download.h"
#include "security/qx5630_security.h"

namespace qx {

namespace {

CQX_WIFI_CHIPSET* g_current_chipset = nullptr;

constexpr int kFinishBaud = 115200;
constexpr int kFastClock = 2;

// The link-speed step some families take before reading at a high baud rate.
enum class HighBaudRelink { None, Apll, Qx5760 };

// How the read and erase operations of one chip kind differ from the common pattern.
struct ReadEraseFamily {
    ChipKind kind;
    // A read of the external QSPI flash goes to do_Read_QSPI_Start.
    bool reads_qspi;
    HighBaudRelink relink;
    // After a fast-eFuse read the chip's eFuse bytes 0-3 are read too.
    bool reads_efuse_after_fast_op;
    EraseFlowTraits erase;
    // The QX5410's own ending: a successful run only reboots and closes the port.
    bool short_finish;
};

// clang-format off
constexpr std::array<ReadEraseFamily, 7> kReadEraseFamilies = {{
    {.kind = SOC_QX5410, .reads_qspi = false, .relink = HighBaudRelink::None,
     .reads_efuse_after_fast_op = false,
     .erase = {.checks_flash = false, .retries_mid = false}, .short_finish = true},
    {.kind = SOC_QX5410N, .reads_qspi = false, .relink = HighBaudRelink::None,
     .reads_efuse_after_fast_op = false,
     .erase = {.checks_flash = true, .retries_mid = true}, .short_finish = false},
    {.kind = SOC_QX5630, .reads_qspi = true, .relink = HighBaudRelink::Apll,
     .reads_efuse_after_fast_op = true,
     .erase = {.checks_flash = true, .retries_mid = false}, .short_finish = false},
    {.kind = SOC_QX5850, .reads_qspi = false, .relink = HighBaudRelink::None,
     .reads_efuse_after_fast_op = false,
     .erase = {.checks_flash = true, .retries_mid = true}, .short_finish = false},
    {.kind = SOC_QX5270N, .reads_qspi = false, .relink = HighBaudRelink::None,
     .reads_efuse_after_fast_op = false,
     .erase = {.checks_flash = true, .retries_mid = true}, .short_finish = false},
    {.kind = SOC_QX5760, .reads_qspi = false, .relink = HighBaudRelink::Qx5760,
     .reads_efuse_after_fast_op = false,
     .erase = {.checks_flash = true, .retries_mid = false}, .short_finish = false},
    {.kind = SOC_QX5920, .reads_qspi = false, .relink = HighBaudRelink::None,
     .reads_efuse_after_fast_op = false,
     .erase = {.checks_flash = true, .retries_mid = false}, .short_finish = false},
}};
// clang-format on

// Null for kinds served otherwise (the generic family has its own operations).
const ReadEraseFamily* read_erase_family(ChipKind kind) {
    for (const ReadEraseFamily& family : kReadEraseFamilies) {
        if (family.kind == kind) return &family;
    }
    return nullptr;
}

void reboot_if_asked(Download& d, CBootIntf& boot) {
    if (d.m_reboot == 1) boot.Reboot();
}

// Always run at the end of an operation; a failed reconnect does not change the result.
bool finish(Download& d, const ReadEraseFamily& family, bool ok) {
    CBootIntf boot(&d.m_uart);
    reboot_if_asked(d, boot);
    d.log(kLogInfo, "Boot_Reboot\n");
    d.m_uart.ClosePort();
    if (family.short_finish && ok) return ok;
    if (d.connect(d.m_port, kFinishBaud) != 1) d.log(kLogInfo, "Connect device fail!");
    if (family.short_finish) reboot_if_asked(d, boot);
    d.m_uart.ClosePort();
    return ok;
}

bool high_baud_relink(Download& d, HighBaudRelink relink) {
    if (relink == HighBaudRelink::None || d.m_high_speed != 1) return true;
    d.EffectiveBaud(kFastClock);
    if (relink == HighBaudRelink::Apll) {
        if (!d.sys_hal_early_init(d.m_baudrate)) {
            d.log(kLogWarning, "use_apll_set_baudrate failed");
            return false;
        }
        d.log(kLogInfo, "use_apll_set_baudrate success");
        return true;
    }
    if (!d.set_high_baudrate_qx5760(d.m_baudrate)) {
        d.log(kLogWarning, "set_high_baudrate failed");
        return false;
    }
    d.log(kLogInfo, "set_high_baudrate success");
    return true;
}

}  // namespace

bool CQX_WIFI_CHIPSET::unsupported(const char* operation) {
    log(kLogWarning, "%s is not supported for this chip", operation);
    return false;
}

bool CQX_WIFI_CHIPSET::do_Download_Start() { return unsupported("do_Download_Start"); }

bool CQX_WIFI_CHIPSET::do_Read_Start() {
    const ReadEraseFamily* row =
        m_controller ? read_erase_family(m_controller->m_chip_kind) : nullptr;
    if (!row) return unsupported("do_Read_Start");
    Download& d = *m_controller;
    const ReadEraseFamily& family = *row;
    DownloadSettings settings;
    d.get_settings(settings);
    if (family.reads_qspi && settings.qspi_image) return do_Read_QSPI_Start();
    const bool ok = ReadInternalFlash(d, settings);
    // The QX5630 shows eFuse bytes 0-3 after a fast-eFuse read; a failed eFuse read ends the
    // operation without the finishing step.
    if (ok && family.reads_efuse_after_fast_op && settings.fast_efuse_op &&
        !ReadEfuseAfterFastOp(d))
        return false;
    return finish(d, family, ok);
}

bool ReadInternalFlash(Download& d, DownloadSettings& settings) {
    const ReadEraseFamily* family = read_erase_family(d.m_chip_kind);
    if (!family || (settings.file_list.empty() && !settings.fast_efuse_op)) return false;
    return high_baud_relink(d, family->relink) && ReadFiles(d, settings);
}

bool CQX_WIFI_CHIPSET::do_Erase_Start() {
    const ReadEraseFamily* row =
        m_controller ? read_erase_family(m_controller->m_chip_kind) : nullptr;
    if (!row) return unsupported("do_Erase_Start");
    Download& d = *m_controller;
    const ReadEraseFamily& family = *row;
    DownloadSettings settings;
    d.get_settings(settings);
    return finish(d, family, EraseFiles(d, settings, family.erase));
}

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

#pragma once
// The interface every chip family implements (the Wi-Fi families and the
// Bluetooth/generic one). The controller creates one family object when the chip
// is identified and calls one of its operations per run.
#include <cstdint>
#include <memory>

namespace qx {

class Download;

class CQX_WIFI_CHIPSET {
public:
    CQX_WIFI_CHIPSET() = default;
    CQX_WIFI_CHIPSET(const CQX_WIFI_CHIPSET&) = delete;
    CQX_WIFI_CHIPSET& operator=(const CQX_WIFI_CHIPSET&) = delete;

    // The slots keep this order in every family.
    virtual ~CQX_WIFI_CHIPSET() = default;
    // Each operation takes everything from the controller and returns true for success.
    virtual bool do_Download_Start();
    virtual bool do_Read_Start();
    virtual bool do_Erase_Start();
    // Never called by the controller; false in every family.
    virtual bool do_Reserved();
    // The external QSPI flash: only the QX5630 family has one.
    virtual bool do_Download_QSPI_Start();
    virtual bool do_Read_QSPI_Start();

    // Overwritten by the controller with its own retry count right after creation.
    int32_t m_retry_count = 20;
    // Not owned: the controller that created the family (the same one as the families'
    // m_download); the shared read and erase operations reach it through this.
    Download* m_controller = nullptr;

protected:
    // Logs "<operation> is not supported for this chip" and returns false.
    static bool unsupported(const char* operation);
};

// Owns the family object; also clears the process-wide pointer when it deletes the current one.
struct ChipsetDeleter {
    void operator()(CQX_WIFI_CHIPSET* chipset) const;
};
using ChipsetPtr = std::unique_ptr<CQX_WIFI_CHIPSET, ChipsetDeleter>;

// The family object of the identified chip (owned by the controller), or null.
CQX_WIFI_CHIPSET* current_chipset();
void set_current_chipset(CQX_WIFI_CHIPSET* chipset);

}  // namespace qx

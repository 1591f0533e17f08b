#pragma once
// The download of the Wi-Fi families: one sequence of steps, each family choosing by
// its row which steps run (QX5410 has its own, shorter sequence).
#include <cstdint>

#include "security/provisioning.h"

namespace qx {

class CQX_WIFI_CHIPSET;
class Download;
struct DownloadSettings;

enum class HighBaudRelink { None, Apll, Qx5760 };
enum class UserOperateVariant { None, Common, Qx5630, Qx5850 };

struct FamilyDownloadSteps {
    bool start_address_rule = false;  // QX5920: register 0x802740 places the images
    bool qspi_dispatch = false;       // QX5630: an external-flash image goes to the QSPI download
    bool early_efuse = false;
    bool public_key = false;   // QX5920: after the early eFuse write
    bool otp_entries = false;  // QX5630: OTP image entries go to OTP, not flash
    bool th25q_patch = false;
    HighBaudRelink relink = HighBaudRelink::None;
    bool late_efuse = false;
    // QX5760: flash MID checked first, secure-code writer, provisioning tolerance,
    // write restarts, OTP keys before and secure-boot enable after the late eFuse write.
    bool qx5760_rules = false;
    UserOperateVariant user_operate = UserOperateVariant::None;
    // Null for the QX5850, whose variant brings its own.
    const UserOperateRegisters* registers = nullptr;
    bool rdm_and_command_line = false;  // QX5630: after user_operate
    bool flash_test = false;
    // Cleared when the link goes on after the download (the QX5630 external flash): no
    // reboot, port close or reconnect at the end.
    bool finishes = true;
};

extern const FamilyDownloadSteps kQx5410nDownload;
extern const FamilyDownloadSteps kQx5630Download;
extern const FamilyDownloadSteps kQx5850Download;
extern const FamilyDownloadSteps kQx5270nDownload;
extern const FamilyDownloadSteps kQx5760Download;
extern const FamilyDownloadSteps kQx5920Download;

constexpr uint32_t kQx5920PlacementRegister = 0x802740;
constexpr uint32_t kQx5920FreePlacement = 0x1E00;
constexpr int kQx5760WriteRestarts = 10;

bool RunFamilyDownload(Download& d, CQX_WIFI_CHIPSET& family, const FamilyDownloadSteps& steps);
bool RunQx5410Download(Download& d);

// The QX5920 rule for the selected entries given the register value; logs the refusal.
bool Qx5920PlacementAllowed(Download& d, const DownloadSettings& settings, uint32_t register_value);
// Every selected entry ends within the flash; logs the refusal.
bool FilesFitFlash(Download& d, const DownloadSettings& settings);

}  // namespace qx

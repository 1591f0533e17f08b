#pragma once
// The loader's secure-boot commands: secure-boot ("cbus") mode in and out, and the start
// and stop of a BL2 upgrade.
#include "boot/boot_command_table.h"

namespace qx::secure_boot_commands {

// 12 payload bytes (two header words and the load address) and their CRC; reply 11 00.
extern const BootCommand kEnterSecureBootMode;
// No payload; reply 12 00.
extern const BootCommand kExitSecureBootMode;
// Reply 17 00 and the boot flag.
extern const BootCommand kBl2UpgradeStart;
// Reply 18 00.
extern const BootCommand kBl2UpgradeStop;

}  // namespace qx::secure_boot_commands

/*
 * Defines the four secure-boot entries of the boot command table. Each one expects a reply
 * carrying its own command code and ends with one zero trailer byte. Only Bl2UpgradeStart waits
 * long, 15 s against 0.1 s for the others, and it expects a nine-byte reply rather than eight.
 */
#include "security/secure_boot_commands.h"

namespace qx::secure_boot_commands {

const BootCommand kEnterSecureBootMode = {.name = "enterSecureBootMode",
                                          .code = 0x11,
                                          .reply_code = 0x11,
                                          .reply_length = 8,
                                          .trailer = {0x00},
                                          .trailer_length = 1,
                                          .timeout_s = 0.1};

// exitSecureBootMode repeats this for up to 10 s.
const BootCommand kExitSecureBootMode = {.name = "exitSecureBootMode",
                                         .code = 0x12,
                                         .reply_code = 0x12,
                                         .reply_length = 8,
                                         .trailer = {0x00},
                                         .trailer_length = 1,
                                         .timeout_s = 0.1};

// The extra reply byte over the other commands carries the boot flag.
const BootCommand kBl2UpgradeStart = {.name = "Bl2UpgradeStart",
                                      .code = 0x17,
                                      .reply_code = 0x17,
                                      .reply_length = 9,
                                      .trailer = {0x00},
                                      .trailer_length = 1,
                                      .timeout_s = 15.0};

const BootCommand kBl2UpgradeStop = {.name = "Bl2UpgradeStop",
                                     .code = 0x18,
                                     .reply_code = 0x18,
                                     .reply_length = 8,
                                     .trailer = {0x00},
                                     .trailer_length = 1,
                                     .timeout_s = 0.1};

}  // namespace qx::secure_boot_commands

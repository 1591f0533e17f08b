// Which download steps each family runs.
#include "chips/family_download.h"

namespace qx {

namespace {

// Register parameters are kept as hex text and passed to user_operate as they are.
constexpr UserOperateRegisters kQx5410nRegisters = {.efuse_byte_count = "0x20",
                                                    .efuse_enable_bit = "0x1F",
                                                    .efuse_ctrl_reg = "0x00800074",
                                                    .efuse_enable_reg = "0x00800008",
                                                    .otp_power_reg = "0x0"};
constexpr UserOperateRegisters kQx5630Registers = {.efuse_byte_count = "0x4",
                                                   .efuse_enable_bit = "0x1F",
                                                   .efuse_ctrl_reg = "0x44880010",
                                                   .efuse_enable_reg = "0x44880010",
                                                   .otp_power_reg = "0x44010040"};
// Shared by QX5760 and QX5920.
constexpr UserOperateRegisters kQx5760Registers = {.efuse_byte_count = "0x20",
                                                   .efuse_enable_bit = "0x1F",
                                                   .efuse_ctrl_reg = "0x44880000",
                                                   .efuse_enable_reg = "0x44880000",
                                                   .otp_power_reg = "0x4B00800C"};

}  // namespace

// QX5410N writes eFuse only after the write pass, with no early eFuse, relink or QSPI work.
const FamilyDownloadSteps kQx5410nDownload = {
    .th25q_patch = true,
    .late_efuse = true,
    .user_operate = UserOperateVariant::Common,
    .registers = &kQx5410nRegisters,
    .flash_test = true,
};

// The row with the most steps: QSPI hand-off, early eFuse, OTP entries, APLL relink, its own
// user-operate variant and the command-line step. `finishes` keeps its default here too.
const FamilyDownloadSteps kQx5630Download = {
    .qspi_dispatch = true,
    .early_efuse = true,
    .otp_entries = true,
    .th25q_patch = true,
    .relink = HighBaudRelink::Apll,
    .user_operate = UserOperateVariant::Qx5630,
    .registers = &kQx5630Registers,
    .rdm_and_command_line = true,
    .flash_test = true,
};

// The QX5850 variant brings its own register parameters.
const FamilyDownloadSteps kQx5850Download = {
    .early_efuse = true,
    .th25q_patch = true,
    .user_operate = UserOperateVariant::Qx5850,
    .flash_test = true,
};

// Beyond the steps every row gets (flash check, size check, erase and write, protection, finish),
// only the late eFuse write runs: no user-operate step and no flash test.
const FamilyDownloadSteps kQx5270nDownload = {
    .late_efuse = true,
};

// Relinks through its own high-baud call and adds the QX5760 rules: secure-code writer, tolerance
// and write restarts.
const FamilyDownloadSteps kQx5760Download = {
    .relink = HighBaudRelink::Qx5760,
    .late_efuse = true,
    .qx5760_rules = true,
    .user_operate = UserOperateVariant::Common,
    .registers = &kQx5760Registers,
    .flash_test = true,
};

// Reuses the QX5760 registers. It is the only row with the placement rule and public-key write,
// and it has no TH25Q patch.
const FamilyDownloadSteps kQx5920Download = {
    .start_address_rule = true,
    .early_efuse = true,
    .public_key = true,
    .user_operate = UserOperateVariant::Common,
    .registers = &kQx5760Registers,
    .flash_test = true,
};

}  // namespace qx

#pragma once
// The pieces of the eFuse/OTP executors: one run over a description with the chip's
// register parameters, the checks of the whole description before anything is written,
// and the targets an entry can name.
#include <cstdint>
#include <string>
#include <vector>

#include "security/efuse.h"
#include "security/otp.h"
#include "security/user_operate_config.h"

namespace qx {

class Download;

// Statuses of user_operate.
constexpr int kUserOperateOk = 1;
constexpr int kUserOperateFailed = -1;
constexpr int kEnableReadFailed = -2;
constexpr int kEnableWriteFailed = -3;
constexpr int kOtpPowerReadFailed = -4;
constexpr int kOtpPowerWriteFailed = -5;
constexpr int kRegisterWriteFailed = -7;
constexpr int kRegisterReadFailed = -8;
constexpr int kReadBackDiffers = -9;
constexpr int kDisableReadFailed = -26;
constexpr int kDisableWriteFailed = -27;
constexpr int kOtpPowerOffReadFailed = -28;
constexpr int kOtpPowerOffWriteFailed = -29;
constexpr int kMergeReadFailed = -61;

enum class UserOperateFlavour { Common, Qx5630, Qx5850 };

// Where an entry goes, chosen by its name.
enum class EntryTarget { Register, Flash, FlashOtp, SecurityRegisterOtp };

// The limits and pauses of the executors.
constexpr uint32_t kFlashEntryMax = 4096;
constexpr uint32_t kFlashByteReadMax = 512;
constexpr uint32_t kSecurityRegisterSpan = 0x400;
constexpr uint32_t kWordPauseMs = 50;
constexpr uint32_t kListPauseMs = 50;

struct UserOperateRun {
    UserOperateRun(Download& download, const UserOperateConfig& description,
                   UserOperateFlavour variant);

    Download& d;
    const UserOperateConfig& config;
    UserOperateFlavour flavour;
    uint32_t efuse_byte_count = 0;
    int efuse_enable_bit = 0;
    uint32_t efuse_ctrl_reg = 0;
    uint32_t efuse_enable_reg = 0;
    uint32_t otp_power_reg = 0;

    OtpRegisters otp() const;
};

// The numbers of a user-operate or security-data entry, as hexadecimal texts give them.
struct EntryNumbers {
    uint32_t start = 0;
    uint32_t last = 0;
    uint32_t len = 0;
};
EntryNumbers numbers_of(const UserOperateEntry& entry);

EntryTarget target_of(const UserOperateEntry& entry, UserOperateFlavour flavour);
bool writes(const std::string& mode);
bool is_ascii(const UserOperateEntry& entry);

// Every entry that would run, checked against the chip's parameters: 1, or -1 with the
// refusal logged. Nothing is written to the chip before it passes.
int check_user_operate(const UserOperateRun& run);

// The data words of a register write: hexadecimal groups of 8 digits, or 4 characters.
std::vector<std::string> register_words(const UserOperateEntry& entry);
// The bytes of a flash or security-register write (after an optional "0x").
std::vector<uint8_t> entry_bytes(const UserOperateEntry& entry, uint32_t len);

int run_register_entry(const UserOperateRun& run, const UserOperateEntry& entry);
int run_flash_entry(const UserOperateRun& run, const UserOperateEntry& entry);
int run_flash_otp_entry(const UserOperateRun& run, const UserOperateEntry& entry);
int run_security_register_otp_entry(const UserOperateRun& run, const UserOperateEntry& entry);

// The eFuse list and the security-control bits share one value array and byte map.
struct EfusePass {
    std::vector<uint8_t> values;
    EfuseByteMap map;
};
// The bytes of an eFuse entry's data in eFuse order.
std::vector<uint8_t> efuse_entry_bytes(const EfuseEntry& entry, uint32_t length);
int run_efuse_list(const UserOperateRun& run, EfusePass& pass);
int run_security_ctrl(const UserOperateRun& run, EfusePass& pass);

// The QX5630's pass that sets the OTP permissions after the list.
int set_qx5630_permissions(const UserOperateRun& run);

// Splits "<byte, decimal>,<bit, hex>,<flag>"; false when the pair does not ask to burn
// its bit (flag other than "1").
bool security_ctrl_bit_wanted(const std::string& value, std::vector<std::string>& parts);

}  // namespace qx

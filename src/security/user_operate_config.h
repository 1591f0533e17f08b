#pragma once
// The parsed eFuse/OTP description and the chip's register parameters. Every field is
// text as the JSON file gives it; numbers are hexadecimal and converted when used.
#include <map>
#include <string>
#include <vector>

namespace qx {

// One entry of "user_operate". Every text but `data` is lower-cased.
struct UserOperateEntry {
    std::string name;
    std::string mode;
    std::string permission;
    std::string start_addr;
    std::string last_valid_addr;
    std::string byte_len;
    std::string data;
    std::string data_type;
    std::string status;
};

// One entry of "efuse": `mode`, `byte_addr`, `length` and `status` are lower-cased.
struct EfuseEntry {
    std::string name;
    std::string mode;
    std::string byte_addr;
    std::string last_valid_addr;
    std::string length;
    std::string data;
    std::string status;
};

// One entry of "security_data", processed as a register entry of "user_operate".
using SecurityDataEntry = UserOperateEntry;

struct UserOperateConfig {
    std::string user_operate_enable;
    std::string efuse_enable;
    std::string security_ctrl_enable;
    std::string security_data_enable;

    // The chip's register parameters: set by the chip family, never by the file.
    std::string efuse_byte_count;
    std::string efuse_enable_bit;
    std::string efuse_ctrl_reg;  // its data register is at efuse_ctrl_reg + 4
    std::string efuse_enable_reg;
    std::string otp_power_reg;

    std::vector<UserOperateEntry> user_operate;
    std::vector<EfuseEntry> efuse;
    std::vector<SecurityDataEntry> security_data;
    // "security_ctrl" pairs ordered by key; values "<byte, decimal>,<bit, hex>,<flag>".
    std::map<std::string, std::string> security_ctrl;
};

}  // namespace qx

#pragma once
// The eFuse/OTP description of --safe-json, read right after chip identification.
#include <string>

namespace qx {

class Download;
struct DownloadSettings;
struct UserOperateConfig;

// Removes every stretch from a "#" up to, not including, the next newline.
std::string strip_json_comments(std::string text);

// Parses the description into `config` (switches, lists, security-control pairs): 1, or 0
// with the failure logged. `has_image` tells whether the command line names an image file.
int parse_user_operate_json(Download& d, const std::string& text, bool has_image,
                            UserOperateConfig& config);

// Reads d.m_safe_json into d.m_settings.user_operate_config: 1 (also when no file is
// given), or 0 with the failure logged.
int load_user_operate_json(Download& d, const DownloadSettings& record);

}  // namespace qx

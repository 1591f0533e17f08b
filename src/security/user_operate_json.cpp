// Parsing of the eFuse/OTP description. Every value is a JSON string; anything else is
// refused here, before the chip is touched.
#include "security/user_operate_json.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstdio>
#include <vector>

#include "app/json_syntax_error.h"
#include "boot/chip_kind.h"
#include "controller/download.h"
#include "platform/files.h"
#include "security/user_operate_config.h"
#include "security/user_operate_text.h"

namespace qx {

namespace {

// Pairs a JSON key with a pointer to a member, so one loop in `read_entries` fills either entry
// type.
template <typename Entry>
struct EntryField {
    const char* key;
    std::string Entry::*field;
    bool lower;
    const char* fallback;  // the text of a missing key
};

// Used for both "user_operate" and "security_data". A missing permission becomes "ro", a missing
// `last_valid_addr` becomes "0", and only `data` keeps its case.
constexpr EntryField<UserOperateEntry> kUserOperateFields[] = {
    {.key = "name", .field = &UserOperateEntry::name, .lower = true, .fallback = ""},
    {.key = "mode", .field = &UserOperateEntry::mode, .lower = true, .fallback = ""},
    {.key = "permission", .field = &UserOperateEntry::permission, .lower = true, .fallback = "ro"},
    {.key = "start_addr", .field = &UserOperateEntry::start_addr, .lower = true, .fallback = ""},
    {.key = "last_valid_addr",
     .field = &UserOperateEntry::last_valid_addr,
     .lower = true,
     .fallback = "0"},
    {.key = "byte_len", .field = &UserOperateEntry::byte_len, .lower = true, .fallback = ""},
    {.key = "data", .field = &UserOperateEntry::data, .lower = false, .fallback = ""},
    {.key = "data_type", .field = &UserOperateEntry::data_type, .lower = true, .fallback = ""},
    {.key = "status", .field = &UserOperateEntry::status, .lower = true, .fallback = ""},
};

// Unlike user-operate entries, the eFuse `name` and `last_valid_addr` keep their case.
constexpr EntryField<EfuseEntry> kEfuseFields[] = {
    {.key = "name", .field = &EfuseEntry::name, .lower = false, .fallback = ""},
    {.key = "mode", .field = &EfuseEntry::mode, .lower = true, .fallback = ""},
    {.key = "byte_addr", .field = &EfuseEntry::byte_addr, .lower = true, .fallback = ""},
    {.key = "last_valid_addr",
     .field = &EfuseEntry::last_valid_addr,
     .lower = false,
     .fallback = "0"},
    {.key = "length", .field = &EfuseEntry::length, .lower = true, .fallback = ""},
    {.key = "data", .field = &EfuseEntry::data, .lower = false, .fallback = ""},
    {.key = "status", .field = &EfuseEntry::status, .lower = true, .fallback = ""},
};

struct Switch {
    const char* key;
    std::string UserOperateConfig::*field;
};

// The top-level switches are stored as given and are not lower-cased. Later checks such as
// `security_ctrl_enable == "true"` therefore need exact lower-case text.
constexpr Switch kSwitches[] = {
    {.key = "user_operate_enable", .field = &UserOperateConfig::user_operate_enable},
    {.key = "efuse_enable", .field = &UserOperateConfig::efuse_enable},
    {.key = "security_ctrl_enable", .field = &UserOperateConfig::security_ctrl_enable},
    {.key = "security_data_enable", .field = &UserOperateConfig::security_data_enable},
};

// Refuses a present value that is not a string.
bool read_string(Download& d, const rapidjson::Value& object, const char* key, const char* where,
                 std::string& out, bool& present) {
    // A missing key returns true with `present` false and leaves `out` untouched, so the caller
    // chooses the fallback.
    const auto it = object.FindMember(key);
    present = it != object.MemberEnd();
    if (!present) return true;
    if (!it->value.IsString()) {
        d.log(kLogWarning, "Json file error: %s\"%s\" is not a string\n", where, key);
        return false;
    }
    // Copies by the stored length, so the text is not cut at an embedded NUL.
    out.assign(it->value.GetString(), it->value.GetStringLength());
    return true;
}

template <typename Entry, std::size_t N>
bool read_entries(Download& d, const rapidjson::Value& root, const char* list_key,
                  const EntryField<Entry> (&fields)[N], std::vector<Entry>& out) {
    // A missing list is allowed. A list that is not an array, or any item that is not an object or
    // holds a non-string field, fails the whole parse.
    const auto it = root.FindMember(list_key);
    if (it == root.MemberEnd()) return true;
    if (!it->value.IsArray()) {
        d.log(kLogWarning, "Json file error: \"%s\" is not an array\n", list_key);
        return false;
    }
    for (rapidjson::SizeType i = 0; i < it->value.Size(); ++i) {
        const rapidjson::Value& item = it->value[i];
        char where[64];
        // Builds a log prefix such as "efuse[2] ". The trailing space joins it to the messages
        // that follow.
        std::snprintf(where, sizeof where, "%s[%u] ", list_key, static_cast<unsigned>(i));
        if (!item.IsObject()) {
            d.log(kLogWarning, "Json file error: %sis not an object\n", where);
            return false;
        }
        Entry entry;
        for (const EntryField<Entry>& field : fields) {
            bool present = false;
            std::string text;
            if (!read_string(d, item, field.key, where, text, present)) return false;
            if (!present) text = field.fallback;
            // The fallback text is lower-cased as well when the field asks for it.
            entry.*field.field = field.lower ? lower_case(std::move(text)) : std::move(text);
        }
        out.push_back(std::move(entry));
    }
    return true;
}

// Only the first element of the array is read, and any further elements are ignored. Its members
// become map entries, so a repeated key keeps the last value.
bool read_security_ctrl(Download& d, const rapidjson::Value& root, UserOperateConfig& config) {
    const auto it = root.FindMember("security_ctrl");
    if (it == root.MemberEnd()) return true;
    if (!it->value.IsArray()) {
        d.log(kLogWarning, "securityCtrlNode isn`t array! \n");
        return false;
    }
    if (it->value.Empty()) return true;
    const rapidjson::Value& pairs = it->value[0];
    if (!pairs.IsObject()) {
        d.log(kLogWarning, "Json file error: security_ctrl[0] is not an object\n");
        return false;
    }
    for (auto member = pairs.MemberBegin(); member != pairs.MemberEnd(); ++member) {
        const std::string key(member->name.GetString(), member->name.GetStringLength());
        if (!member->value.IsString()) {
            d.log(kLogWarning, "Json file error: security_ctrl[0] \"%s\" is not a string\n",
                  key.c_str());
            return false;
        }
        config.security_ctrl[key].assign(member->value.GetString(),
                                         member->value.GetStringLength());
    }
    return true;
}

}  // namespace

// Removes everything from each '#' up to the newline and keeps the newline. For example, `"a":"1"
// # note\n` becomes `"a":"1" \n`. The search resumes at the same position because the text after
// it has shifted left.
std::string strip_json_comments(std::string text) {
    for (std::size_t hash = text.find('#'); hash != std::string::npos;
         hash = text.find('#', hash)) {
        const std::size_t end = text.find('\n', hash);
        text.erase(hash, end == std::string::npos ? std::string::npos : end - hash);
    }
    return text;
}

// Everything is parsed into a local config and assigned only on success, so any refusal, reported
// as 0, leaves `config` as it was.
int parse_user_operate_json(Download& d, const std::string& raw, bool has_image,
                            UserOperateConfig& config) {
    const std::string text = strip_json_comments(raw);
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError()) {
        report_json_syntax_error(text, doc);
        return 0;
    }
    if (!doc.IsObject()) {
        d.log(kLogWarning, "Json file error: the file holds no JSON object\n");
        return 0;
    }
    UserOperateConfig parsed;
    for (const Switch& item : kSwitches) {
        bool present = false;
        if (!read_string(d, doc, item.key, "", parsed.*item.field, present)) return 0;
    }
    // This chip check runs before any list is read, so a QX5760 without an image is refused even
    // when the lists are valid.
    if (parsed.security_ctrl_enable == "true" && d.m_chip_kind == SOC_QX5760 && !has_image) {
        d.log(kLogWarning,
              ">>> SOC_QX5760 <<< , security_ctrl_enable is true , must be select a bin file to "
              "program");
        return 0;
    }
    if (!read_entries(d, doc, "user_operate", kUserOperateFields, parsed.user_operate) ||
        !read_entries(d, doc, "efuse", kEfuseFields, parsed.efuse) ||
        !read_security_ctrl(d, doc, parsed) ||
        !read_entries(d, doc, "security_data", kUserOperateFields, parsed.security_data))
        return 0;
    // The chip family's register parameters stay as they were.
    parsed.efuse_byte_count = config.efuse_byte_count;
    // The fresh `parsed` config has no register parameters, so they are copied from the current
    // config before the move replaces it.
    parsed.efuse_enable_bit = config.efuse_enable_bit;
    parsed.efuse_ctrl_reg = config.efuse_ctrl_reg;
    parsed.efuse_enable_reg = config.efuse_enable_reg;
    parsed.otp_power_reg = config.otp_power_reg;
    config = std::move(parsed);
    return 1;
}

// With no JSON path set, this succeeds and leaves the stored description unchanged. An image
// counts as selected when `file_list` is non-empty.
int load_user_operate_json(Download& d, const DownloadSettings& record) {
    if (d.m_safe_json.empty()) return 1;
    std::vector<uint8_t> bytes;
    if (!platform::read_whole_file(d.m_safe_json, bytes)) {
        d.log(kLogWarning, "Json file error: cannot read %s\n", d.m_safe_json.c_str());
        return 0;
    }
    const std::string text(bytes.begin(), bytes.end());
    return parse_user_operate_json(d, text, !record.file_list.empty(),
                                   d.m_settings.user_operate_config);
}

}  // namespace qx

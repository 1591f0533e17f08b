// The eFuse/OTP description as the run reads it after identification: comments, syntax
// errors with their line, the lists, lower-casing, and the refusals of malformed input.
#include <gtest/gtest.h>

#include <string>

#include "boot/chip_kind.h"
#include "controller/download.h"
#include "json_bench.h"
#include "security/user_operate_config.h"
#include "security/user_operate_json.h"

namespace {

using security_json_test::LogFile;
using security_json_test::TempFile;

// Each case pairs a label for SCOPED_TRACE, the description text and the log text it must produce.
struct RefusalCase {
    const char* what;
    const char* json;
    const char* message;  // a part of the logged refusal
};

// Each of these fails the run with a message, whatever else the file holds.
const RefusalCase kRefusals[] = {
    {"syntax error on the third line",
     "{\n  \"efuse_enable\": \"true\",\n  \"user_operate_enable\" \"true\"\n}",
     "Json file error at line 2, column 24\n"},
    {"security_ctrl is not an array", R"({"security_ctrl": {"a": "30,0,1"}})",
     "securityCtrlNode isn`t array! \n"},
    {"a switch that is not a string", R"({"efuse_enable": true})",
     "Json file error: \"efuse_enable\" is not a string\n"},
    {"an entry value that is not a string", R"({"user_operate": [{"name": "r", "byte_len": 4}]})",
     "Json file error: user_operate[0] \"byte_len\" is not a string\n"},
    {"an efuse value that is not a string", R"({"efuse": [{"name": "e", "data": ["12"]}]})",
     "Json file error: efuse[0] \"data\" is not a string\n"},
    {"a list that is not an array", R"({"security_data": {"name": "x"}})",
     "Json file error: \"security_data\" is not an array\n"},
    {"an entry that is not an object", R"({"efuse": ["x"]})",
     "Json file error: efuse[0] is not an object\n"},
    {"a security_ctrl pair that is not a string", R"({"security_ctrl": [{"a": 30}]})",
     "Json file error: security_ctrl[0] \"a\" is not a string\n"},
    {"no object at all", R"(["user_operate"])", "Json file error: the file holds no JSON object\n"},
};

TEST(UserOperateJson, RefusesMalformedDescriptions) {
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.what);
        LogFile log;
        qx::Download d;
        qx::UserOperateConfig config;
        // A fresh Download and config for each case, so no earlier case's state can make a refusal
        // pass.
        EXPECT_EQ(qx::parse_user_operate_json(d, c.json, true, config), 0);
        // log.has matches part of the log, so the message only has to appear somewhere in the
        // logged refusal.
        EXPECT_TRUE(log.has(c.message)) << log.text();
    }
}

// A '#' comments out everything to the end of its line, even inside the object and on the last
// line without a newline.
TEST(UserOperateJson, CommentsMayStandAnywhere) {
    const std::string json =
        "# provisioning of the test board\n"
        "{ \"user_operate_enable\": \"true\", # list follows\n"
        "  \"user_operate\": [ # first entry\n"
        "    {\"name\": \"reg\", \"mode\": \"write\", \"data\": \"12\"}#no newline after this";
    const std::string closing = "\n]}#";
    qx::Download d;
    qx::UserOperateConfig config;
    ASSERT_EQ(qx::parse_user_operate_json(d, json + closing, true, config), 1);
    EXPECT_EQ(config.user_operate_enable, "true");
    ASSERT_EQ(config.user_operate.size(), 1u);
    EXPECT_EQ(config.user_operate[0].data, "12");
    // The newline before the second line is kept, so error line numbers still match the file.
    EXPECT_EQ(qx::strip_json_comments("a#b\nc#d"), "a\nc");
}

TEST(UserOperateJson, ReadsTheListsLowerCasedWithTheirDefaults) {
    const char* json = R"({
        "user_operate_enable": "true", "efuse_enable": "TRUE",
        "security_ctrl_enable": "true", "security_data_enable": "false",
        "user_operate": [{"name": "OTP_Key", "mode": "WRITE", "start_addr": "0x4B10ABCD",
                          "byte_len": "0X4", "data": "AbCd", "data_type": "HEX",
                          "status": "True"}],
        "efuse": [{"name": "Mac", "mode": "Write", "byte_addr": "0X1A", "length": "2",
                   "last_valid_addr": "0X1F", "data": "AbCd", "status": "TRUE"}],
        "security_ctrl": [{"z_last": "31,7,1", "a_first": "30,0,1"}, {"ignored": "1,1,1"}],
        "security_data": [{"name": "Key", "mode": "read", "permission": "NA"}]
    })";
    qx::Download d;
    qx::UserOperateConfig config;
    // A field the JSON does not mention must keep its earlier value.
    config.efuse_byte_count = "0x20";  // the family's parameters stay
    ASSERT_EQ(qx::parse_user_operate_json(d, json, true, config), 1);

    // Enable switches stay as written ("TRUE"). Entry fields are lower-cased, except data, efuse
    // name and efuse last_valid_addr.
    EXPECT_EQ(config.efuse_enable, "TRUE");  // switches are taken as written
    EXPECT_EQ(config.efuse_byte_count, "0x20");
    const qx::UserOperateEntry& entry = config.user_operate.at(0);
    EXPECT_EQ(entry.name, "otp_key");
    EXPECT_EQ(entry.mode, "write");
    EXPECT_EQ(entry.start_addr, "0x4b10abcd");
    EXPECT_EQ(entry.byte_len, "0x4");
    EXPECT_EQ(entry.data, "AbCd");
    EXPECT_EQ(entry.data_type, "hex");
    EXPECT_EQ(entry.status, "true");
    // permission and last_valid_addr were not in the entry, so they take the defaults "ro" and
    // "0".
    EXPECT_EQ(entry.permission, "ro");
    EXPECT_EQ(entry.last_valid_addr, "0");

    const qx::EfuseEntry& fuse = config.efuse.at(0);
    EXPECT_EQ(fuse.name, "Mac");
    EXPECT_EQ(fuse.mode, "write");
    EXPECT_EQ(fuse.byte_addr, "0x1a");
    EXPECT_EQ(fuse.last_valid_addr, "0X1F");
    EXPECT_EQ(fuse.data, "AbCd");
    EXPECT_EQ(fuse.status, "true");

    // Two pairs, with a_first first although written second, so the second object's pair is left
    // out.
    ASSERT_EQ(config.security_ctrl.size(), 2u);
    EXPECT_EQ(config.security_ctrl.begin()->first, "a_first");
    EXPECT_EQ(config.security_data.at(0).permission, "na");
}

TEST(UserOperateJson, Qx5760SecurityCtrlNeedsAnImage) {
    const char* json = R"({"security_ctrl_enable": "true"})";
    const char* refusal =
        ">>> SOC_QX5760 <<< , security_ctrl_enable is true , must be select a bin file to program";
    // For QX5760, enabling security_ctrl without a selected image is refused; with one it passes.
    for (const bool has_image : {false, true}) {
        LogFile log;
        qx::Download d;
        d.m_chip_kind = qx::SOC_QX5760;
        qx::UserOperateConfig config;
        EXPECT_EQ(qx::parse_user_operate_json(d, json, has_image, config), has_image ? 1 : 0);
        EXPECT_EQ(log.count(refusal), has_image ? 0 : 1);
    }
}

// The file named by m_safe_json is loaded into the settings. Reading them back with get_settings
// shows what was stored.
TEST(UserOperateJson, LoadsTheSafeJsonFileIntoTheSettings) {
    TempFile file("security_json_", R"({"efuse_enable": "true"})");
    qx::Download d;
    d.m_safe_json = file.path();
    qx::DownloadSettings record;
    ASSERT_EQ(qx::load_user_operate_json(d, record), 1);
    qx::DownloadSettings copy;
    d.get_settings(copy);
    EXPECT_EQ(copy.user_operate_config.efuse_enable, "true");

    LogFile log;
    // An unreadable path returns 0 and logs "cannot read".
    d.m_safe_json = file.path() + ".missing";
    EXPECT_EQ(qx::load_user_operate_json(d, record), 0);
    EXPECT_TRUE(log.has("Json file error: cannot read")) << log.text();
}

}  // namespace

// The Bluetooth configuration files: good input, syntax errors and refused values.
#include <gtest/gtest.h>

#include <string>

#include "bt/bt_json.h"
#include "support/log_capture.h"

namespace qx {
namespace {

// The file mixes accepted forms on purpose. The basic address has a 0x prefix, the BT addresses
// are bare 12-digit hex, and the service UUID is exactly 16 bytes, stored in text order.
const char* const kBleFile = R"({
  "BLE": {
    "enable": true,
    "basic address": "0x7F000",
    "BT": {"name": "Qx-BT", "address": "112233445566", "end address": "1122334455FF",
           "roll": true, "pair pin": "1234", "pair mode": 258},
    "LE": {"name": "Qx-LE", "pair pin": "000000", "pair mode": 3, "address same as bt": true},
    "function": {"service uuid": "000102030405060708090A0B0C0D0E0F",
                 "notify uuid": "0102",
                 "buck": true, "advertising interval": 65572,
                 "digital voltage": 3, "analog voltage": 5, "rf power": 7, "frequency offset": -1}
  }
})";

TEST(BtJson, BleFileFillsEveryField) {
    BleConfig c;
    ASSERT_TRUE(parse_ble_config(kBleFile, c));
    EXPECT_TRUE(c.enable);
    EXPECT_EQ(c.basic_address, 0x7F000u);
    EXPECT_EQ(c.bt_name, "Qx-BT");
    EXPECT_EQ(c.bt_address, 0x112233445566u);
    EXPECT_EQ(c.bt_end_address, 0x1122334455FFu);
    EXPECT_TRUE(c.bt_roll);
    EXPECT_EQ(c.bt_pair_pin, "1234");
    EXPECT_EQ(c.bt_pair_mode, 0x02);  // low byte of 258
    EXPECT_EQ(c.le_name, "Qx-LE");
    EXPECT_EQ(c.le_pair_mode, 3);
    EXPECT_TRUE(c.le_address_same_as_bt);
    EXPECT_EQ(c.service_uuid[0], 0x00);
    EXPECT_EQ(c.service_uuid[15], 0x0F);
    EXPECT_EQ(c.notify_uuid, Uuid{});  // fewer than 16 bytes leave it zero
    EXPECT_EQ(c.write_uuid, Uuid{});   // missing
    EXPECT_TRUE(c.buck);
    EXPECT_EQ(c.advertising_interval, 0x0024);  // low 16 bits of 0x10024
    EXPECT_EQ(c.digital_voltage, 3);
    EXPECT_EQ(c.analog_voltage, 5);
    EXPECT_EQ(c.rf_power, 7);
    EXPECT_EQ(c.frequency_offset, 0xFF);
}

// A missing section still parses and leaves the defaults in place. CRC32 with enable false needs
// no basic address, whereas enable true without one is refused further down.
TEST(BtJson, MissingKeysAndSectionsKeepTheirDefaults) {
    BleConfig ble;
    ASSERT_TRUE(parse_ble_config(R"({"MESH": {}})", ble));
    EXPECT_FALSE(ble.enable);
    EXPECT_TRUE(ble.bt_name.empty());
    CrcConfig crc;
    ASSERT_TRUE(parse_crc_config(R"({"CRC32": {"enable": false}})", crc));
    EXPECT_FALSE(crc.enable);
    EXPECT_EQ(crc.basic_address, 0u);
}

// One text serves all four parsers, and each reads only its own section. Several forms are shown:
// MESH enable 259 is kept as its low byte 3, "7e000" is accepted lowercase without a prefix, and a
// hex pid keeps its bytes in text order.
TEST(BtJson, MeshCustomCrcAndClassicFiles) {
    const char* text = R"({
      "MESH": {"enable": 259, "basic address": "7e000",
               "mac": {"value": "A1A2A3A4A5A6", "reverse": true, "roll": true},
               "pid": {"value": "00001234", "hex": true, "reverse": false},
               "secret key": {"value": "00112233445566778899AABBCCDDEEFF"},
               "cid": {"value": "01A8"}, "name": {"value": "mesh-1", "enable": true}},
      "Custom Info": {"enable": 1,
               "info0": {"basic address": "7d000", "value": "0A0B0C", "reverse": true},
               "info1": {"basic address": "7d010", "value": "01"},
               "info3": {"basic address": "7d020", "value": "02"}},
      "CRC32": {"enable": true, "basic address": "7c000"},
      "CLASSIC_BT": {"name": {"enable": true, "value": "classic"},
               "address": {"enable": true, "value": "0xC0FFEE123456", "roll": true, "step": 2},
               "efuse": {"enable": true, "file": "efuse.ini"}}
    })";
    MeshConfig mesh;
    ASSERT_TRUE(parse_mesh_config(text, mesh));
    EXPECT_EQ(mesh.enable, 3);
    EXPECT_EQ(mesh.basic_address, 0x7E000u);
    EXPECT_EQ(mesh.mac, (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}));
    EXPECT_TRUE(mesh.mac_reverse);
    EXPECT_EQ(mesh.pid_bytes, (std::vector<uint8_t>{0x00, 0x00, 0x12, 0x34}));
    EXPECT_EQ(mesh.secret.size(), 16u);
    EXPECT_EQ(mesh.cid, (std::vector<uint8_t>{0x01, 0xA8}));
    EXPECT_EQ(mesh.name, "mesh-1");
    EXPECT_TRUE(mesh.name_enable);

    CustomInfoConfig custom;
    ASSERT_TRUE(parse_custom_info_config(text, custom));
    EXPECT_EQ(custom.enable, 1);
    // Entries are collected from info0 on, stopping at the first missing index. info2 is absent,
    // so info3 is never read.
    ASSERT_EQ(custom.entries.size(), 2u);  // info3 is not consecutive
    EXPECT_EQ(custom.entries[0].basic_address, 0x7D000u);
    EXPECT_EQ(custom.entries[0].value, (std::vector<uint8_t>{0x0A, 0x0B, 0x0C}));
    EXPECT_TRUE(custom.entries[0].reverse);
    EXPECT_FALSE(custom.entries[1].reverse);

    CrcConfig crc;
    ASSERT_TRUE(parse_crc_config(text, crc));
    EXPECT_TRUE(crc.enable);
    EXPECT_EQ(crc.basic_address, 0x7C000u);

    ClassicBtConfig classic;
    ASSERT_TRUE(parse_classic_bt_config(text, classic));
    EXPECT_TRUE(classic.name_enable);
    EXPECT_EQ(classic.name, "classic");
    EXPECT_EQ(classic.address, 0xC0FFEE123456u);
    EXPECT_EQ(classic.address_step, 2u);
    EXPECT_EQ(classic.efuse_file, "efuse.ini");
}

// The count may start at info1, and info1 and info2 give two entries. The pid 4294967295 is the
// largest 32-bit value; one more is refused in the refusal test below.
TEST(BtJson, CustomEntriesMayStartAtInfo1AndPidMayBeDecimal) {
    CustomInfoConfig custom;
    ASSERT_TRUE(parse_custom_info_config(
        R"({"Custom Info": {"enable": 1, "info1": {"basic address": "7D000", "value": "01"},
                            "info2": {"basic address": "7D100", "value": "02"}}})",
        custom));
    EXPECT_EQ(custom.entries.size(), 2u);
    MeshConfig mesh;
    ASSERT_TRUE(parse_mesh_config(R"({"MESH": {"pid": {"value": "4294967295"}}})", mesh));
    EXPECT_EQ(mesh.pid_decimal, 0xFFFFFFFFu);
}

TEST(BtJson, SyntaxErrorReportsLineAndColumnFromZero) {
    test::LogCapture capture;
    // The comma after "true" is missing: the parser stops at the next key on line 4.
    const char* text =
        "{\n  \"BLE\": {\n    \"enable\": true\n    \"basic address\": \"1000\"\n  }\n}";
    BleConfig c;
    c.bt_name = "kept";
    EXPECT_FALSE(parse_ble_config(text, c));
    // Lines and columns count from zero. Index 3 is the fourth line, and column 4 is the quote
    // after its four spaces.
    EXPECT_EQ(capture.count("Json file error at line 3, column 4\n"), 1) << capture.text();
    // A failed parse leaves the output object untouched.
    EXPECT_EQ(c.bt_name, "kept");
}

struct Refusal {
    const char* text;
    const char* message;
};

// Every case gets a fresh Config and its own LogCapture, so counts never carry over. The message
// must appear exactly once, with the "Json file error: " prefix and a trailing newline.
template <typename Config, typename Parse>
void expect_refusals(const std::vector<Refusal>& cases, Parse parse) {
    for (const Refusal& r : cases) {
        test::LogCapture capture;
        Config config;
        EXPECT_FALSE(parse(r.text, config)) << r.text;
        EXPECT_EQ(capture.count(std::string("Json file error: ") + r.message + "\n"), 1)
            << r.text << "\n"
            << capture.text();
    }
}

TEST(BtJson, BleValuesOfTheWrongKindAreRefused) {
    // The enabled-section case shows that "basic address" is required once enable is true. The
    // limits in the cases are 8 hex digits for addresses, 32 bytes for the BT name, 20 for the LE
    // name, 6 for a pair pin and 16 for a UUID. A 9-digit address or a 33-byte name is one over.
    // Strings are not taken as integers, and 1.5 is refused as well.
    expect_refusals<BleConfig>(
        {
            {R"({"BLE": {"enable": "true"}})", R"("BLE"."enable" is not true or false)"},
            {R"({"BLE": {"enable": true}})", R"("BLE"."basic address" is missing)"},
            {R"({"BLE": 5})", R"("BLE" is not an object)"},
            {R"({"BLE": {"BT": []}})", R"("BLE"."BT" is not an object)"},
            {R"({"BLE": {"basic address": "7F00G"}})",
             R"("BLE"."basic address" is not a hexadecimal number of at most 8 digits)"},
            {R"({"BLE": {"basic address": "100000000"}})",
             R"("BLE"."basic address" is not a hexadecimal number of at most 8 digits)"},
            {R"({"BLE": {"BT": {"name": "123456789012345678901234567890123"}}})",
             R"("BLE"."BT"."name" is longer than 32 bytes)"},
            {R"({"BLE": {"BT": {"name": 12}}})", R"("BLE"."BT"."name" is not a text)"},
            {R"({"BLE": {"BT": {"pair pin": "1234567"}}})",
             R"("BLE"."BT"."pair pin" is longer than 6 bytes)"},
            {R"({"BLE": {"LE": {"name": "123456789012345678901"}}})",
             R"("BLE"."LE"."name" is longer than 20 bytes)"},
            {R"({"BLE": {"BT": {"address": "11223344556"}}})",
             R"("BLE"."BT"."address" is not 12 hexadecimal digits)"},
            {R"({"BLE": {"BT": {"address": "11223344556X"}}})",
             R"("BLE"."BT"."address" is not 12 hexadecimal digits)"},
            {R"({"BLE": {"BT": {"pair mode": 1.5}}})",
             R"("BLE"."BT"."pair mode" is not an integer)"},
            {R"({"BLE": {"function": {"rf power": "7"}}})",
             R"("BLE"."function"."rf power" is not an integer)"},
            {R"({"BLE": {"function": {"service uuid": "000102030405060708090A0B0C0D0E0G"}}})",
             R"("BLE"."function"."service uuid" is not hexadecimal bytes (two digits each))"},
            {R"({"BLE": {"function": {"write uuid": "000102030405060708090A0B0C0D0E0F10"}}})",
             R"("BLE"."function"."write uuid" holds more than 16 bytes)"},
        },
        [](const char* text, BleConfig& c) { return parse_ble_config(text, c); });
}

TEST(BtJson, OtherFilesRefuseBadValues) {
    // MESH enable 4 is refused as a variant, while 259 passed as 3 in an earlier test. A nonzero
    // enable needs a basic address. A decimal pid must be all digits and fit 32 bits, and a hex
    // pid needs an even digit count. cid is limited to 2 bytes and the name to 128 bytes.
    expect_refusals<MeshConfig>(
        {
            {R"({"MESH": {"enable": 4, "basic address": "0"}})",
             R"("MESH"."enable" is not a record variant 0 to 3)"},
            {R"({"MESH": {"enable": 2}})", R"("MESH"."basic address" is missing)"},
            {R"({"MESH": {"mac": {"value": "A1A2A3A4A5A6A7"}}})",
             R"("MESH"."mac"."value" holds more than 6 bytes)"},
            {R"({"MESH": {"pid": {"value": "12a"}}})",
             R"("MESH"."pid"."value" is not a decimal number of 32 bits)"},
            {R"({"MESH": {"pid": {"value": "4294967296"}}})",
             R"("MESH"."pid"."value" is not a decimal number of 32 bits)"},
            {R"({"MESH": {"pid": {"value": "123", "hex": true}}})",
             R"("MESH"."pid"."value" is not hexadecimal bytes (two digits each))"},
            {R"({"MESH": {"cid": {"value": "01A8FF"}}})",
             R"("MESH"."cid"."value" holds more than 2 bytes)"},
            {(R"({"MESH": {"name": {"value": ")" + std::string(129, 'n') + R"("}}})").c_str(),
             R"("MESH"."name"."value" is longer than 128 bytes)"},
        },
        [](const char* text, MeshConfig& c) { return parse_mesh_config(text, c); });
    // 514 hex digits make 257 bytes, one more than the 256 allowed.
    const std::string long_value = std::string(514, 'A');
    expect_refusals<CustomInfoConfig>(
        {
            {R"({"Custom Info": {"info0": {"value": "ABC"}}})",
             R"("Custom Info"."info0"."value" is not hexadecimal bytes (two digits each))"},
            {(R"({"Custom Info": {"info0": {"value": ")" + long_value + R"("}}})").c_str(),
             R"("Custom Info"."info0"."value" holds more than 256 bytes)"},
            {R"({"Custom Info": {"enable": 1, "info1": {"value": "01"}}})",
             R"("Custom Info"."info1"."basic address" is missing)"},
            {R"({"Custom Info": {"info1": {"reverse": 1}}})",
             R"("Custom Info"."info1"."reverse" is not true or false)"},
        },
        [](const char* text, CustomInfoConfig& c) { return parse_custom_info_config(text, c); });
    // A space inside the address is not a hex digit.
    expect_refusals<CrcConfig>(
        {{R"({"CRC32": {"basic address": "7c 00"}})",
          R"("CRC32"."basic address" is not a hexadecimal number of at most 8 digits)"},
         {R"({"CRC32": {"enable": true}})", R"("CRC32"."basic address" is missing)"}},
        [](const char* text, CrcConfig& c) { return parse_crc_config(text, c); });
    // An enabled classic address must carry a value. The step must be a JSON number, not a string.
    expect_refusals<ClassicBtConfig>(
        {{R"({"CLASSIC_BT": {"address": {"step": "2"}}})",
          R"("CLASSIC_BT"."address"."step" is not an integer)"},
         {R"({"CLASSIC_BT": {"efuse": {"file": false}}})",
          R"("CLASSIC_BT"."efuse"."file" is not a text)"},
         {R"({"CLASSIC_BT": {"address": {"enable": true}}})",
          R"("CLASSIC_BT"."address"."value" is missing)"}},
        [](const char* text, ClassicBtConfig& c) { return parse_classic_bt_config(text, c); });
}

TEST(BtJson, AMissingFileIsReported) {
    test::LogCapture capture;
    BleConfig c;
    EXPECT_FALSE(read_ble_config("/nonexistent/bt.json", c));
    // The message names the path that could not be read.
    EXPECT_EQ(capture.count("Json file error: cannot read /nonexistent/bt.json\n"), 1);
}

}  // namespace
}  // namespace qx

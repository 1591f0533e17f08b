// Byte layouts of the BLE, MESH, custom-information and CRC records.
#include <gtest/gtest.h>

#include <algorithm>

#include "bt/bt_records.h"

namespace qx {
namespace {

// Returns true when n is zero.
bool all_equal(const uint8_t* bytes, std::size_t n, uint8_t value) {
    return std::all_of(bytes, bytes + n, [value](uint8_t b) { return b == value; });
}

// The 133-byte record is laid out as follows: bytes 0-5 hold the address low byte first, 8-39 a
// 32-byte zero-padded BT name with its length at 40, 41 the pair mode, 42-47 the pin with its
// length at 48, 50-69 the LE name with its length at 70, 71 the LE pair mode, 72-77 the LE pin
// with its length at 78, 79-126 three 16-byte UUIDs, 127-128 the interval little-endian, then rf
// power, frequency offset, voltages and buck.
TEST(BleRecord, FieldsSitAtTheirOffsets) {
    BleConfig c;
    c.bt_address = 0x112233445566;
    c.bt_name = "Qx-BT";
    c.bt_pair_mode = 2;
    c.bt_pair_pin = "1234";
    c.le_address_same_as_bt = true;
    c.le_name = "LE";
    c.le_pair_mode = 3;
    c.le_pair_pin = "654321";
    for (std::size_t i = 0; i < kUuidBytes; ++i) c.notify_uuid[i] = static_cast<uint8_t>(0xA0 + i);
    c.advertising_interval = 0x1234;
    c.rf_power = 0x77;
    c.frequency_offset = 0x88;
    c.digital_voltage = 3;
    c.analog_voltage = 5;
    c.buck = true;
    const BleRecord r = build_ble_record(c);
    ASSERT_EQ(r.size(), 133u);
    EXPECT_EQ((std::vector<uint8_t>(r.begin(), r.begin() + 8)),
              (std::vector<uint8_t>{0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x34, 0x33}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[8]), 5), "Qx-BT");
    EXPECT_TRUE(all_equal(&r[13], 27, 0));  // bytes 13-39
    EXPECT_EQ(r[40], 5);
    EXPECT_EQ(r[41], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[42]), 4), "1234");
    EXPECT_EQ(r[46], 0);
    EXPECT_EQ(r[48], 4);
    EXPECT_EQ(r[49], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[50]), 2), "LE");
    EXPECT_EQ(r[70], 2);
    EXPECT_EQ(r[71], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[72]), 6), "654321");
    EXPECT_EQ(r[78], 6);
    EXPECT_TRUE(all_equal(&r[79], 16, 0));  // a service UUID too short stays zero
    EXPECT_EQ(r[95], 0xA0);
    EXPECT_EQ(r[110], 0xAF);
    EXPECT_TRUE(all_equal(&r[111], 16, 0));
    EXPECT_EQ(r[127], 0x34);
    EXPECT_EQ(r[128], 0x12);
    EXPECT_EQ(r[129], 0x77);
    EXPECT_EQ(r[130], 0x88);
    // 0x53 holds the analog voltage 5 in the high nibble and the digital voltage 3 in the low
    // nibble.
    EXPECT_EQ(r[131], 0x53);
    EXPECT_EQ(r[132], 1);
}

TEST(BleRecord, VoltagesKeepFourBitsEach) {
    BleConfig c;
    c.digital_voltage = 0x1F;
    c.analog_voltage = 0x2E;
    // Only the low four bits of each value are kept: 0x1F gives F low and 0x2E gives E high, so
    // the byte is 0xEF.
    EXPECT_EQ(build_ble_record(c)[131], 0xEF);
}

struct MeshCase {
    const char* what;
    uint8_t variant;
    bool reverse;
    std::vector<uint8_t> expected;
};

TEST(MeshRecord, VariantsAndByteOrders) {
    const std::vector<uint8_t> mac = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> secret(16);
    for (std::size_t i = 0; i < 16; ++i) secret[i] = static_cast<uint8_t>(0x10 + i);
    std::vector<uint8_t> secret_reversed(secret.rbegin(), secret.rend());
    auto concat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // Variant 1 holds only the 6-byte mac. Variant 2 is pid(4)+mac(6)+secret(16), 26 bytes, and
    // variant 3 adds the 2-byte cid. With the reverse flags false the bytes are written back to
    // front; with them true they stay in text order.
    const std::vector<MeshCase> cases = {
        {"variant 1 reversed", 1, false, {6, 5, 4, 3, 2, 1}},
        {"variant 1 text order", 1, true, {1, 2, 3, 4, 5, 6}},
        {"variant 2 reversed", 2, false,
         concat({{0xD4, 0xC3, 0xB2, 0xA1}, {6, 5, 4, 3, 2, 1}, secret_reversed})},
        {"variant 3 text order", 3, true,
         concat({{0xA1, 0xB2, 0xC3, 0xD4}, mac, secret, {0x01, 0xA8}})},
    };
    for (const MeshCase& c : cases) {
        MeshConfig config;
        config.enable = c.variant;
        config.mac = mac;
        config.mac_reverse = c.reverse;
        config.pid_hex = true;
        config.pid = "A1B2C3D4";
        config.pid_bytes = {0xA1, 0xB2, 0xC3, 0xD4};
        config.pid_reverse = c.reverse;
        config.secret = secret;
        config.secret_reverse = c.reverse;
        config.cid = {0x01, 0xA8};
        EXPECT_EQ(build_mesh_record(config), c.expected) << c.what;
    }
}

TEST(MeshRecord, AbsentOrShortValuesStayErasedAndNameExtendsTheRecord) {
    MeshConfig config;
    config.enable = 3;
    config.mac = {1, 2, 3};  // too short
    config.pid_hex = true;
    config.pid_bytes = {0x01, 0x02, 0x03};  // fewer than four bytes
    config.pid = "010203";
    config.cid = {0x7F};
    config.name = "mesh";
    config.name_enable = true;
    // A 3-byte mac, a 3-byte pid and a 1-byte cid are too short and stay 0xFF. With name_enable,
    // the fixed part is 128 bytes and the 4-byte name follows, 132 in total.
    const std::vector<uint8_t> r = build_mesh_record(config);
    ASSERT_EQ(r.size(), 132u);
    EXPECT_TRUE(all_equal(r.data(), 128, 0xFF));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[128]), 4), "mesh");

    config = MeshConfig{};
    config.enable = 2;
    config.pid = "305419896";  // decimal 0x12345678
    config.pid_decimal = 305419896;
    const std::vector<uint8_t> decimal = build_mesh_record(config);
    ASSERT_EQ(decimal.size(), 26u);
    // The decimal pid 305419896 is 0x12345678, stored little-endian. The 22 bytes of mac and
    // secret that follow stay 0xFF, giving 26 for variant 2.
    EXPECT_EQ((std::vector<uint8_t>(decimal.begin(), decimal.begin() + 4)),
              (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
    EXPECT_TRUE(all_equal(&decimal[4], 22, 0xFF));

    config.enable = 0;
    // Variant 0 produces no record.
    EXPECT_TRUE(build_mesh_record(config).empty());
}

TEST(CustomInfoRecord, BytesAreReversedUnlessAskedForTextOrder) {
    CustomInfoEntry entry;
    entry.value = {0x0A, 0x0B, 0x0C};
    // reverse false writes the value back to front; true keeps text order.
    EXPECT_EQ(build_custom_info_record(entry), (std::vector<uint8_t>{0x0C, 0x0B, 0x0A}));
    entry.reverse = true;
    EXPECT_EQ(build_custom_info_record(entry), (std::vector<uint8_t>{0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(kCrcRecord, (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace qx

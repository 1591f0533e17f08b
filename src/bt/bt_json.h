#pragma once
// The Bluetooth configuration files (JSON): BLE, MESH, custom information, CRC and
// classic Bluetooth. A missing key keeps its default; a value of the wrong type, hex
// text that is not hex and a value longer than its record field are refused (logged
// once) so that nothing is written from a file that was not understood.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// Field widths of the records.
constexpr std::size_t kBtNameMax = 32;
constexpr std::size_t kBtPinMax = 6;
constexpr std::size_t kLeNameMax = 20;
constexpr std::size_t kUuidBytes = 16;
constexpr std::size_t kBtAddressDigits = 12;
constexpr std::size_t kMeshMacBytes = 6;
constexpr std::size_t kMeshSecretBytes = 16;
constexpr std::size_t kMeshCidBytes = 2;
constexpr std::size_t kMeshNameMax = 128;
constexpr std::size_t kInfoRecordMax = 256;

using Uuid = std::array<uint8_t, kUuidBytes>;

struct BleConfig {
    bool enable = false;
    uint32_t basic_address = 0;
    std::string bt_name;
    uint64_t bt_address = 0;
    uint64_t bt_end_address = 0;
    bool bt_roll = false;
    std::string bt_pair_pin;
    uint8_t bt_pair_mode = 0;
    std::string le_name;
    std::string le_pair_pin;
    uint8_t le_pair_mode = 0;
    bool le_address_same_as_bt = false;
    // All zero unless the text gave at least 16 bytes.
    Uuid service_uuid{};
    Uuid notify_uuid{};
    Uuid write_uuid{};
    bool buck = false;
    uint16_t advertising_interval = 0;
    uint8_t digital_voltage = 0;
    uint8_t analog_voltage = 0;
    uint8_t rf_power = 0;
    uint8_t frequency_offset = 0;
};

struct MeshConfig {
    // Record variant 0 (none), 1, 2 or 3.
    uint8_t enable = 0;
    uint32_t basic_address = 0;
    // Bytes in text order; fewer than the field holds leave the field erased.
    std::vector<uint8_t> mac;
    bool mac_reverse = false;
    bool mac_roll = false;
    std::string pid;
    bool pid_hex = false;
    // The product ID text read as hexadecimal bytes (text order) or as a decimal number.
    std::vector<uint8_t> pid_bytes;
    uint32_t pid_decimal = 0;
    bool pid_reverse = false;
    std::vector<uint8_t> secret;
    bool secret_reverse = false;
    std::vector<uint8_t> cid;
    std::string name;
    bool name_enable = false;
};

struct CustomInfoEntry {
    uint32_t basic_address = 0;
    std::vector<uint8_t> value;  // text order
    bool reverse = false;
    bool roll = false;
};

struct CustomInfoConfig {
    uint8_t enable = 0;
    std::vector<CustomInfoEntry> entries;
};

struct CrcConfig {
    bool enable = false;
    uint32_t basic_address = 0;
};

struct ClassicBtConfig {
    bool name_enable = false;
    std::string name;
    bool address_enable = false;
    uint64_t address = 0;
    bool address_roll = false;
    uint32_t address_step = 0;
    bool efuse_enable = false;
    std::string efuse_file;
};

// Each parser fills its record from JSON text; false (logged) on a syntax error or a
// refused value. The readers load the file first ("Json file error: cannot read %s\n").
bool parse_ble_config(std::string_view text, BleConfig& out);
bool parse_mesh_config(std::string_view text, MeshConfig& out);
bool parse_custom_info_config(std::string_view text, CustomInfoConfig& out);
bool parse_crc_config(std::string_view text, CrcConfig& out);
bool parse_classic_bt_config(std::string_view text, ClassicBtConfig& out);
bool read_ble_config(const std::string& path, BleConfig& out);
bool read_mesh_config(const std::string& path, MeshConfig& out);
bool read_custom_info_config(const std::string& path, CustomInfoConfig& out);
bool read_crc_config(const std::string& path, CrcConfig& out);
bool read_classic_bt_config(const std::string& path, ClassicBtConfig& out);

// Hexadecimal text helpers (an optional "0x" prefix is accepted).
// Two digits per byte in text order; false for other characters or an odd digit count.
bool hex_text_bytes(std::string_view text, std::vector<uint8_t>& out);
// 1 to max_digits digits; false otherwise.
bool hex_text_number(std::string_view text, std::size_t max_digits, uint64_t& out);

// Exactly 12 digits.
bool bt_address_text(std::string_view text, uint64_t& out);

}  // namespace qx

#pragma once
// The Bluetooth configuration records written into flash after the images: BLE
// parameters, MESH provisioning data, custom information words and the CRC field.
// The builders are pure; the writers go through the family's sector steps.
#include <array>
#include <cstdint>
#include <vector>

#include "bt/bt_json.h"

namespace qx {

class CQX_FLASH_COMMON;
struct DownloadSettings;

constexpr std::size_t kBleRecordBytes = 133;
using BleRecord = std::array<uint8_t, kBleRecordBytes>;

// Direct writes (FlashWrite without erase, then read back) take at most this many bytes.
constexpr uint32_t kDirectWriteMax = 256;

BleRecord build_ble_record(const BleConfig& config);
// Empty for variant 0.
std::vector<uint8_t> build_mesh_record(const MeshConfig& config);
// The entry's bytes as written: reversed unless "reverse" is true.
std::vector<uint8_t> build_custom_info_record(const CustomInfoEntry& entry);
// The CRC field a download leaves for the firmware to fill.
constexpr std::array<uint8_t, 4> kCrcRecord = {0xFF, 0xFF, 0xFF, 0xFF};

// Writes `length` bytes at `address`. Direct: FlashWrite and a byte-wise read-back (at
// most kDirectWriteMax bytes). Otherwise each touched sector is read, erased, patched and
// written back with its CRC check. True on success.
bool write_info_2_flash(CQX_FLASH_COMMON& family, int mode, const uint8_t* data, uint32_t address,
                        uint32_t length, bool direct);

// Each writes its record when the configuration enables it (true when nothing is to be
// written).
bool write_config_info_ble(CQX_FLASH_COMMON& family, int mode, const BleConfig& config);
bool write_config_info_mesh(CQX_FLASH_COMMON& family, int mode, const MeshConfig& config);
bool write_config_info_custom(CQX_FLASH_COMMON& family, int mode, const CustomInfoConfig& config);
bool write_config_info_crc(CQX_FLASH_COMMON& family, int mode, const CrcConfig& config);

// Reads every record section the settings ask for, so that a file that cannot be used
// stops the download before the flash is touched; logs the step's read failure message.
bool check_config_records(const DownloadSettings& settings);

}  // namespace qx

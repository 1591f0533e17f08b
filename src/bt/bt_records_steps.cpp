// The record steps of a Bluetooth download: every record file read before the flash is
// touched, then each record read again and written after the images.
#include <string>

#include "app/log.h"
#include "bt/bt_json.h"
#include "bt/bt_records.h"
#include "bt/flash_common.h"
#include "controller/download_settings.h"

namespace qx {

namespace {

// Parses the section into a throwaway Config. Only whether the read succeeded matters to the
// check.
template <typename Config, bool (*Read)(const std::string&, Config&)>
bool readable(const std::string& path) {
    Config config;
    return Read(path, config);
}

// Links a settings flag, through a member pointer, to the parser that checks its section and to
// the message logged when that check fails.
struct RecordFile {
    bool DownloadSettings::*enabled;
    bool (*readable)(const std::string& path);
    const char* failure;
};

// clang-format off
constexpr RecordFile kRecordFiles[] = {
    {.enabled = &DownloadSettings::bt_ble, .readable = readable<BleConfig, read_ble_config>,
     .failure = "read ble config from json file fail."},
    {.enabled = &DownloadSettings::bt_mesh, .readable = readable<MeshConfig, read_mesh_config>,
     .failure = "read mesh config from json file fail."},
    {.enabled = &DownloadSettings::bt_custom,
     .readable = readable<CustomInfoConfig, read_custom_info_config>,
     .failure = "read custom config from json file fail."},
    {.enabled = &DownloadSettings::bt_crc, .readable = readable<CrcConfig, read_crc_config>,
     .failure = "read crc config from json file fail."},
};
// clang-format on

}  // namespace

// Checks the sections in table order: BLE, MESH, custom, CRC. Sections that are off are skipped.
// The first enabled section that cannot be read logs its message and ends the check, and with
// nothing enabled the result is true.
bool check_config_records(const DownloadSettings& settings) {
    for (const RecordFile& file : kRecordFiles) {
        if (!(settings.*file.enabled) || file.readable(settings.bt_cfg_file)) continue;
        log(kLogWarning, "%s", file.failure);
        return false;
    }
    return true;
}

// Reads the record's section from the file again at write time. ReadFailed and WriteFailed are
// kept apart so the caller can tell a bad file from a failed flash write. A record that its own
// configuration turns off still comes back as Written.
BtRecordOutcome CQX_FLASH_COMMON::write_config_record(BtRecord record,
                                                      const DownloadSettings& settings) {
    const std::string& path = settings.bt_cfg_file;
    // The no-MID flag selects the 4 KiB erase command for every sector step of this record.
    const int mode = erase_mode_of(settings);
    switch (record) {
        case BtRecord::Ble: {
            BleConfig config;
            if (!read_ble_config(path, config)) return BtRecordOutcome::ReadFailed;
            return write_config_info_ble(*this, mode, config) ? BtRecordOutcome::Written
                                                              : BtRecordOutcome::WriteFailed;
        }
        case BtRecord::Mesh: {
            MeshConfig config;
            if (!read_mesh_config(path, config)) return BtRecordOutcome::ReadFailed;
            return write_config_info_mesh(*this, mode, config) ? BtRecordOutcome::Written
                                                               : BtRecordOutcome::WriteFailed;
        }
        case BtRecord::Custom: {
            CustomInfoConfig config;
            if (!read_custom_info_config(path, config)) return BtRecordOutcome::ReadFailed;
            return write_config_info_custom(*this, mode, config) ? BtRecordOutcome::Written
                                                                 : BtRecordOutcome::WriteFailed;
        }
        case BtRecord::Crc: {
            CrcConfig config;
            if (!read_crc_config(path, config)) return BtRecordOutcome::ReadFailed;
            return write_config_info_crc(*this, mode, config) ? BtRecordOutcome::Written
                                                              : BtRecordOutcome::WriteFailed;
        }
    }
    // This line is reached only for a value outside the four BtRecord enumerators.
    return BtRecordOutcome::WriteFailed;
}
}  // namespace qx

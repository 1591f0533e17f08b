// The download's hand-over to the configuration-records writer: the image check and
// patching before the erase, the records after the images.
#include <array>

#include "bt/flash_common.h"
#include "controller/download.h"

namespace qx {

namespace {

struct RecordStep {
    BtRecord record;
    bool DownloadSettings::*enabled;
    const char* read_failure;
    const char* write_failure;
};

// In the order they are written.
// clang-format off
constexpr std::array<RecordStep, 4> kRecordSteps = {{
    {.record = BtRecord::Ble, .enabled = &DownloadSettings::bt_ble,
     .read_failure = "read ble config from json file fail.",
     .write_failure = "write ble config to flash fail."},
    {.record = BtRecord::Mesh, .enabled = &DownloadSettings::bt_mesh,
     .read_failure = "read mesh config from json file fail.",
     .write_failure = "write mesh config to flash fail."},
    {.record = BtRecord::Custom, .enabled = &DownloadSettings::bt_custom,
     .read_failure = "read custom config from json file fail.",
     .write_failure = "write custom config to flash fail."},
    {.record = BtRecord::Crc, .enabled = &DownloadSettings::bt_crc,
     .read_failure = "read crc config from json file fail.",
     .write_failure = "write crc32 to flash fail."},
}};
// clang-format on

}  // namespace

// Always run: it also reads the record files, so that one that cannot be used stops the
// download before anything is erased.
bool CQX_FLASH_COMMON::check_images() {
    if (check_download_image_file(m_settings)) return true;
    m_download->log(kLogInfo, "Check download image file fail.");
    return false;
}

bool CQX_FLASH_COMMON::write_config_records() {
    for (const RecordStep& step : kRecordSteps) {
        if (!(m_settings.*step.enabled)) continue;
        const BtRecordOutcome outcome = write_config_record(step.record, m_settings);
        if (outcome == BtRecordOutcome::Written) continue;
        m_download->log(
            kLogInfo, "%s",
            outcome == BtRecordOutcome::ReadFailed ? step.read_failure : step.write_failure);
        return false;
    }
    return true;
}

}  // namespace qx

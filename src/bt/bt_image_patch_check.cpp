// The image check of a Bluetooth download: the items to patch, the working copy, and
// the image steps run on it.
#include <algorithm>
#include <string>
#include <vector>

#include "app/log.h"
#include "bt/bt_image_patch.h"
#include "bt/bt_json.h"
#include "bt/bt_records.h"
#include "bt/flash_common.h"
#include "controller/download.h"
#include "platform/files.h"
#include "platform/process.h"

namespace qx {

namespace {

constexpr const char* kWorkingDirectory = "temp";
constexpr const char* kWorkingCopyName = "~download.bin";

// Function-local static that holds the base directory given to set_working_copy_base; while it is
// empty, make_working_copy falls back to the program directory.
std::string& working_copy_base() {
    static std::string base;
    return base;
}

// "<program directory>temp/port<n>/~download.bin", the directories made when missing. Each port
// has its own folder: a factory runs one process per port from the same program directory, and
// a shared copy would let one device receive another's name and address. ("COM<n>" cannot
// name a folder on Windows.)
bool make_working_copy(const std::string& source, int port, std::string& copy) {
    std::string directory = working_copy_base();
    // When no base was set and the program directory cannot be found, the directory is cleared, so
    // the copy goes under a relative "temp" folder.
    if (directory.empty() && !platform::program_directory(directory)) directory.clear();
    directory += kWorkingDirectory;
    // The parent "temp" folder comes first, so it exists before the per-port folder inside it is
    // made.
    const std::vector<std::string> levels = {
        directory, directory + platform::path_separator() + "port" + std::to_string(port)};
    for (const std::string& level : levels) {
        if (!platform::make_directory(level)) {
            log(kLogWarning, "Error,create directory %s fail.\n", level.c_str());
            return false;
        }
    }
    // The copy path is filled in before the image is copied, so it is set even when the load or
    // save then fails.
    copy = levels.back() + platform::path_separator() + kWorkingCopyName;
    std::vector<uint8_t> image;
    return load_image_file(source, image) && save_image_file(copy, image);
}

}  // namespace

// A missing trailing separator is added, so "/opt/tool" becomes "/opt/tool/" and port 3 copies to
// "/opt/tool/temp/port3/~download.bin"; an empty directory stays empty.
void set_working_copy_base(const std::string& directory) {
    working_copy_base() = directory;
    if (!directory.empty() && directory.back() != platform::path_separator()) {
        working_copy_base() += platform::path_separator();
    }
}

// Values from the download settings win over the classic Bluetooth JSON file, which is read only
// when a path is given; `out` is left unchanged on any failure.
bool personalisation_of(const DownloadSettings& settings, BtPersonalisation& out) {
    ClassicBtConfig classic;
    if (!settings.bt_cfg_file.empty() && !read_classic_bt_config(settings.bt_cfg_file, classic)) {
        log(kLogWarning, "read classic bt config from json file fail.\n");
        return false;
    }
    BtPersonalisation result;
    // The name must be 1 to kBtNameMax (32) bytes, whether it comes from the settings or from the
    // enabled JSON name.
    if (settings.bt_name_set || classic.name_enable) {
        const std::string& name = settings.bt_name_set ? settings.bt_name : classic.name;
        if (name.empty() || name.size() > kBtNameMax) {
            log(kLogWarning, "Error,bt name must have 1 to %zu bytes.\n", kBtNameMax);
            return false;
        }
        result.items.name = name;
    }
    // An address from the settings must parse as 12 hex digits; otherwise the JSON address is used
    // only when its enable flag is set.
    if (settings.bt_addr_set) {
        uint64_t address = 0;
        if (!bt_address_text(settings.bt_addr, address)) {
            log(kLogWarning, "Error,bt address \"%s\" is not 12 hexadecimal digits.\n",
                settings.bt_addr.c_str());
            return false;
        }
        result.items.address = address;
    } else if (classic.address_enable) {
        result.items.address = classic.address;
    }
    if (settings.bt_efuse_set || classic.efuse_enable) {
        result.efuse_file = settings.bt_efuse_set ? settings.bt_efuse_file : classic.efuse_file;
        if (result.efuse_file.empty()) {
            log(kLogWarning, "Error,efuse file path is empty.\n");
            return false;
        }
    }
    out = std::move(result);
    return true;
}

// Every selected file must exist, but only the first selected one is personalised: it is patched
// in a per-port working copy and its entry is pointed at that copy.
bool CQX_FLASH_COMMON::check_download_image_file(DownloadSettings& settings) {
    Download& d = *m_download;
    d.log(kLogFileOnly, ">>>check_download_image_file\n");
    FileEntry* first = nullptr;
    for (FileEntry& entry : settings.file_list) {
        if (!entry.selected) continue;
        if (!platform::readable_file_exists(entry.file_path)) {
            d.log(kLogWarning, "Error,image file not exist.\n");
            return false;
        }
        if (!first) first = &entry;
    }
    BtPersonalisation personal;
    if (!check_config_records(settings) || !personalisation_of(settings, personal)) return false;
    // With nothing to personalise, the selected files are used as they are and no copy is made.
    if (!personal.any()) return true;
    if (!first) {
        d.log(kLogWarning, "Error,image file not exist.\n");
        return false;
    }
    if (personal.items.name || personal.items.address) {
        std::vector<uint8_t> image;
        BtImageInfo info;
        // The image is loaded here only to check that it carries readable Bluetooth information;
        // this buffer is then discarded and the copy is patched from the file.
        if (!load_image_file(first->file_path, image) || !read_bt_image_info(image, info)) {
            d.log(kLogWarning, "Read image info fail.\n");
            return false;
        }
    }
    std::string copy;
    if (!make_working_copy(first->file_path, d.m_port, copy)) return false;
    // Name and address are patched before the eFuse step reads the copy back, so the encryption
    // covers the patched bytes.
    if ((personal.items.name || personal.items.address) &&
        !modify_image_bt_addr_name(copy, personal.items)) {
        return false;
    }
    if (!personal.efuse_file.empty() && !add_efuse_data_2_image(copy, personal.efuse_file)) {
        return false;
    }
    first->file_path = copy;
    // A negative size from file_size is clamped to 0 before narrowing to 32 bits.
    first->file_length = static_cast<uint32_t>(std::max<int64_t>(platform::file_size(copy), 0));
    return true;
}

}  // namespace qx

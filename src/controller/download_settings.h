/*
 * Gathers what one run needs: the files to write, erase or read, the fuse, MAC, device-name and
 * Bluetooth options, and the external-flash image. Every flag starts false, and the numbers start
 * at zero apart from the loader baud rates and wait time.
 */
#pragma once
// The per-run record handed to every chip-family operation.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controller/file_entry.h"
#include "controller/image_buffer.h"
#include "security/user_operate_config.h"

namespace qx {

struct DownloadSettings {
    DownloadSettings();

    std::vector<FileEntry> file_list;
    std::string efuse_file;
    bool reboot = false;
    // When set, the run fails on an empty file_list or one with no selected entry, and adds the
    // selected lengths, doubled, to the progress total.
    bool has_file_list = false;
    bool chip_erase = false;
    bool efuse = false;
    bool secure_info = false;
    bool otp = false;
    bool mac_set = false;
    bool dev_name_set = false;
    bool big_endian = false;
    bool fast_efuse_op = false;
    std::array<uint8_t, 6> mac{};
    uint32_t mac_addr = 0;
    uint32_t mac_len = 0;
    std::array<char, 32> dev_name{};
    uint32_t dev_name_addr = 0;
    uint32_t dev_name_len = 0;
    bool bt_name_set = false;
    std::string bt_name;
    bool bt_addr_set = false;
    std::string bt_addr;
    bool bt_efuse_set = false;
    std::string bt_efuse_file;
    bool bt_mesh = false;
    bool bt_ble = false;
    bool bt_custom = false;
    bool bt_crc = false;
    bool bt_nomid = false;
    std::string bt_cfg_file;
    bool bt_dlp = false;
    int dlp_baudrate = 115200;
    bool dlp_em = false;
    uint8_t dlp_em_waittime = 15;
    int dlp_em_baudrate = 19200;
    UserOperateConfig user_operate_config;
    std::string write_efuse;
    std::string write_otp;
    bool qspi_image = false;
    // Filled by load_image from the last entry of an external-flash package, with qspi_image set
    // alongside it.
    FileEntry outer_entry;
    // The external-flash image. Copies of the record share the controller's buffer.
    std::shared_ptr<ImageBuffer> outer_buffer;
};

}  // namespace qx

// Download preparation: start address, MAC, device name, Bluetooth and DLP inputs.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/preparation.h"
#include "app/value_parsing.h"
#include "controller/download.h"

namespace qx {

namespace {

constexpr std::size_t kMaxMacDigits = 12;
constexpr std::size_t kMaxDeviceNameLength = 31;

// "data@address-length": the address is read as written (decimal unless "0x"),
// the length in hexadecimal. Without "-" both stay 0.
struct PlacedValue {
    std::string data;
    uint32_t address = 0;
    uint32_t length = 0;
};

// Returns false, after a notice, only when '@' is missing. Text after '@' without '-' leaves
// address and length at 0. For example, "AABB@0x100-6" gives data "AABB", address 0x100 and length
// 6.
bool split_placed_value(const std::string& text, PlacedValue& out) {
    const auto at = text.find('@');
    if (at == std::string::npos) {
        std::printf("\ncannot found @\n");
        return false;
    }
    out.data = text.substr(0, at);
    const std::string place = text.substr(at + 1);
    const auto dash = place.find('-');
    if (dash != std::string::npos) {
        out.address = static_cast<uint32_t>(parse_number(place.substr(0, dash)));
        out.length = hex_value(place.substr(dash + 1));
    }
    return true;
}

Preparation take_mac(DownloadSettings& s, const std::string& text) {
    // mac_set is raised before parsing, so it stays true even when the value is refused.
    s.mac_set = true;
    PlacedValue value;
    if (!split_placed_value(text, value)) return Preparation::end(kExitInputError);
    // The record has room for six bytes; longer or non-hex data would be written wrongly.
    if (value.data.size() > kMaxMacDigits) {
        std::printf("\nmac data is longer than %zu hex digits :%s\n", kMaxMacDigits,
                    value.data.c_str());
        return Preparation::end(kExitInputError);
    }
    for (char c : value.data) {
        if (!is_hex_digit(c)) {
            std::printf("\nmac data is not hexadecimal :%s\n", value.data.c_str());
            return Preparation::end(kExitInputError);
        }
    }
    // Digits are taken in pairs, so an odd count drops the last digit: "A1B2C" fills only 0xA1 and
    // 0xB2. Bytes past the pairs keep their earlier values.
    for (std::size_t i = 0; i < value.data.size() / 2; ++i)
        s.mac[i] = static_cast<uint8_t>(hex_value(value.data.substr(2 * i, 2)));
    s.mac_addr = value.address;
    s.mac_len = value.length;
    return Preparation::go_on();
}

Preparation take_device_name(DownloadSettings& s, const std::string& text) {
    s.dev_name_set = true;
    PlacedValue value;
    if (!split_placed_value(text, value)) return Preparation::end(kExitInputError);
    // Names over 31 characters are refused. The buffer is cleared first so a shorter name leaves
    // no older bytes behind it.
    if (value.data.size() > kMaxDeviceNameLength) {
        std::printf("\ndevice name is longer than %zu characters :%s\n", kMaxDeviceNameLength,
                    value.data.c_str());
        return Preparation::end(kExitInputError);
    }
    s.dev_name.fill('\0');
    std::memcpy(s.dev_name.data(), value.data.data(), value.data.size());
    s.dev_name_addr = value.address;
    s.dev_name_len = value.length;
    return Preparation::go_on();
}

Preparation take_bluetooth(DownloadSettings& s, const CommandLine& line) {
    const FlagCounts& f = line.flags;
    if (!line.bt_name.empty()) {
        s.bt_name_set = true;
        s.bt_name = line.bt_name;
    }
    if (!line.bt_address.empty()) {
        s.bt_addr_set = true;
        s.bt_addr = line.bt_address;
    }
    if (!line.bt_efuse.empty()) {
        s.bt_efuse_set = true;
        s.bt_efuse_file = line.bt_efuse;
    }
    // Each flag count becomes a bool, so giving a flag more than once changes nothing here.
    s.bt_nomid = f.bt_nomid != 0;
    s.bt_ble = f.bt_ble != 0;
    s.bt_mesh = f.bt_mesh != 0;
    s.bt_crc = f.bt_crc != 0;
    s.bt_custom = f.bt_custom != 0;
    // Any of the four profile flags needs a config file path. Whether the file exists is not
    // checked here.
    if (s.bt_ble || s.bt_mesh || s.bt_crc || s.bt_custom) {
        if (line.bt_cfgfile.empty()) {
            std::printf("\ncannot found bt cfg file\n");
            return Preparation::end(kExitInputError);
        }
        s.bt_cfg_file = line.bt_cfgfile;
    }
    s.bt_dlp = f.bt_dlp != 0;
    s.dlp_em = f.dlp_em != 0;
    // Empty texts keep the earlier values; atoi turns non-numeric text into 0.
    if (!line.dlp_baudrate.empty()) s.dlp_baudrate = std::atoi(line.dlp_baudrate.c_str());
    if (!line.dlp_em_baudrate.empty()) s.dlp_em_baudrate = std::atoi(line.dlp_em_baudrate.c_str());
    if (!line.dlp_em_waittime.empty())
        s.dlp_em_waittime = static_cast<uint8_t>(std::atoi(line.dlp_em_waittime.c_str()));
    return Preparation::go_on();
}

}  // namespace

Preparation prepare_download(Download& d, const CommandLine& line, PreparationState& state) {
    // Some input source is required, and fast eFuse operation alone is enough. This refusal ends
    // with kExitFailedOrHelp (0), not the input-error code.
    if (line.infile.empty() && line.safe_infile.empty() && line.mainbin_multi.empty() &&
        line.safe_json.empty() && !d.m_fast_efuse_op) {
        std::printf("--infile or --safe-infile is required,please check it! \n");
        return Preparation::end(kExitFailedOrHelp);
    }
    DownloadSettings& s = d.m_settings;
    FileEntry& entry = state.template_entry;
    // -s sets the template's start when -i is given, or when a safe image is given without
    // --mainBin-multi. With --mainBin-multi alone, each item carries its own address.
    const bool address_from_s =
        !line.infile.empty() || (line.mainbin_multi.empty() && !line.safe_infile.empty());
    if (address_from_s) {
        const RangeText range = split_range(line.startaddress);
        entry.selected = 1;
        entry.file_startAddr = range.first;
        s.has_file_list = true;
        // A second value of 0 means no end was given. A nonzero end below the start is refused.
        if (range.second != 0 && range.second < range.first) {
            std::printf("\nflashWriteEndAddr 0x%x, startAddr 0x%x\n", range.second, range.first);
            return Preparation::end(kExitInputError);
        }
    } else if (!line.mainbin_multi.empty()) {
        s.has_file_list = true;
    }
    (void)hex_value(line.enable);  // accepted for compatibility; it changes nothing

    if (!line.mac.empty()) {
        const Preparation p = take_mac(s, line.mac);
        if (!p.proceed) return p;
    }
    if (!line.dev_name.empty()) {
        const Preparation p = take_device_name(s, line.dev_name);
        if (!p.proceed) return p;
    }
    const FlagCounts& f = line.flags;
    // Flag counts go to the controller unchanged, while the settings fields get bools.
    d.m_stay_in_rom = f.stay_in_rom;
    d.m_chip_erase = f.chip_erase;
    d.m_secureboot = f.secureboot;
    d.m_enable_sec_boot = f.enable_sec_boot;
    d.m_enable_sec_boot_log = f.enable_sec_boot_log;
    d.m_all_chip = f.all_chip;
    s.big_endian = f.big_endian != 0;
    s.efuse = f.efuse != 0;
    s.otp = f.otp != 0;
    s.fast_efuse_op = d.m_fast_efuse_op;
    const Preparation bt = take_bluetooth(s, line);
    if (!bt.proceed) return bt;
    if (!line.write_efuse.empty()) s.write_efuse = line.write_efuse;
    if (!line.write_otp.empty()) s.write_otp = line.write_otp;
    d.m_safe_json = line.safe_json;
    // The operation is set only after every check above has passed.
    d.m_operation = kOperationDownload;
    return Preparation::go_on();
}

}  // namespace qx

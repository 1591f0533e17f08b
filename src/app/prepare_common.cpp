// Values shared by every operation and the common tail of the preparation.
#include <cstdio>
#include <cstdlib>

#include "app/preparation.h"
#include "app/value_parsing.h"
#include "controller/download.h"
#include "platform/files.h"

namespace qx {

namespace {

constexpr int kHighSpeedBaud = 3000000;
constexpr int kRetryCountWhenNegative = 20;

Preparation refuse_size(const std::string& path) {
    std::printf("the size of bin file is invalid :%s \n", path.c_str());
    return Preparation::end(kExitInputError);
}

Preparation refuse_format(const std::string& text) {
    std::printf("the format of bin file is invalid :%s \n", text.c_str());
    return Preparation::end(kExitInputError);
}

// One "name.bin@address[-length]" item of --mainBin-multi.
Preparation load_listed_image(Download& d, const std::string& item, int& slot_counter) {
    // Only the first ".bin@" is searched, lower case before upper. The path keeps ".bin":
    // "a.bin@1000-200" gives path "a.bin", address "1000" and length "200".
    auto marker = item.find(".bin@");
    if (marker == std::string::npos) marker = item.find(".BIN@");
    if (marker == std::string::npos) return refuse_format(item);
    const std::string path = item.substr(0, marker + 4);
    FileEntry entry;
    const auto last_dash = item.rfind('-');
    const auto last_at = item.rfind('@');
    // A dash counts only after the last '@', so a dash inside the name, as in "x-1.bin@0", is not
    // taken as a length separator.
    const bool has_length = last_dash != std::string::npos && last_dash > last_at;
    const bool exists = platform::readable_file_exists(path);
    if (exists) {
        const int64_t real_size = platform::file_size(path);
        if (!has_length) {
            entry.file_length = static_cast<uint32_t>(real_size);
        } else {
            entry.file_length = hex_value(item.substr(last_dash + 1));
            // A given length larger than the file is cut to the file's real size with a console
            // notice; a smaller one is kept.
            if (real_size < static_cast<int64_t>(entry.file_length)) {
                std::printf("iRealLength is %d,but input file length is %d\r\n",
                            static_cast<int>(real_size), static_cast<int>(entry.file_length));
                entry.file_length = static_cast<uint32_t>(real_size);
            }
        }
    }
    const std::size_t address_start = marker + 5;
    const std::string address = has_length ? item.substr(address_start, last_dash - address_start)
                                           : item.substr(address_start);
    if (!exists) {
        std::printf("the bin file isn`t exist :%s \n", path.c_str());
        return Preparation::end(kExitImageMissing);
    }
    entry.selected = 1;
    entry.file_startAddr = hex_value(address);
    const int before = slot_counter;
    // Any load_image result below 1 is reported as a bad file size.
    if (d.load_image(path, &slot_counter, entry) < 1) return refuse_size(path);
    // Packed images advance the counter themselves; a plain image takes one slot.
    if (slot_counter == before) ++slot_counter;
    return Preparation::go_on();
}

Preparation load_listed_images(Download& d, const std::string& list) {
    const auto items = split_list(list);
    if (items.empty()) return refuse_format(list);
    // One slot counter runs across all items so each image gets its own slot; the first failing
    // item ends the whole list with its exit code.
    int slot_counter = 0;
    for (const std::string& item : items) {
        const Preparation p = load_listed_image(d, item, slot_counter);
        if (!p.proceed) return p;
    }
    return Preparation::go_on();
}

Preparation file_list_from_inputs(Download& d, const CommandLine& line, PreparationState& state) {
    // A read whose -s carries a nonzero length already got its range entry from prepare_read, so
    // no image is loaded here.
    const bool read_range_given = d.m_operation == kOperationRead && !line.infile.empty() &&
                                  split_range(line.startaddress).second != 0;
    // An already filled list or a -f list means the per-operation step has made the entries.
    if (!d.m_file_list.empty() || !line.freedom.empty() || read_range_given)
        return Preparation::go_on();
    // -i wins over --mainBin-multi. It is loaded with the template entry whose start address the
    // per-operation step set.
    if (!line.infile.empty() && platform::readable_file_exists(line.infile)) {
        if (d.load_image(line.infile, nullptr, state.template_entry) < 1)
            return refuse_size(line.infile);
        return Preparation::go_on();
    }
    if (!line.mainbin_multi.empty()) return load_listed_images(d, line.mainbin_multi);
    // A safe image alone is a complete download; it is loaded by the next step.
    const bool nothing_needed = (d.m_operation == kOperationRead && d.m_force_create == 1) ||
                                !line.safe_json.empty() || d.m_fast_efuse_op ||
                                !line.safe_infile.empty();
    if (nothing_needed) return Preparation::go_on();
    std::printf("bin file not exist\n");
    // The path is printed after the notice without a line end.
    std::printf("%s", line.infile.c_str());
    return Preparation::end(kExitImageMissing);
}

Preparation load_safe_image(Download& d, const CommandLine& line, PreparationState& state) {
    if (line.safe_infile.empty()) return Preparation::go_on();
    if (!platform::readable_file_exists(line.safe_infile)) {
        std::printf("bin file not exist\n");
        std::printf("%s", line.safe_infile.c_str());
        return Preparation::end(kExitImageMissing);
    }
    if (d.load_image(line.safe_infile, nullptr, state.template_entry) < 1)
        return refuse_size(line.safe_infile);
    return Preparation::go_on();
}

}  // namespace

void apply_common_values(Download& d, const CommandLine& line) {
    // The text is built from m_port as already set, e.g. 5 gives "COM5".
    d.m_port_text = "COM" + std::to_string(d.m_port);
    d.m_boot_cmd = line.boot + "\r\n";
    // atof gives 0 for text that is not a number, and that is raised to the floor of 1.
    d.m_getbus_timeout = static_cast<float>(std::atof(line.getbus_timeout.c_str()));
    if (d.m_getbus_timeout < 1.0f) d.m_getbus_timeout = 1.0f;
    d.m_retry_count = std::atoi(line.retrycnt.c_str());
    // A negative retry count becomes 20; zero is kept.
    if (d.m_retry_count < 0) d.m_retry_count = kRetryCountWhenNegative;
}

void apply_link_settings(Download& d, const CommandLine& line) {
    // Baudrates of 3000000 and above turn on the high-speed flag; it is never cleared here.
    if (d.m_baudrate >= kHighSpeedBaud) d.m_high_speed = 1;
    // The first match in the order CH34, CP210, OTHER decides, so a text holding both CH34 and
    // CP210 gives 1. Text with no match also gives 1.
    if (line.uart_type.find("CH34") != std::string::npos)
        d.m_uart_type = 1;
    else if (line.uart_type.find("CP210") != std::string::npos)
        d.m_uart_type = 2;
    else if (line.uart_type.find("OTHER") != std::string::npos)
        d.m_uart_type = 3;
    else
        d.m_uart_type = 1;
}

Preparation complete_inputs(Download& d, const CommandLine& line, PreparationState& state) {
    Preparation p = file_list_from_inputs(d, line, state);
    if (!p.proceed) return p;
    p = load_safe_image(d, line, state);
    if (!p.proceed) return p;
    DownloadSettings& s = d.m_settings;
    // A missing or unreadable eFuse file only prints a notice, and the run goes on.
    if (s.efuse || s.otp) {
        if (!line.efuse_file.empty() && platform::readable_file_exists(line.efuse_file))
            d.m_efuse_file = line.efuse_file;
        else
            std::printf("efuse file not found\n");
    }
    if (d.m_secureboot == 1) s.secure_info = true;
    if (!line.efuse_key.empty()) d.m_efuse_key = line.efuse_key;
    return Preparation::go_on();
}

// The steps run in this order: common values, the operation's own step, link settings, then the
// common tail. An unknown operation keeps the default go-on result and goes straight to the tail
// as kOperationTool.
Preparation prepare_operation(Download& d, const CommandLine& line, int operation) {
    apply_common_values(d, line);
    PreparationState state;
    Preparation p;
    if (operation == kOperationDownload)
        p = prepare_download(d, line, state);
    else if (operation == kOperationErase)
        p = prepare_erase(d, line, state);
    else if (operation == kOperationRead)
        p = prepare_read(d, line, state);
    else
        d.m_operation = kOperationTool;
    if (!p.proceed) return p;
    apply_link_settings(d, line);
    return complete_inputs(d, line, state);
}

}  // namespace qx

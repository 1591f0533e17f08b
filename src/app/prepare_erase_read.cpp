// Erase and read preparation: ranges from -s, -f lists and output files.
#include <cstdio>

#include "app/preparation.h"
#include "app/value_parsing.h"
#include "controller/download.h"
#include "platform/files.h"
#include "platform/process.h"

namespace qx {

namespace {

const char* const kEraseListEmpty =
    "--freedom-erase, at least need 2 parameters ,such as [-f 0-10000 or -f "
    "0-10000,10000-1000],please check it! \n";
const char* const kEraseItemWithoutRange =
    "--freedom-erase, at least need 2 parameters ,such as  [-f 0-10000 or -f "
    "0-10000,10000-1000],please check it! \n";
const char* const kReadListEmpty =
    "--freedom-read, at least need 2 parameters ,such as [-f 0-10000 or -f "
    "0-10000,10000-1000],please check it! \n";
const char* const kReadItemWithoutRange =
    "--freedom-read, at least need 2 parameters ,such as  [-f 0-10000 or -f "
    "0-10000,10000-1000],please check it! \n";

// Paths below are made by appending directly to this text, e.g. the directory followed by
// "x1.bin".
std::string program_dir() {
    std::string dir;
    platform::program_directory(dir);
    return dir;
}

// Adds the template as a range entry when the range has a length.
void append_range(Download& d, FileEntry entry, const std::string& path, const RangeText& range) {
    // The template arrives by value, so each call starts from the caller's template. has_file_list
    // is raised even when a zero length adds no entry.
    entry.selected = 1;
    entry.file_path = path;
    entry.file_startAddr = range.first;
    entry.file_length = range.second;
    d.m_settings.has_file_list = true;
    if (entry.file_length != 0) d.m_file_list.push_back(entry);
}

Preparation erase_ranges_from_list(Download& d, const CommandLine& line,
                                   const FileEntry& entry_template) {
    // An empty -f text and a list with no items are refused alike with exit code 0.
    const auto items = line.freedom.empty() ? std::vector<std::string>{} : split_list(line.freedom);
    if (items.empty()) {
        std::printf("%s", kEraseListEmpty);
        return Preparation::end(kExitFailedOrHelp);
    }
    int number = 0;
    for (const std::string& item : items) {
        ++number;
        std::string path;
        std::string range_text = item;
        // The '@' search starts at index 1, so a leading '@' is not a name separator. A name that
        // is an existing file is used as it is; otherwise it becomes the program directory plus
        // the name plus ".bin". Unnamed items are numbered from 1, so the second gives "x2.bin".
        const auto at = item.find('@', 1);
        if (at != std::string::npos) {
            const std::string name = item.substr(0, at);
            path = platform::readable_file_exists(name) ? name : program_dir() + name + ".bin";
            range_text = item.substr(at + 1);
        } else {
            path = program_dir() + "x" + std::to_string(number) + ".bin";
        }
        // Each item needs a '-', as in "0-10000"; a lone address ends the run with exit code 0.
        if (range_text.find('-') == std::string::npos) {
            std::printf("%s", kEraseItemWithoutRange);
            return Preparation::end(kExitFailedOrHelp);
        }
        // Items with a zero length add no entry but still count in the numbering.
        append_range(d, entry_template, path, split_range(range_text));
    }
    return Preparation::go_on();
}

// The output file of one -f item of a read.
bool read_item_path(const CommandLine& line, int number, const std::string& name,
                    std::string& path) {
    const bool has_target = !line.target_bin.empty();
    // The target's parent directory is made before the path is chosen; a failure stops the read.
    if (has_target && !ensure_parent_dir(line.target_bin)) return false;
    // An unnamed item gets the target or "x<n>.bin". A named existing file is used itself. Any
    // other name gets the target or "<name>.bin". With a target, all such items share that one
    // path.
    if (name.empty()) {
        path = has_target ? line.target_bin : program_dir() + "x" + std::to_string(number) + ".bin";
    } else if (platform::readable_file_exists(name)) {
        path = name;
    } else {
        path = has_target ? line.target_bin : program_dir() + name + ".bin";
    }
    return true;
}

Preparation read_ranges_from_list(Download& d, const CommandLine& line,
                                  const FileEntry& entry_template) {
    const auto items = line.freedom.empty() ? std::vector<std::string>{} : split_list(line.freedom);
    // With fast eFuse operation an empty list is allowed and adds no entries.
    if (items.empty() && !d.m_fast_efuse_op) {
        std::printf("%s", kReadListEmpty);
        return Preparation::end(kExitFailedOrHelp);
    }
    int number = 0;
    for (const std::string& item : items) {
        ++number;
        std::string name;
        std::string range_text = item;
        // Only "<name>.bin@" marks a name, and the name keeps ".bin": "x-1.bin@0-10000" gives name
        // "x-1.bin" and range "0-10000".
        const auto marker = item.find(".bin@", 1);
        if (marker != std::string::npos) {
            name = item.substr(0, marker + 4);
            range_text = item.substr(marker + 5);
        }
        std::string path;
        if (!read_item_path(line, number, name, path)) return Preparation::end(kExitFailedOrHelp);
        if (range_text.find('-') == std::string::npos) {
            std::printf("%s", kReadItemWithoutRange);
            return Preparation::end(kExitFailedOrHelp);
        }
        append_range(d, entry_template, path, split_range(range_text));
    }
    return Preparation::go_on();
}

Preparation read_range_from_infile(Download& d, const CommandLine& line,
                                   const FileEntry& entry_template) {
    const bool infile_exists = platform::readable_file_exists(line.infile);
    // A missing -i file is allowed only with force-create, which then makes its parent directory.
    if (!infile_exists) {
        if (d.m_force_create == 0) {
            std::printf("%s is not exist.", line.infile.c_str());
            return Preparation::end(kExitFailedOrHelp);
        }
        if (!ensure_parent_dir(line.infile)) return Preparation::end(kExitFailedOrHelp);
    }
    // target_bin, when given, replaces -i as the output path.
    if (!line.target_bin.empty()) {
        if (!ensure_parent_dir(line.target_bin)) return Preparation::end(kExitFailedOrHelp);
        d.m_read_path = line.target_bin;
    } else {
        d.m_read_path = line.infile;
    }
    // A file that is still to be created needs a length, so -s must contain '-'.
    if (line.startaddress.find('-') == std::string::npos && !infile_exists &&
        d.m_force_create == 1) {
        std::printf("%s is not exist,but startaddress must be 2 args,such as '0-10000'.\r\n",
                    line.infile.c_str());
        return Preparation::end(kExitFailedOrHelp);
    }
    // Without a length no entry is added, and the common tail then loads the existing -i file as
    // an image.
    append_range(d, entry_template, d.m_read_path, split_range(line.startaddress));
    return Preparation::go_on();
}

}  // namespace

Preparation prepare_erase(Download& d, const CommandLine& line, PreparationState& state) {
    FileEntry& entry = state.template_entry;
    // Without -i or --mainBin-multi, the ranges come from chip erase or -f. With only
    // --mainBin-multi nothing is added here, and the common tail loads the listed images.
    if (line.infile.empty() && line.mainbin_multi.empty()) {
        d.m_chip_erase = line.flags.chip_erase;
        d.m_stay_in_rom = line.flags.stay_in_rom;
        // With chip erase, the single marker entry (start 0, length 1) stands for the whole chip,
        // and -f is not read.
        if (d.m_chip_erase == 1) {
            // The whole-chip marker entry.
            FileEntry marker = entry;
            marker.selected = 1;
            marker.file_startAddr = 0;
            marker.file_length = 1;
            d.m_settings.has_file_list = true;
            d.m_file_list.push_back(marker);
        } else {
            const Preparation p = erase_ranges_from_list(d, line, entry);
            if (!p.proceed) return p;
        }
    } else if (!line.infile.empty()) {
        // -i with a length in -s adds a range entry for that file. Without one, the common tail
        // loads -i as an image at this start.
        const RangeText range = split_range(line.startaddress);
        // The start also serves the common tail when -s carries no length.
        entry.file_startAddr = range.first;
        append_range(d, entry, line.infile, range);
    }
    d.m_all_chip = line.flags.all_chip;
    d.m_settings.bt_nomid = line.flags.bt_nomid != 0;
    d.m_operation = kOperationErase;
    return Preparation::go_on();
}

Preparation prepare_read(Download& d, const CommandLine& line, PreparationState& state) {
    FileEntry& entry = state.template_entry;
    if (!line.infile.empty()) {
        // The start also serves the common tail when -s carries no length.
        entry.file_startAddr = split_range(line.startaddress).first;
        const Preparation p = read_range_from_infile(d, line, entry);
        if (!p.proceed) return p;
    } else if (line.mainbin_multi.empty()) {
        const Preparation p = read_ranges_from_list(d, line, entry);
        if (!p.proceed) return p;
    }
    d.m_stay_in_rom = line.flags.stay_in_rom;
    d.m_all_chip = line.flags.all_chip;
    d.m_settings.fast_efuse_op = d.m_fast_efuse_op;
    d.m_settings.bt_nomid = line.flags.bt_nomid != 0;
    d.m_operation = kOperationRead;
    return Preparation::go_on();
}

}  // namespace qx

// The command driver: command line in, exit code out.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "app/command_line.h"
#include "app/console_text.h"
#include "app/log.h"
#include "app/preparation.h"
#include "controller/download.h"
#include "platform/process.h"
#include "toolkits/config_container.h"

namespace qx {

namespace {

// Result of a look at the raw arguments before CLI11 parses them, so the short helps can be chosen
// and the exact command line can be echoed into the log later.
struct PreScan {
    bool detail = false;
    bool help = false;
    std::string raw_command_line;  // every argument followed by one blank
};

// Every argv entry is scanned, argv[0] included, and the flags match only as whole arguments. For
// example, "qx erase -h" gives help = true and raw_command_line "qx erase -h ".
PreScan pre_scan(int argc, char** argv) {
    PreScan scan;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--detail") scan.detail = true;
        if (arg == "--help" || arg == "-H" || arg == "-h") scan.help = true;
        scan.raw_command_line += arg + " ";
    }
    return scan;
}

// The short helps answer "<subcommand> --help"; with --detail the generated help does.
enum class HelpChoice { None, Generated, Download, Erase, Read };

// Needs a program name, a subcommand and at least one more argument. For example, "qx erase -h"
// gives Erase. "qx erase -h --detail" gives Generated, which the caller treats like None, so CLI11
// answers the --help itself.
HelpChoice choose_help(int argc, char** argv, const PreScan& scan) {
    if (argc <= 2 || !scan.help) return HelpChoice::None;
    const std::string first = argv[1];
    const bool device_command = first == "download" || first == "erase" || first == "read";
    if (!device_command) return HelpChoice::None;
    if (scan.detail) return HelpChoice::Generated;
    if (first == "download") return HelpChoice::Download;
    if (first == "erase") return HelpChoice::Erase;
    return HelpChoice::Read;
}

// The subcommands are tested in a fixed order, so the first parsed one wins. -1 means no
// subcommand was given.
int selected_operation(const CommandTree& tree) {
    if (tree.download->parsed()) return kOperationDownload;
    if (tree.erase->parsed()) return kOperationErase;
    if (tree.read->parsed()) return kOperationRead;
    if (tree.tool->parsed()) return kOperationTool;
    return -1;
}

// The log goes to the output directory when one was given, otherwise to the program directory,
// whose text is joined directly to the file name. Returns false only when that directory cannot be
// found.
bool open_log_files(Download& d, const CommandLine& line, const std::string& raw_command_line) {
    if (d.m_debug >= 1) {
        std::string path;
        if (!line.output.empty()) {
            path = line.output + "/qx_loader_" + d.m_port_text + ".log";
        } else {
            std::string directory;
            if (!platform::program_directory(directory)) {
                platform::print_system_error("program directory not found");
                return false;
            }
            path = directory + "qx_loader_" + d.m_port_text + ".log";
        }
        open_log(path);
        log_write("cmdline: |%s|\n", raw_command_line.c_str());
        std::printf("cmdline: |%s|\n", raw_command_line.c_str());
        print_version();
        std::printf("\n");
        std::fflush(stdout);
    }
    // 999 also passes the check above, so this level gets the ordinary log as well as the frame
    // trace.
    if (d.m_debug == 999) {
        d.enable_frame_trace("Debug_qx_loader_" + d.m_port_text + ".log");
        std::printf("Already open debug mode\n");
        std::fflush(stdout);
        log_write("Already open debug mode\n");
    }
    return true;
}

// Called only when one of the two conversion subcommands was parsed, so anything that is not
// json_2_bin is taken as bin_2_json.
int run_tool_conversion(const CommandTree& tree, const CommandLine& line) {
    if (tree.json_2_bin->parsed()) return json_2_bin(line.json_path);
    return bin_2_json(line.container_path, line.container_version);
}

}  // namespace

int Download::run_cli(int argc, char** argv) {
    const PreScan scan = pre_scan(argc, argv);
    // The buffers are allocated before anything else, so even a help request fails when they
    // cannot be had.
    if (!allocate_work_buffers()) {
        std::printf("not enough memory for the image buffers\n");
        return kExitFailedOrHelp;
    }

    CLI::App app{"qx_loader"};
    CommandLine line;
    // The tree binds its options to this object and to line, so app.parse fills both in place.
    const CommandTree tree = build_command_tree(app, *this, line);

    // The short helps return before app.parse, so the subcommand's own option rules are never
    // checked for them.
    switch (choose_help(argc, argv, scan)) {
        case HelpChoice::Download:
            print_download_help();
            return kExitFailedOrHelp;
        case HelpChoice::Erase:
            print_erase_help();
            return kExitFailedOrHelp;
        case HelpChoice::Read:
            print_read_help();
            return kExitFailedOrHelp;
        case HelpChoice::Generated:
        case HelpChoice::None:
            break;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        std::cout.flush();
        std::cerr.flush();
        return code;
    }

    if (app.count("--version") > 0) {
        print_version();
        return kExitFailedOrHelp;
    }

    apply_common_values(*this, line);
    const int operation = selected_operation(tree);
    if (operation < 0) {
        std::printf("invalid command,please input \"--help\" to check it! \n");
        std::fflush(stdout);
        return kExitFailedOrHelp;
    }
    // A tool command without either conversion goes on down the device path below and ends in
    // start_download, since it is neither a read nor an erase.
    if (operation == kOperationTool && (tree.json_2_bin->parsed() || tree.bin_2_json->parsed()))
        return run_tool_conversion(tree, line);

    CLI::App* subcommand = operation == kOperationDownload ? tree.download
                           : operation == kOperationErase  ? tree.erase
                           : operation == kOperationRead   ? tree.read
                                                           : nullptr;
    // For a tool command subcommand is null, so line.flags keeps its default.
    if (subcommand) line.flags = count_flags(*subcommand);

    // state is shared between the prepare_* step and complete_inputs, so both must see the same
    // object.
    PreparationState state;
    Preparation p;
    if (operation == kOperationDownload)
        p = prepare_download(*this, line, state);
    else if (operation == kOperationErase)
        p = prepare_erase(*this, line, state);
    else if (operation == kOperationRead)
        p = prepare_read(*this, line, state);
    else
        m_operation = kOperationTool;
    std::fflush(stdout);
    if (!p.proceed) return p.exit_code;

    apply_link_settings(*this, line);
    // open_log_files reads m_debug and m_port_text, so it has to run after the steps above that
    // fill this object.
    if (!open_log_files(*this, line, scan.raw_command_line)) return kExitRunSucceeded;
    p = complete_inputs(*this, line, state);
    std::fflush(stdout);
    if (!p.proceed) return p.exit_code;

    if (operation == kOperationRead) return start_read();
    if (operation == kOperationErase) return start_erase();
    return start_download();
}

}  // namespace qx

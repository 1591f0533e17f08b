#pragma once
// Interpretation of the option texts into the controller's settings and file
// list, with the messages and exit codes of bad input. Each step either lets
// the run go on or ends the driver with an exit code.
#include "app/command_line.h"
#include "controller/file_entry.h"

namespace qx {

class Download;

// Exit codes of the command driver.
constexpr int kExitRunSucceeded = 1;
constexpr int kExitFailedOrHelp = 0;
constexpr int kExitInputError = -16;
constexpr int kExitImageMissing = -14;

struct Preparation {
    bool proceed = true;
    int exit_code = kExitFailedOrHelp;

    static Preparation go_on() { return {}; }
    static Preparation end(int code) { return {false, code}; }
};

// What the per-operation steps hand to the common tail.
struct PreparationState {
    FileEntry template_entry;
};

// Values every operation takes before its subcommand is looked at.
void apply_common_values(Download& d, const CommandLine& line);

Preparation prepare_download(Download& d, const CommandLine& line, PreparationState& state);
Preparation prepare_erase(Download& d, const CommandLine& line, PreparationState& state);
Preparation prepare_read(Download& d, const CommandLine& line, PreparationState& state);

// Link settings of the common tail (before the log is opened).
void apply_link_settings(Download& d, const CommandLine& line);

// The rest of the common tail: the file list from -i / --mainBin-multi, the
// safe image, the eFuse file and the secure-boot inputs.
Preparation complete_inputs(Download& d, const CommandLine& line, PreparationState& state);

// The whole preparation of an operation without the log steps: what a test
// calls to see the file list and settings a command line yields.
Preparation prepare_operation(Download& d, const CommandLine& line, int operation);

}  // namespace qx

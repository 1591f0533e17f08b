#pragma once
// Serves a ChipModel on a pseudo-terminal, on the monotonic clock, for
// end-to-end runs of the real program.
#include <atomic>
#include <cstdio>
#include <string>

#include "chip_model.h"

namespace qx::sim {

// Creates the terminal, writes its slave path and a newline to `announce`
// (flushed), then moves bytes between the terminal and the chip until `stop`
// is set. The slave may be opened and closed by the host any number of times.
// false with `error` set when no terminal could be made.
bool serve_chip_on_pty(ChipModel& chip, const std::atomic<bool>& stop, std::FILE* announce,
                       std::string& error);

// The output rate of the terminal's slave side read through its master (TCGETS2),
// or -1.
int pty_slave_baud(int master_fd);

}  // namespace qx::sim

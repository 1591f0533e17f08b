#pragma once
// Any baud rate on a Linux terminal (termios2 with BOTHER). Kept apart from
// the termios code because <termios.h> and <asm/termbits.h> cannot share a file.

namespace qx::platform {

// Sets both directions of an open terminal to `baud`, after its pending output
// has been sent. false when the device refuses.
bool set_any_baud(int fd, int baud);

// The output rate the terminal reports, or -1 when it cannot be read.
int read_any_baud(int fd);

}  // namespace qx::platform

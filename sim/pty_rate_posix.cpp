// termios2 lives in <asm/termbits.h>, which cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "pty_server.h"

namespace qx::sim {

int pty_slave_baud(int master_fd) {
    termios2 settings{};
    if (ioctl(master_fd, TCGETS2, &settings) != 0) return -1;
    return static_cast<int>(settings.c_ospeed);
}

}  // namespace qx::sim

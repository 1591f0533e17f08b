#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "serial/serial_termios2.h"

namespace qx::platform {

bool set_any_baud(int fd, int baud) {
    if (baud <= 0) return false;
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0) return false;
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = static_cast<speed_t>(baud);
    settings.c_ospeed = static_cast<speed_t>(baud);
    // TCSETSW2: bytes still in the output queue leave at the old rate.
    return ioctl(fd, TCSETSW2, &settings) == 0;
}

int read_any_baud(int fd) {
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0) return -1;
    return static_cast<int>(settings.c_ospeed);
}

}  // namespace qx::platform

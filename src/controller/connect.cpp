/*
 * Opens the controller's serial port; a failed connect is always logged, a successful one only the
 * first time in the process.
 */
#include "controller/download.h"

namespace qx {

int Download::connect(int port_number, int baud) {
    if (m_uart.OpenPort(port_number, baud, m_fast_link) != kPortOk) {
        log(kLogInfo, "Current port : COM%d + BaudRate : %d connect failed", port_number, baud);
        return 0;
    }
    // fetch_add returns the count before this increment, so only an old value of 0 logs.
    if (s_connect_successes.fetch_add(1) == 0) {
        log(kLogInfo, "Current port : COM%d + BaudRate : %d connect success", port_number, baud);
    }
    return 1;
}

}  // namespace qx

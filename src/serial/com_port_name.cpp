/*
 * Builds the Windows device name of a COM port, adding the "\\.\" prefix from port 10 on.
 */
#include "serial/com_port_name.h"

namespace qx {

std::string com_port_name(int port_number) {
    const std::string name = "COM" + std::to_string(port_number);
    return port_number < 10 ? name : "\\\\.\\" + name;
}

}  // namespace qx

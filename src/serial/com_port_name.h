#pragma once
#include <string>

namespace qx {

// Windows device name of COM port N: "COM1".."COM9"; from COM10 on the names
// exist only in the device namespace ("\\.\COM10").
std::string com_port_name(int port_number);

}  // namespace qx

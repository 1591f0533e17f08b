#pragma once
// One bounded read that never lets a caller's poll loop spin.
#include <cstdint>

namespace qx {

class CCommPort;

// Reads up to n bytes. The port's reads wait up to 1 ms, or return at once in read mode 1 or
// on a closed port; a read that came back empty without having waited is followed by a 1 ms
// sleep, so every empty poll blocks in the OS.
int read_without_spinning(CCommPort& port, uint8_t* buffer, int n);

}  // namespace qx

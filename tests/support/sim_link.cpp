/*
 * Forwards to the in-memory port, caps successful opens, and records each frame before the tamper
 * function may change or lose it; a lost frame still reports success.
 */
#include "support/sim_link.h"

namespace qx::test {

bool SimLink::open(int port_number) {
    if (max_opens >= 0 && opens >= max_opens) return false;
    const bool opened = inner_.open(port_number);
    opens += opened;
    return opened;
}

bool SimLink::write(const uint8_t* data, std::size_t n) {
    Bytes frame(data, data + n);
    writes.push_back(frame);
    if (tamper && tamper(frame)) {
        ++lost;
        return true;
    }
    return inner_.write(frame.data(), frame.size());
}

}  // namespace qx::test

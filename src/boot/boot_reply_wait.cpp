// Collecting a reply: one bounded read per poll, the time-out measured on the
// port's timer (the program's clock), bytes before the first 0x04 skipped.
#include <cstring>

#include "boot/boot_intf.h"
#include "boot/boot_port_read.h"
#include "serial/comm_port.h"

namespace qx {

namespace {

// False until the first 0x04 of the reply in flight; cleared whenever a wait ends.
// The link checks keep their own flag.
bool g_reply_synchronised = false;
bool g_link_synchronised = false;

// Appends what was read to the reply; 1 once it is complete.
int gather(CTovarUartPort& port, uint8_t* fresh, int count, bool& synchronised) {
    if (!synchronised) {
        const auto* first = static_cast<const uint8_t*>(std::memchr(fresh, kHciEventPacket, count));
        if (!first) return 0;
        const int skipped = static_cast<int>(first - fresh);
        count -= skipped;
        std::memmove(fresh, first, static_cast<std::size_t>(count));
        synchronised = true;
    }
    port.m_reply_gathered += count;
    if (port.m_reply_gathered < port.m_reply_expected) return 0;
    port.TraceIn(port.m_reply_buffer, static_cast<std::size_t>(port.m_reply_expected));
    synchronised = false;
    return 1;
}

}  // namespace

int CBootIntf::PollReply() {
    CTovarUartPort& port = *m_port;
    uint8_t* fresh = port.m_reply_buffer + port.m_reply_gathered;
    const int count =
        read_without_spinning(port, fresh, port.m_reply_expected - port.m_reply_gathered);
    // What arrived in the poll that ran out of time is dropped.
    if (port.m_timer.Seconds() >= port.m_reply_timeout_s) {
        g_reply_synchronised = false;
        return -1;
    }
    if (count == 0) return 0;
    return gather(port, fresh, count, g_reply_synchronised);
}

int CBootIntf::PollLinkReply() {
    CTovarUartPort& port = *m_port;
    // Time first: a reply read in the last poll still counts.
    if (port.m_timer.Seconds() >= port.m_reply_timeout_s) {
        g_link_synchronised = false;
        return -1;
    }
    // ReadAvailable clears the device's error state before every read.
    uint8_t* fresh = port.m_reply_buffer + port.m_reply_gathered;
    const int count =
        read_without_spinning(port, fresh, port.m_reply_expected - port.m_reply_gathered);
    if (count == 0) return 0;
    return gather(port, fresh, count, g_link_synchronised);
}

}  // namespace qx

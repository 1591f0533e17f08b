#include "boot/boot_port_read.h"

#include "platform/clock.h"
#include "serial/comm_port.h"

namespace qx {

namespace {
// An empty read that returned faster than this did not wait for data.
constexpr uint64_t kWaitedReadUs = 500;
}  // namespace

int read_without_spinning(CCommPort& port, uint8_t* buffer, int n) {
    const uint64_t before = platform::clock().now_us();
    const int count = port.ReadAvailable(buffer, n);
    if (count == 0 && platform::clock().now_us() - before < kWaitedReadUs) platform::sleep_ms(1);
    return count;
}

}  // namespace qx

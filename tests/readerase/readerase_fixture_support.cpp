/*
 * Builds the read/erase test bench on the shared simulator bench and provides ways to inspect the
 * frames the host wrote. The constructor folds the fault settings into the chip config and starts
 * the virtual clock at a fixed local time. reboot_frame, sent_reboots and long_frames each scan
 * link->writes after a run to count Reboot requests and long frames by command code.
 */
#include <algorithm>

#include "boot/boot_command_table.h"
#include "boot/boot_frame.h"
#include "readerase_fixture.h"

namespace readerase_test {

Bench::Bench(const char* kind, uint32_t mid, bool start_protected, qx::sim::FaultConfig faults)
    : SimBench(
          [&] {
              qx::sim::ChipConfig config = qx::test::chip_config(kind, mid, start_protected);
              config.faults = faults;
              return config;
          }(),
          qx::platform::LocalTime{2024, 3, 5, 8, 7, 9, 0}) {
    d.m_getbus_timeout = 1.0f;
    d.m_baudrate = 115200;
}

bool Bench::identify() {
    // Clears the stop flag so identification starts without a stop request left pending.
    d.m_stop = 0;
    return SimBench::identify();
}

Bytes reboot_frame() {
    const uint8_t params[] = {0xA5};
    const qx::RequestFrame frame = qx::build_request(qx::boot_commands::kReboot, params);
    // Copies only frame.length bytes, so the result compares equal to what the link records.
    return Bytes(frame.bytes.begin(), frame.bytes.begin() + frame.length);
}

int Bench::sent_reboots() const {
    const Bytes reboot = reboot_frame();
    return static_cast<int>(std::count(link->writes.begin(), link->writes.end(), reboot));
}

int Bench::long_frames(uint8_t code) const {
    int n = 0;
    for (const Bytes& frame : link->writes) {
        uint8_t c = 0;
        uint32_t address = 0;
        // A bool adds as 0 or 1, so each matching frame counts once.
        n += long_frame(frame, c, address) && c == code;
    }
    return n;
}

}  // namespace readerase_test

// Rebooting a QX5630 into its external-flash mode: from then on its flash commands reach the
// external QSPI flash, until the next reboot.
#include <array>

#include "chips/qspi_steps.h"
#include "platform/clock.h"

namespace qx {

namespace {

using qspi::kCommandAttempts;
using qspi::tried;

// Reboots the chip and rebuilds the serial link until the chip answers in external-flash mode,
// then reads its chip and flash identifiers and raises the link to the working rate.
// OutterReconnect runs eight steps in a fixed order and stops at the first that fails, after
// logging that step's message. Each step retries its command through tried, up to its own attempt
// count. The flash MID read along the way is left in the Download object, and the UART is left
// open at the rate EffectiveBaud picks. Download::reconnect_outter_flash is the entry point,
// called by FailureBudget after a failed sector step.
constexpr int kLinkBaud = 115200;
constexpr uint32_t kSettleMs = 2000;
constexpr double kEnterReplySeconds = 2.0;
// With a 0.001 s reply wait per check, 20000 checks give the chip up to about 20 seconds of reply
// time to answer after entering the mode.
constexpr int kLinkCheckAttempts = 20000;
constexpr double kLinkCheckSeconds = 0.001;
constexpr double kReadRegSeconds = 0.1;
constexpr int kFastClockMode = 2;
// Where the chip identifier may live, tried in this order.
constexpr std::array<uint32_t, 3> kChipIdAddresses = {0x44010004, 0x800000, 0x34010004};

// Each step logs its own failure and ends the reconnection.
class OutterReconnect {
public:
    // boot_ keeps the address of d.m_uart, so the commands sent after the port is closed and
    // reopened still go through the same UART object.
    explicit OutterReconnect(Download& d) : d_(d), boot_(&d.m_uart) {}

    bool run() {
        d_.log(kLogInfo, "reconnect_outter_flash");
        // The && chain is also the order the chip needs: the port can only be reopened once the
        // chip has rebooted, and the baud rate is switched only after the flash has answered at
        // 115200.
        return rebooted() && port_closed() && reopened() && mode_entered() && linked() &&
               chip_named() && flash_named() && baud_set();
    }

private:
    // Always false, so that a step can end with `|| fail(...)` and still return false.
    bool fail(const char* message) {
        d_.log(kLogInfo, "%s", message);
        return false;
    }

    bool rebooted() {
        return tried(kCommandAttempts, [&] { return boot_.Reboot(); }) ||
               fail("outter do boot reboot fail");
    }

    // A port that is already closed (an earlier reconnection failed after closing it) counts
    // as closed.
    bool port_closed() {
        return tried(kCommandAttempts,
                     [&] {
                         // ClosePort gives no result, so IsOpen afterwards decides; mapping it to
                         // boot results lets tried repeat the close.
                         d_.m_uart.ClosePort();
                         return d_.m_uart.IsOpen() ? kBootTimeout : kBootOk;
                     }) ||
               fail("outter close uart fail");
    }

    bool reopened() {
        platform::sleep_ms(kSettleMs);
        return tried(kCommandAttempts,
                     [&] {
                         // connect reports success as 1; any other value is retried.
                         return d_.connect(d_.m_port, kLinkBaud) == 1 ? kBootOk : kBootTimeout;
                     }) ||
               fail("outer flash get device fail");
    }

    bool mode_entered() {
        d_.log(kLogInfo, "outter to enter_outter_flash_mode");
        if (!tried(kCommandAttempts,
                   [&] { return boot_.enter_outter_flash_mode(kEnterReplySeconds); }))
            return fail("outter enter_outter_flash_mode fail");
        d_.log(kLogInfo, "outter enter_outter_flash_mode success");
        return true;
    }

    bool linked() {
        d_.log(kLogInfo, "outter to link_check");
        platform::sleep_ms(kSettleMs);
        if (!tried(kLinkCheckAttempts, [&] { return boot_.LinkCheck(kLinkCheckSeconds); }))
            return fail("outter link check fail");
        d_.log(kLogInfo, "outter link check success");
        return true;
    }

    bool chip_named() {
        d_.log(kLogInfo, "outter to get chip id");
        uint32_t chip_id = 0;
        // Each round tries all three addresses in order, so up to 30 reads can be made. The first
        // read that succeeds ends the step, and the identifier is written only to the log file.
        for (int round = 0; round < kCommandAttempts; ++round) {
            for (const uint32_t address : kChipIdAddresses) {
                if (boot_.ReadReg(address, chip_id, kReadRegSeconds) != kBootOk) continue;
                d_.log(kLogFileOnly, "outter get chip id success chip id: %.8x", chip_id);
                d_.log(kLogInfo, "outter get chip id success");
                return true;
            }
        }
        return fail("outter get chip id fail");
    }

    bool flash_named() {
        d_.log(kLogInfo, "outter to get flash id");
        // FlashGetMID stores the MID in d_.m_flash_mid, where later code of Download can read it.
        if (!tried(kCommandAttempts, [&] { return boot_.FlashGetMID(d_.m_flash_mid); }))
            return fail("outter get flash id fail");
        d_.log(kLogFileOnly, "outter get flash id success flash id: %10x", d_.m_flash_mid);
        d_.log(kLogInfo, "outter get flash id success");
        return true;
    }

    bool baud_set() {
        d_.log(kLogInfo, "outter to set baudrate");
        // The rate comes from EffectiveBaud for mode 2 and may differ from the 115200 the link was
        // reopened at.
        const int baud = d_.EffectiveBaud(kFastClockMode);
        if (!tried(kCommandAttempts, [&] { return boot_.SetBaudRate(baud, d_.m_fast_link); }))
            return fail("outter to set baudrate fail");
        d_.log(kLogInfo, "outter reconnect outter flash and set baudrate success");
        return true;
    }

    Download& d_;
    CBootIntf boot_;
};

}  // namespace

// A new OutterReconnect is built on each call, so no state carries over from one reconnection to
// the next.
bool Download::reconnect_outter_flash() { return OutterReconnect(*this).run(); }

}  // namespace qx

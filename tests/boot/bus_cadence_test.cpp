// What the bus acquisition sends to a chip that never answers, in exact virtual
// time: reset pulses, reboot requests, text commands and their cadence.
#include <gtest/gtest.h>

#include <string>

#include "boot/boot_intf.h"
#include "controller/download.h"
#include "scripted_device.h"

namespace {

using boot_test::Bytes;
using boot_test::hex;

// A controller whose port leads to a silent scripted device.
struct SilentBus {
    // The constructor wires the device to the manual clock, installs the scripted backend on the
    // controller's port and connects port 1 at 115200. It then empties events and written, so
    // traffic() shows only what the acquisition sends and none of the connection's own setup.
    SilentBus() {
        device->clock = &clock;
        d.m_uart.SetBackend(std::make_unique<boot_test::ScriptedBackend>(device));
        d.m_port = 1;
        d.connect(1, 115200);
        device->events.clear();
        device->written.clear();
    }

    // The traffic as tokens, runs of equal tokens as "TOKEN*n":
    // LC / LC2 link checks, REQ reboot request, PULSE reset pulse, "T:text" text commands,
    // with "@baud" when not sent at 115200.
    std::string traffic() const {
        // Walks events in order. Each "write" event takes the next entry of written, so the two
        // vectors must stay in step. Only "rts 1" becomes PULSE; "rts 0" and every other event are
        // skipped.
        std::vector<std::string> tokens;
        std::size_t next_write = 0;
        for (const std::string& event : device->events) {
            if (event == "rts 1") tokens.push_back("PULSE");
            if (event != "write") continue;
            const boot_test::WrittenFrame& w = device->written.at(next_write++);
            std::string token;
            // Frames are matched on their exact bytes. Any other frame is shown as text, with CR
            // and LF written as backslash escapes so the expected strings can spell them as
            // \\r\\n.
            if (w.bytes == hex("01 e0 fc 01 00")) {
                token = "LC";
            } else if (w.bytes == hex("01 e0 fc 01 02")) {
                token = "LC2";
            } else if (w.bytes == hex("01 e0 fc 05 fe 95 27 95 27")) {
                token = "REQ";
            } else {
                token = "T:";
                for (uint8_t c : w.bytes) {
                    token += c == '\r'   ? std::string("\\r")
                             : c == '\n' ? std::string("\\n")
                                         : std::string(1, char(c));
                }
            }
            // The suffix uses the baud the device was configured at when the frame was written, so
            // a frame sent at 921600 becomes, for example, "REQ@921600".
            if (w.baud != 115200) token += "@" + std::to_string(w.baud);
            tokens.push_back(token);
        }
        std::string out;
        // Merges runs of equal tokens: LC, LC, LC, REQ gives "LC*3 REQ ". Every token is followed
        // by a space, which is why each expected string ends with one.
        for (std::size_t i = 0; i < tokens.size();) {
            std::size_t j = i;
            while (j < tokens.size() && tokens[j] == tokens[i]) ++j;
            out += tokens[i];
            if (j - i > 1) out += "*" + std::to_string(j - i);
            out += " ";
            i = j;
        }
        return out;
    }

    // Members are built in declaration order, so clock exists before the guard and the device that
    // refer to it, and d is built last with the guard already in place.
    boot_test::ManualClock clock;
    qx::platform::ScopedClock guard{clock};
    std::shared_ptr<boot_test::DeviceState> device = std::make_shared<boot_test::DeviceState>();
    qx::Download d;
};

// bl2 chooses GetBusBl2 over GetBusRom. fast_link, swrst and getbus_baud are copied into the
// controller, and timeout_s goes to the acquisition call. traffic is compared with the whole token
// string.
struct CadenceCase {
    const char* name;
    bool bl2;
    int fast_link;
    const char* swrst;
    int getbus_baud;
    double timeout_s;
    const char* traffic;  // the beginning of what is sent
};

// Each case gets a fresh SilentBus. "ROM, link checks only" at 0.3 s yields LC*301: one link check
// per 1 ms poll, and the time-out is noticed after the 301st, as in
// EveryPollBlocksForItsMillisecond.
TEST(BusCadence, ResetRequestsAndTextCommandsFollowTheirCadence) {
    const CadenceCase cases[] = {
        {"ROM, reboot request only", false, 0, "", 115200, 0.3,
         "REQ*3 LC*81 REQ*3 T:uartdwld\\r\\n LC*81 REQ*3 T:reboot\\r\\n LC*81 REQ*3 "
         "T:uartdwld\\r\\n LC*58 "},
        {"ROM, reset pulse first", false, 1, "", 115200, 0.7,
         "PULSE REQ*3 LC*81 PULSE REQ*3 T:uartdwld\\r\\n LC*81 PULSE REQ*3 T:reboot\\r\\n LC "},
        {"ROM, link checks only", false, 2, "", 115200, 0.3, "LC*301 "},
        {"BL2, reboot request only", true, 0, "", 115200, 1.2,
         "REQ*3 LC2*501 REQ*3 T:uartdwld\\r\\n LC2*501 REQ*3 T:reboot\\r\\n LC2*199 "},
        {"ROM, custom text typed with backslashes", false, 0, "reset\\r\\n", 115200, 0.2,
         "REQ*3 LC*81 T:reset\\r\\n LC*81 T:reset\\r\\n LC*39 "},
        {"BL2, custom text, link checks only", true, 2, "reset\\r\\n", 115200, 1.1,
         "LC2*501 T:reset\\r\\n LC2*501 T:reset\\r\\n LC2*99 "},
        {"ROM, reset step at another rate", false, 0, "", 921600, 0.2,
         "REQ@921600*3 LC*81 REQ@921600*3 T:uartdwld\\r\\n@921600 LC*81 REQ@921600*3 "
         "T:reboot\\r\\n@921600 LC*39 "},
    };
    for (const CadenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        SilentBus bus;
        bus.d.m_fast_link = c.fast_link;
        bus.d.m_swrst = c.swrst;
        bus.d.m_getbus_baudrate = c.getbus_baud;
        const int got =
            c.bl2 ? bus.d.GetBusBl2(c.timeout_s, false) : bus.d.GetBusRom(c.timeout_s, false);
        // A silent device never answers, so each acquisition returns 0. The port is back at 115200
        // even in the case whose reset step ran at 921600.
        EXPECT_EQ(got, 0);
        EXPECT_EQ(bus.traffic(), c.traffic);
        EXPECT_EQ(bus.d.m_uart.CurrentBaud(), 115200);
    }
}

// m_swrst typed with backslash escapes is rewritten in the member itself, so after the call it
// holds real CR and LF bytes.
TEST(BusCadence, TheCustomTextIsConvertedInPlace) {
    SilentBus bus;
    bus.d.m_swrst = "\\r\\nreset reboot\\r\\n";
    bus.d.GetBusRom(0.1, false);
    EXPECT_EQ(bus.d.m_swrst, "\r\nreset reboot\r\n");
}

// With m_hard_reset 1 the traffic opens with a PULSE, with 0 with three REQ frames; both then
// carry only Bluetooth link checks. Port 1 is never opened again.
TEST(BusCadence, TheBluetoothFlavourNeverReopensNorSendsText) {
    struct Case {
        int hard_reset;
        const char* traffic;
    };
    for (Case c : {Case{1, "PULSE BT*"}, Case{0, "REQ*3 BT*"}}) {
        SilentBus bus;
        bus.d.m_hard_reset = c.hard_reset;
        bus.d.m_getbus_baudrate = 921600;
        qx::DownloadSettings record;
        EXPECT_EQ(bus.d.GetBusBt(0.5, record, false, true), 0);
        std::string traffic = bus.traffic();
        // Every other frame is a Bluetooth link check.
        const std::string bt =
            "T:\x01\xe0\xfc\x02\xaa"
            "U";
        // The Bluetooth link check matches none of traffic()'s known frames, so it shows up as
        // "T:" text. Replacing each occurrence with "BT" leaves any remaining "T:" as a real text
        // command.
        for (auto at = traffic.find(bt); at != std::string::npos; at = traffic.find(bt)) {
            traffic.replace(at, bt.size(), "BT");
        }
        // Only the prefix is compared, because the pattern "BT*" stops before the run's count.
        EXPECT_EQ(traffic.substr(0, std::string(c.traffic).size()), c.traffic);
        EXPECT_EQ(traffic.find("T:"), std::string::npos) << traffic;
        EXPECT_EQ(bus.device->count_events("open 1"), 0);
    }
}

TEST(BusCadence, TimedOutAcquisitionsAreReportedFromTheSecondOfAFlavourOn) {
    SilentBus bus;
    bus.d.m_fast_link = 2;
    qx::DownloadSettings record;
    boot_test::LogCapture log;
    EXPECT_EQ(bus.d.GetBusRom(0.05, false), 0);
    EXPECT_EQ(bus.d.GetBusBl2(0.05, true), 0);
    EXPECT_EQ(bus.d.GetBusBt(0.05, record, false, false), 0);
    EXPECT_EQ(log.count("do_reset_signal"), 3);
    EXPECT_EQ(log.count("Getting Bus..."), 2);
    EXPECT_EQ(log.count("BL2 Getting Bus..."), 2);  // the announce repeats it
    EXPECT_EQ(log.count("LinkCheck Timeout"), 0);

    EXPECT_EQ(bus.d.GetBusRom(0.05, true), 0);
    EXPECT_EQ(bus.d.GetBusBl2(0.05, false), 0);
    EXPECT_EQ(bus.d.GetBusBt(0.05, record, false, false), 0);
    EXPECT_EQ(log.count("do_reset_signal"), 3);
    EXPECT_EQ(log.count("Getting Bus..."), 3);
    EXPECT_EQ(log.count("BL2 Getting Bus..."), 2);
    EXPECT_EQ(log.count("LinkCheck Timeout"), 3);
    EXPECT_EQ(bus.d.m_getbus_rom_failures, 2);
    EXPECT_EQ(bus.d.m_getbus_bl2_failures, 2);
    EXPECT_EQ(bus.d.m_getbus_bt_failures, 2);
    EXPECT_EQ(bus.d.m_bl2_link, 1);
}

TEST(BusCadence, EveryPollBlocksForItsMillisecond) {
    SilentBus bus;
    bus.d.m_fast_link = 2;
    // ManualClock starts at 1,000,000 µs, so the test measures the difference. Each silent read
    // advances the clock by 1000 µs, and 1001 reads make 1,001,000 µs.
    const uint64_t start = bus.clock.now_us();
    bus.d.GetBusRom(1.0, false);
    // 1001 link checks of 1 ms each: the time-out is passed after the 1001st.
    EXPECT_EQ(bus.clock.now_us() - start, 1001000u);
    EXPECT_EQ(bus.device->written.size(), 1001u);
}

}  // namespace

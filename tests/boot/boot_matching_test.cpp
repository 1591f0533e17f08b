// How replies are collected and matched: noise, length-field variants, echoes,
// status bytes, time-outs measured exactly on a manual clock, the event queue.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/log.h"
#include "boot/boot_intf.h"
#include "scripted_device.h"

namespace {

using boot_test::Bytes;
using boot_test::hex;
using qx::CBootIntf;

// Answers the first frame with `reply` after `delay_us`.
void answer_first_frame(boot_test::ScriptedPort& sp, const Bytes& reply, uint64_t delay_us = 500) {
    // Captures reply and delay by value, so the handler stays valid after the caller's arguments
    // are gone; only the first write is answered.
    sp.device->on_write = [reply, delay_us](boot_test::DeviceState& d, const Bytes&) {
        if (d.written.size() == 1) d.reply_after(delay_us, reply);
    };
}

TEST(BootMatching, NoiseBeforeTheReplyIsSkipped) {
    boot_test::ScriptedPort sp;
    // Printable text ending in CR LF comes ahead of the frame; matching has to scan past it to the
    // frame.
    Bytes reply = {'b', 'o', 'o', 't', ' ', 'o', 'k', '\r', '\n'};
    const Bytes frame = hex("04 0e 0c 01 e0 fc 03 00 00 80 00 78 56 34 12");
    reply.insert(reply.end(), frame.begin(), frame.end());
    answer_first_frame(sp, reply);
    CBootIntf boot(&sp.port);
    uint32_t value = 0;
    EXPECT_EQ(boot.ReadReg(0x00800000, value, 0.1), qx::kBootOk);
    EXPECT_EQ(value, 0x12345678u);
}

// Both replies arrive in one burst after the first write only, so the second ReadReg can succeed
// only from the bytes left over by the first.
TEST(BootMatching, BytesAfterTheExpectedReplyStayForTheNextCommand) {
    boot_test::ScriptedPort sp;
    const Bytes first = hex("04 0e 0c 01 e0 fc 03 00 00 80 00 01 00 00 00");
    const Bytes second = hex("04 0e 0c 01 e0 fc 03 00 00 80 00 02 00 00 00");
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    answer_first_frame(sp, both);
    CBootIntf boot(&sp.port);
    uint32_t value = 0;
    EXPECT_EQ(boot.ReadReg(0x00800000, value, 0.1), qx::kBootOk);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(boot.ReadReg(0x00800000, value, 0.1), qx::kBootOk);
    EXPECT_EQ(value, 2u);
}

// The length byte follows "f4"; 5 and 6 are accepted, 4 and 7 are rejected, and on success the MID
// comes from the last three bytes, 85 42 15, as 0x154285.
TEST(BootMatching, FlashGetMidAcceptsLengthFieldsFiveAndSix) {
    struct Case {
        const char* length;
        int result;
    };
    for (Case c : {Case{"05", qx::kBootOk}, Case{"06", qx::kBootOk}, Case{"07", qx::kBootMismatch},
                   Case{"04", qx::kBootMismatch}}) {
        SCOPED_TRACE(c.length);
        boot_test::ScriptedPort sp;
        answer_first_frame(
            sp, hex(std::string("04 0e ff 01 e0 fc f4 ") + c.length + " 00 0e 00 ff 85 42 15"));
        CBootIntf boot(&sp.port);
        uint32_t mid = 0;
        EXPECT_EQ(boot.FlashGetMID(mid), c.result);
        if (c.result == qx::kBootOk) {
            EXPECT_EQ(mid, 0x154285u);
        }
    }
}

// tx holds five command bytes and three zeros; in the second layout only three data bytes follow
// the echo, so rx's last five bytes keep the zeros set when rx is built.
TEST(BootMatching, FlashSpiReadSkipsTheEchoedCommandWhenTheLengthSaysSo) {
    const uint8_t tx[8] = {0x03, 0x00, 0x10, 0x00, 0x00, 0, 0, 0};
    struct Case {
        const char* reply;
        Bytes expected;
    };
    const Case cases[] = {
        // L = n + 1: the n bytes follow the status byte.
        {"04 0e ff 01 e0 fc f4 09 00 0e 00 a0 a1 a2 a3 a4 a5 a6 a7",
         hex("a0 a1 a2 a3 a4 a5 a6 a7")},
        // L = n + 2: five echoed command bytes first, then n - 5 bytes of data.
        {"04 0e ff 01 e0 fc f4 0a 00 0e 00 03 00 10 00 00 b0 b1 b2",
         hex("b0 b1 b2 00 00 00 00 00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        boot_test::ScriptedPort sp;
        answer_first_frame(sp, hex(c.reply));
        CBootIntf boot(&sp.port);
        Bytes rx(8, 0);
        EXPECT_EQ(boot.FlashSpiRead(tx, rx.data(), 8), qx::kBootOk);
        EXPECT_EQ(rx, c.expected);
    }
}

// The request carries 0x00800000 as "00 00 80 00"; the reply echoes "00 01 80 00", and the
// one-higher second byte is still accepted with no second send.
TEST(BootMatching, ReadRegRetryAcceptsTheAddressEchoOneHigherInItsSecondByte) {
    boot_test::ScriptedPort sp;
    answer_first_frame(sp, hex("04 0e 0c 01 e0 fc 03 00 01 80 00 21 43 65 87"));
    CBootIntf boot(&sp.port);
    uint32_t value = 0;
    EXPECT_EQ(boot.ReadRegRetry(0x00800000, value), qx::kBootOk);
    EXPECT_EQ(value, 0x87654321u);
    EXPECT_EQ(sp.device->written.size(), 1u);
}

// Every write is answered with the second address byte two higher, so each of the five attempts
// mismatches and is followed by one purge.
TEST(BootMatching, ReadRegRetryPurgesAfterEachMismatchAndGivesUpAfterFive) {
    boot_test::ScriptedPort sp;
    sp.device->on_write = [](boot_test::DeviceState& d, const Bytes&) {
        d.reply_after(500, hex("04 0e 0c 01 e0 fc 03 00 02 80 00 00 00 00 00"));
    };
    CBootIntf boot(&sp.port);
    uint32_t value = 0;
    EXPECT_EQ(boot.ReadRegRetry(0x00800000, value), qx::kBootMismatch);
    EXPECT_EQ(sp.device->written.size(), 5u);
    EXPECT_EQ(sp.device->count_events("purge"), 5);
}

// A silent device gives five sends with no purge in between, about 0.5 s in all on the scripted
// clock, so roughly 0.1 s per attempt.
TEST(BootMatching, ReadRegRetryTimesOutFiveTimesWithoutPurging) {
    boot_test::ScriptedPort sp;
    CBootIntf boot(&sp.port);
    uint32_t value = 0;
    const double start = sp.seconds();
    EXPECT_EQ(boot.ReadRegRetry(0x00800000, value), qx::kBootTimeout);
    EXPECT_EQ(sp.device->written.size(), 5u);
    EXPECT_EQ(sp.device->count_events("purge"), 0);
    EXPECT_NEAR(sp.seconds() - start, 0.5, 0.002);
}

// The status byte comes right after the code byte (0f or 0b); a nonzero value fails FlashErase but
// FlashErase4K still returns kBootOk.
TEST(BootMatching, OnlyFlashEraseInsistsOnAZeroStatusByte) {
    {
        boot_test::ScriptedPort sp;
        answer_first_frame(sp, hex("04 0e ff 01 e0 fc f4 07 00 0f 01 20 00 50 00 00"));
        CBootIntf boot(&sp.port);
        EXPECT_EQ(boot.FlashErase(0x20, 0x5000), qx::kBootMismatch);
    }
    {
        boot_test::ScriptedPort sp;
        answer_first_frame(sp, hex("04 0e ff 01 e0 fc f4 06 00 0b 01 00 40 00 00"));
        CBootIntf boot(&sp.port);
        EXPECT_EQ(boot.FlashErase4K(0x4000), qx::kBootOk);
    }
}

// Worked numbers: 1.3 × 4223 / 11520 ≈ 0.4766 s at 115200, / 200000 ≈ 0.0274 s at 2000000, while
// at 6000000 the 0.0091 s result is below the 0.02 s floor. The wait may overrun by under 1.1 ms.
TEST(BootMatching, ReadTimeOutsScaleWithTheHostBaudRate) {
    struct Case {
        int baud;
        double seconds;
    };
    // max(0.02, 1.3 * 4223 / (baud / 10))
    for (Case c : {Case{115200, 1.3 * 4223 / 11520.0}, Case{2000000, 1.3 * 4223 / 200000.0},
                   Case{6000000, 0.02}}) {
        SCOPED_TRACE(c.baud);
        boot_test::ScriptedPort sp;
        // The host rate is set before the interface is bound, so the time-out is derived from this
        // rate.
        sp.port.ConfigurePort(c.baud, 0);
        CBootIntf boot(&sp.port);
        Bytes out(4096);
        const double start = sp.seconds();
        EXPECT_EQ(boot.FlashRead4K(0, out.data()), qx::kBootTimeout);
        EXPECT_GE(sp.seconds() - start, c.seconds);
        EXPECT_LT(sp.seconds() - start, c.seconds + 0.0011);
    }
    EXPECT_NEAR(1.3 * 4223 / 11520.0, 0.4766, 0.0001);
}

// With a 50 ms time-out, a reply finishing exactly at 50 ms fails ReadReg but passes LinkCheck; at
// 49 ms both pass and at 51 ms both fail.
TEST(BootMatching, AReplyCompletingAsTheTimeOutPassesCountsOnlyForLinkChecks) {
    struct Case {
        const char* name;
        uint64_t delay_us;
        int read_reg;
        int link_check;
    };
    const Case cases[] = {
        {"one millisecond early", 49000, qx::kBootOk, qx::kBootOk},
        {"exactly at the time-out", 50000, qx::kBootTimeout, qx::kBootOk},
        {"one millisecond late", 51000, qx::kBootTimeout, qx::kBootTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            boot_test::ScriptedPort sp;
            answer_first_frame(sp, hex("04 0e 0c 01 e0 fc 03 00 00 80 00 00 00 00 00"), c.delay_us);
            CBootIntf boot(&sp.port);
            uint32_t value = 0;
            EXPECT_EQ(boot.ReadReg(0x00800000, value, 0.05), c.read_reg);
        }
        {
            boot_test::ScriptedPort sp;
            answer_first_frame(sp, hex("04 0e 05 01 e0 fc 01 00"), c.delay_us);
            CBootIntf boot(&sp.port);
            EXPECT_EQ(boot.LinkCheck(0.05), c.link_check);
        }
    }
}

TEST(BootMatching, MismatchRulesOfTheRegisterCommandsAndTheLinkCheck) {
    const Bytes wrong_reg = hex("04 0e 0c 01 e0 fc 03 04 00 00 00 00 00 00 00");
    {  // ReadReg drops a wrong reply and takes a later right one.
        boot_test::ScriptedPort sp;
        // Scheduled directly rather than from on_write, so both replies arrive at fixed times
        // whatever the interface writes.
        sp.device->reply_after(1000, wrong_reg);
        sp.device->reply_after(5000, hex("04 0e 0c 01 e0 fc 03 00 00 80 00 07 00 00 00"));
        CBootIntf boot(&sp.port);
        uint32_t value = 0;
        EXPECT_EQ(boot.ReadReg(0x00800000, value, 0.1), qx::kBootOk);
        EXPECT_EQ(value, 7u);
    }
    {  // WriteReg refuses a wrong reply and ends with a time-out, even if a right one follows.
        boot_test::ScriptedPort sp;
        sp.device->reply_after(1000, hex("04 0e 0c 01 e0 fc 01 00 00 00 00 00 00 00 00"));
        sp.device->reply_after(5000, hex("04 0e 0c 01 e0 fc 01 04 00 01 44 01 00 00 00"));
        CBootIntf boot(&sp.port);
        const double start = sp.seconds();
        EXPECT_EQ(boot.WriteReg(0x44010004, 1, 0.1), qx::kBootTimeout);
        // The full 0.1 s runs out, though a matching reply arrives at 5 ms, because the refused
        // wrong reply ends the matching.
        EXPECT_NEAR(sp.seconds() - start, 0.1, 0.0011);
    }
    {  // A link check purges after every complete reply and keeps waiting after a wrong one.
        boot_test::ScriptedPort sp;
        sp.device->reply_after(1000, hex("04 0e 05 01 e0 fc 03 00"));
        sp.device->reply_after(3000, hex("04 0e 05 01 e0 fc 01 00"));
        CBootIntf boot(&sp.port);
        EXPECT_EQ(boot.LinkCheck(0.01), qx::kBootOk);
        // Two purges, one after the wrong reply and one after the right one.
        EXPECT_EQ(sp.device->count_events("purge"), 2);
    }
    {  // Any other command fails at once on a wrong reply.
        boot_test::ScriptedPort sp;
        sp.device->reply_after(1000, hex("04 0e 05 01 e0 fc 16 01"));
        CBootIntf boot(&sp.port);
        const double start = sp.seconds();
        EXPECT_EQ(boot.SetCbusHighFrequency(), qx::kBootMismatch);
        // The wrong reply at 1 ms ends the command well inside 10 ms, with no further waiting.
        EXPECT_LT(sp.seconds() - start, 0.01);
    }
}

// The reply arrives 34 ms or 36 ms after the send, and only the earlier one succeeds, so the
// time-out is counted from the send, not from the rate switch.
TEST(BootMatching, SetBaudRateWaitsAtTheNewRateWithTheTimeOutRunningFromTheSend) {
    const Bytes reply = hex("04 0e 09 01 e0 fc 0f 00 10 0e 00 0f");  // 921600
    {
        boot_test::ScriptedPort sp;
        answer_first_frame(sp, reply, 34000);
        CBootIntf boot(&sp.port);
        EXPECT_EQ(boot.SetBaudRate(921600, 1), qx::kBootOk);
        EXPECT_EQ(sp.port.CurrentBaud(), 921600);
        EXPECT_EQ(sp.device->read_mode, 1);
        // The request itself still leaves at the old 115200 rate.
        EXPECT_EQ(sp.device->written.at(0).baud, 115200);
    }
    {
        boot_test::ScriptedPort sp;
        answer_first_frame(sp, reply, 36000);
        CBootIntf boot(&sp.port);
        EXPECT_EQ(boot.SetBaudRate(921600, 0), qx::kBootTimeout);
    }
    {  // A host port that refuses the rate ends the command without waiting.
        boot_test::ScriptedPort sp;
        // With the rate switch refused, the command returns kBootTimeout after exactly 2 ms
        // instead of waiting for the reply at 3 ms.
        sp.device->refuse_configure = true;
        answer_first_frame(sp, reply, 3000);
        CBootIntf boot(&sp.port);
        const double start = sp.seconds();
        EXPECT_EQ(boot.SetBaudRate(921600, 0), qx::kBootTimeout);
        EXPECT_NEAR(sp.seconds() - start, 0.002, 1e-9);
    }
}

Bytes event(const std::string& payload) {
    const Bytes body = hex(payload);
    // The length byte counts the three bytes "01 e0 fc" plus the payload, so "21 00" gives 5.
    Bytes frame = {0x04, 0x0e, static_cast<uint8_t>(body.size() + 3), 0x01, 0xe0, 0xfc};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

TEST(BootEventQueue, WaitEventSkipsEventsWithOtherCodes) {
    boot_test::ScriptedPort sp;
    Bytes stream = event("21 00");
    const Bytes long_reply = hex("04 0e ff 01 e0 fc f4 03 00 fe 00 00");  // never queued
    const Bytes noise = {'x', 0x04, 0x04};
    // The stream holds a queued 0x21 event, a long-format reply, stray bytes, a 0x10 event and
    // finally the 0xfe event.
    for (const Bytes& part : {long_reply, noise, event("10 44 33 22 11"), event("fe 95 27 11")}) {
        stream.insert(stream.end(), part.begin(), part.end());
    }
    sp.device->reply_after(0, stream);
    CBootIntf boot(&sp.port);
    uint8_t out[64] = {};
    // The result is the payload length copied into `out`: 4 for "fe 95 27 11".
    EXPECT_EQ(boot.WaitEvent(0xfe, out, sizeof(out), 1), 4);
    EXPECT_EQ(Bytes(out, out + 4), hex("fe 95 27 11"));
    // Everything before it was consumed.
    EXPECT_EQ(boot.WaitEvent(0x10, out, sizeof(out), 2), 0);
}

TEST(BootEventQueue, AnEventLargerThanTheCallersBufferIsRefused) {
    boot_test::ScriptedPort sp;
    sp.device->reply_after(0, event("10 01 02 03 04"));
    CBootIntf boot(&sp.port);
    uint8_t out[4];
    // A 5-byte payload does not fit 4 bytes, and the refusal leaves it queued, since the next call
    // with 5 bytes still finds it.
    EXPECT_EQ(boot.WaitEvent(0x10, out, 4, 1), qx::kBootMismatch);
    uint8_t enough[5];
    EXPECT_EQ(boot.WaitEvent(0x10, enough, 5, 1), 5);
}

TEST(BootEventQueue, AFullRingDropsItsOldestEvents) {
    boot_test::ScriptedPort sp;
    Bytes stream;
    for (int i = 0; i < 17; ++i) {
        // to_string yields decimal 30..46, read back as hex, so the codes run 0x30 to 0x39 and
        // then 0x40 to 0x46.
        const Bytes e = event(std::to_string(30 + i) + " 00");
        stream.insert(stream.end(), e.begin(), e.end());
    }
    sp.device->reply_after(0, stream);
    CBootIntf boot(&sp.port);
    uint8_t out[8];
    // Events 0x30 and 0x31 were dropped; 0x32 is the oldest kept.
    EXPECT_EQ(sp.port.m_event_queue.write_count, 0u);
    EXPECT_EQ(boot.WaitEvent(0x32, out, sizeof(out), 1), 2);
    // 17 events minus the 2 dropped leave 15; taking 0x32 leaves 14.
    EXPECT_EQ(sp.port.m_event_queue.write_count - sp.port.m_event_queue.read_count, 14u);
    EXPECT_EQ(boot.WaitEvent(0x30, out, sizeof(out), 1), 0);
}

TEST(BootTrace, FramesAreRecordedOutAndInWhileTheTraceIsOn) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("boot_trace_" + std::to_string(::getpid()) + ".log");
    // Closing any open log files before the run, and again afterwards, makes the trace file
    // complete and readable before it is opened.
    qx::close_log_files();
    {
        boot_test::ScriptedPort sp;
        CBootIntf boot(&sp.port);
        sp.device->on_write = [](boot_test::DeviceState& d, const Bytes&) {
            d.reply_after(200, hex("04 0e 05 01 e0 fc 01 00"));
        };
        // The first LinkCheck runs before the trace is enabled, so only the second one may appear
        // in the file.
        EXPECT_EQ(boot.LinkCheck(0.01), qx::kBootOk);  // trace off: nothing written
        sp.port.EnableFrameTrace(path.string());
        EXPECT_EQ(boot.LinkCheck(0.01), qx::kBootOk);
    }
    qx::close_log_files();
    std::stringstream text;
    {
        std::ifstream in(path);  // closed before the removal (Windows refuses open files)
        text << in.rdbuf();
    }
    const std::string trace = text.str();
    EXPECT_NE(trace.find("[OUT]    01 e0 fc 01 00 \n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("[ IN]    04 0e 05 01 e0 fc 01 00 \n"), std::string::npos) << trace;
    // find equal to rfind means "[OUT]" occurs exactly once.
    EXPECT_EQ(trace.find("[OUT]"), trace.rfind("[OUT]")) << "one traced frame each way";
    std::filesystem::remove(path);
}

}  // namespace

namespace {

// The Bluetooth check waits like the other link checks: its 1 ms is shorter than the
// wire time of request and reply at 115200 baud, so the reply read in its last poll counts.
TEST(BootMatching, TheBluetoothCheckCountsAReplyArrivingInItsLastPoll) {
    struct Case {
        uint64_t delay_us;
        int result;
    };
    // 1000 µs counts, 1200 µs times out.
    for (Case c : {Case{1000, qx::kBootOk}, Case{1200, qx::kBootTimeout}}) {
        SCOPED_TRACE(c.delay_us);
        boot_test::ScriptedPort sp;
        answer_first_frame(sp, hex("04 0e 05 01 e0 fc aa 55"), c.delay_us);
        CBootIntf boot(&sp.port);
        EXPECT_EQ(boot.BtLinkCheck(), c.result);
    }
}

}  // namespace

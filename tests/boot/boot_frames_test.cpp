// The bytes of every command frame, and each command's result when the chip
// gives the canonical answer.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "boot/boot_intf.h"
#include "scripted_device.h"

namespace {

using boot_test::Bytes;
using boot_test::hex;
using boot_test::to_hex;
using qx::CBootIntf;

// One row of the command table: how to call the command, the exact hex it must write, how many
// frames it must write, what the scripted chip answers and the value the command must hand back.
struct FrameCase {
    const char* name;
    // The lambda gets the bound interface and an out value; commands that produce nothing leave it
    // alone, so it stays at the 0 the test starts with and matches an `output` of 0.
    std::function<int(CBootIntf&, uint32_t&)> call;
    const char* request;  // every frame the command writes, in hex
    // Every recorded frame is compared with `request`, so a command that sends several frames must
    // send the same bytes each time.
    int sends;
    // An empty reply leaves the device silent; Reboot and FirmwareBootRequest still have to return
    // kBootOk after their three sends.
    const char* reply;  // what the chip answers to the first frame ("" for nothing)
    uint32_t output;    // the value the command hands back
    // Measured from the first write; SetBaudRate needs 5000 µs because its answer arrives only
    // after the host side has switched rate.
    uint64_t reply_delay_us = 500;
};

// A function-local static, so the table is built once on first use and then only read.
const std::vector<FrameCase>& frame_cases() {
    static const std::vector<FrameCase> cases = {
        {"LinkCheck", [](CBootIntf& b, uint32_t&) { return b.LinkCheck(0.01); }, "01 e0 fc 01 00",
         1, "04 0e 05 01 e0 fc 01 00", 0},
        {"Bl2LinkCheck", [](CBootIntf& b, uint32_t&) { return b.Bl2LinkCheck(0.01); },
         "01 e0 fc 01 02", 1, "04 0e 05 01 e0 fc 03 00", 0},
        {"BtLinkCheck", [](CBootIntf& b, uint32_t&) { return b.BtLinkCheck(); },
         "01 e0 fc 02 aa 55", 1, "04 0e 05 01 e0 fc aa 55", 0},
        {"WriteReg",
         [](CBootIntf& b, uint32_t&) { return b.WriteReg(0x44010004, 0x12345678, 0.1); },
         "01 e0 fc 09 01 04 00 01 44 78 56 34 12", 1,
         "04 0e 0c 01 e0 fc 01 04 00 01 44 78 56 34 12", 0},
        {"ReadReg", [](CBootIntf& b, uint32_t& v) { return b.ReadReg(0x00800000, v, 0.1); },
         "01 e0 fc 05 03 00 00 80 00", 1, "04 0e 0c 01 e0 fc 03 00 00 80 00 11 22 33 44",
         0x44332211},
        {"ReadRegRetry", [](CBootIntf& b, uint32_t& v) { return b.ReadRegRetry(0x34010004, v); },
         "01 e0 fc 05 03 04 00 01 34", 1, "04 0e 0c 01 e0 fc 03 04 00 01 34 0a 0b 0c 0d",
         0x0d0c0b0a},
        // The answer comes at the new rate, after the host port has switched.
        {"SetBaudRate", [](CBootIntf& b, uint32_t&) { return b.SetBaudRate(2000000, 0); },
         "01 e0 fc 06 0f 80 84 1e 00 0f", 1, "04 0e 09 01 e0 fc 0f 80 84 1e 00 0f", 0, 5000},
        {"CheckCRC", [](CBootIntf& b, uint32_t& v) { return b.CheckCRC(0x11000, 0x11fff, v, 1); },
         "01 e0 fc 09 10 00 10 01 00 ff 1f 01 00", 1, "04 0e 08 01 e0 fc 10 dd cc bb aa",
         0xaabbccdd},
        {"CheckCRCRef",
         [](CBootIntf& b, uint32_t& v) {
             // The reference value 0x01020304 ends the request little-endian as "04 03 02 01", and
             // the chip's reply echoes those bytes, giving the expected output 0x01020304.
             return b.CheckCRCRef(0x11000, 0x11fff, 0x01020304, v, 1);
         },
         "01 e0 fc 0d 10 00 10 01 00 ff 1f 01 00 04 03 02 01", 1,
         "04 0e 08 01 e0 fc 10 04 03 02 01", 0x01020304},
        {"SetCbusHighFrequency", [](CBootIntf& b, uint32_t&) { return b.SetCbusHighFrequency(); },
         "01 e0 fc 02 16 02", 1, "04 0e 05 01 e0 fc 16 00", 0},
        {"WriteMemory",
         [](CBootIntf& b, uint32_t&) {
             const uint8_t data[] = {0xaa, 0xbb, 0xcc};
             // The request carries the address 0x20001000 little-endian ("00 10 00 20"), followed
             // by the three data bytes as given.
             return b.WriteMemory(0x20001000, data, 3);
         },
         "01 e0 fc 08 21 00 10 00 20 aa bb cc", 1, "04 0e 0a 01 e0 fc 21 00 10 00 20 03 00", 0},
        {"JumpTo", [](CBootIntf& b, uint32_t&) { return b.JumpTo(0x10000); },
         "01 e0 fc 09 25 00 00 01 00 a2 11 a0 c7", 1,
         "04 0e 0c 01 e0 fc 25 00 00 01 00 a2 11 a0 c7", 0},
        {"DlpModeSet", [](CBootIntf& b, uint32_t&) { return b.DlpModeSet(1); }, "01 e0 fc 02 20 01",
         1, "04 0e 06 01 e0 fc 20 01 00", 0},
        {"DlpConnectSet", [](CBootIntf& b, uint32_t&) { return b.DlpConnectSet(0); },
         "01 e0 fc 02 21 00", 1, "04 0e 06 01 e0 fc 21 00 00", 0},
        {"DlpOptionSet 1", [](CBootIntf& b, uint32_t&) { return b.DlpOptionSet(1, 1); },
         "01 e0 fc 02 22 01", 1, "04 0e 06 01 e0 fc 22 01 00", 0},
        {"DlpOptionSet 2", [](CBootIntf& b, uint32_t&) { return b.DlpOptionSet(2, 0); },
         "01 e0 fc 02 23 00", 1, "04 0e 06 01 e0 fc 23 00 00", 0},
        {"DlpOptionSet 3", [](CBootIntf& b, uint32_t&) { return b.DlpOptionSet(3, 0); },
         "01 e0 fc 02 24 00", 1, "04 0e 06 01 e0 fc 24 00 00", 0},
        {"DlpEmergencyMode",
         [](CBootIntf& b, uint32_t&) { return b.DlpEmergencyMode(qx::DlpEmergencyCode(1000000)); },
         "01 e0 fc 02 c1 03", 1, "04 0e 06 01 e0 fc c1 03 00", 0},
        {"Reboot", [](CBootIntf& b, uint32_t&) { return b.Reboot(); }, "01 e0 fc 02 0e a5", 3, "",
         0},
        {"FirmwareBootRequest", [](CBootIntf& b, uint32_t&) { return b.FirmwareBootRequest(); },
         "01 e0 fc 05 fe 95 27 95 27", 3, "", 0},
        {"FlashWrite",
         [](CBootIntf& b, uint32_t&) {
             const uint8_t data[] = {0x01, 0x02};
             // The two data bytes "01 02" end the request, right after the address 0x1000 written
             // as "00 10 00 00".
             return b.FlashWrite(0x1000, data, 2);
         },
         "01 e0 fc ff f4 07 00 06 00 10 00 00 01 02", 1,
         "04 0e ff 01 e0 fc f4 07 00 06 00 00 10 00 00 00", 0},
        {"FlashRead",
         [](CBootIntf& b, uint32_t& v) {
             uint8_t out[4] = {};
             const int r = b.FlashRead(0x2000, out, 4);
             // The four bytes after the echoed address in the reply, de ad be ef, are folded
             // little-endian, giving 0xefbeadde.
             v = qx::get_le32(out);
             return r;
         },
         "01 e0 fc ff f4 06 00 08 00 20 00 00 04", 1,
         "04 0e ff 01 e0 fc f4 0a 00 08 00 00 20 00 00 de ad be ef", 0xefbeadde},
        {"FlashChipErase", [](CBootIntf& b, uint32_t&) { return b.FlashChipErase(); },
         "01 e0 fc ff f4 02 00 0a 07", 1, "04 0e ff 01 e0 fc f4 03 00 0a 00 00", 0},
        {"FlashErase4K", [](CBootIntf& b, uint32_t&) { return b.FlashErase4K(0x4000); },
         "01 e0 fc ff f4 05 00 0b 00 40 00 00", 1, "04 0e ff 01 e0 fc f4 06 00 0b 00 00 40 00 00",
         0},
        {"FlashReadSR",
         [](CBootIntf& b, uint32_t& v) {
             uint8_t value = 0;
             const int r = b.FlashReadSR(0x05, value);
             // The status value is the last reply byte, 0x9c, widened into the shared 32-bit
             // output.
             v = value;
             return r;
         },
         "01 e0 fc ff f4 02 00 0c 05", 1, "04 0e ff 01 e0 fc f4 04 00 0c 00 05 9c", 0x9c},
        {"FlashWriteSR 1", [](CBootIntf& b, uint32_t&) { return b.FlashWriteSR(1, 0x01, 0x00); },
         "01 e0 fc ff f4 03 00 0d 01 00", 1, "04 0e ff 01 e0 fc f4 04 00 0d 00 01 00", 0},
        {"FlashWriteSR 2", [](CBootIntf& b, uint32_t&) { return b.FlashWriteSR(2, 0x01, 0x0203); },
         "01 e0 fc ff f4 04 00 0d 01 03 02", 1, "04 0e ff 01 e0 fc f4 05 00 0d 00 01 03 02", 0},
        {"FlashSpiCommand",
         [](CBootIntf& b, uint32_t& v) {
             const uint8_t tx[] = {0x05, 0x00};
             uint8_t rx[2] = {};
             const int r = b.FlashSpiCommand(tx, rx, 2);
             // `<<` binds tighter than `|`, so this is rx[0] | (rx[1] << 8); with rx = {0xff,
             // 0x42} it gives 0x42ff.
             v = rx[0] | rx[1] << 8;
             return r;
         },
         "01 e0 fc ff f4 03 00 0e 05 00", 1, "04 0e ff 01 e0 fc f4 03 00 0e 00 ff 42", 0x42ff},
        {"FlashGetMID", [](CBootIntf& b, uint32_t& v) { return b.FlashGetMID(v); },
         "01 e0 fc ff f4 05 00 0e 9f 00 00 00", 1, "04 0e ff 01 e0 fc f4 05 00 0e 00 ff c8 40 16",
         0x1640c8},
        {"FlashErase", [](CBootIntf& b, uint32_t&) { return b.FlashErase(0x20, 0x5000); },
         "01 e0 fc ff f4 06 00 0f 20 00 50 00 00", 1,
         "04 0e ff 01 e0 fc f4 07 00 0f 00 20 00 50 00 00", 0},
    };
    return cases;
}

// Each case gets its own ScriptedPort, so the recorded writes, the clock and the reply script
// start empty for every command.
TEST(BootFrames, EveryCommandWritesItsFrameAndAcceptsTheCanonicalReply) {
    for (const FrameCase& c : frame_cases()) {
        SCOPED_TRACE(c.name);
        boot_test::ScriptedPort sp;
        // Converted once per case; the lambda below captures it and `c` by reference, which holds
        // because the lambda is used only while this iteration's `sp` lives.
        const Bytes reply = hex(c.reply);
        sp.device->on_write = [&](boot_test::DeviceState& d, const Bytes&) {
            // The device has already recorded the frame when on_write runs, so size 1 means the
            // first frame; later frames of multi-send commands get no answer.
            if (d.written.size() == 1 && !reply.empty()) d.reply_after(c.reply_delay_us, reply);
        };
        CBootIntf boot(&sp.port);
        uint32_t output = 0;
        EXPECT_EQ(c.call(boot, output), qx::kBootOk);
        EXPECT_EQ(output, c.output);
        // ASSERT rather than EXPECT so that a wrong frame count stops this case before the frames
        // are compared one by one.
        ASSERT_EQ(static_cast<int>(sp.device->written.size()), c.sends);
        for (const auto& frame : sp.device->written) EXPECT_EQ(to_hex(frame.bytes), c.request);
    }
}

// On the scripted clock each of the three frames is followed by a 10 ms pause, including the last:
// 3 × 10000 µs gives the 30000 µs total.
TEST(BootFrames, RebootPausesTenMillisecondsAfterEachFrame) {
    boot_test::ScriptedPort sp;
    CBootIntf boot(&sp.port);
    const uint64_t start = sp.clock.now_us();
    boot.Reboot();
    ASSERT_EQ(sp.device->written.size(), 3u);
    EXPECT_EQ(sp.device->written[1].at_us - sp.device->written[0].at_us, 10000u);
    EXPECT_EQ(sp.device->written[2].at_us - sp.device->written[1].at_us, 10000u);
    EXPECT_EQ(sp.clock.now_us() - start, 30000u);
}

TEST(BootFrames, SectorCommandsCarryTheWholeSector) {
    boot_test::ScriptedPort sp;
    Bytes sector(4096);
    // `i * 7` truncated to a byte makes the 4096 bytes vary, so a shifted or partly copied sector
    // cannot compare equal.
    for (std::size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i * 7);
    // The read reply is this 15-byte header followed by the whole sector.
    Bytes read_reply = hex("04 0e ff 01 e0 fc f4 06 10 09 00 00 30 00 00");
    read_reply.insert(read_reply.end(), sector.begin(), sector.end());
    sp.device->on_write = [&](boot_test::DeviceState& d, const Bytes& frame) {
        // Byte 7 of a frame is the byte the two sector requests differ in: 0x07 in the write
        // request, 0x09 in the read request.
        if (frame[7] == 0x07)
            d.reply_after(500, hex("04 0e ff 01 e0 fc f4 06 00 07 00 00 20 00 00"));
        if (frame[7] == 0x09) d.reply_after(500, read_reply);
    };
    CBootIntf boot(&sp.port);

    EXPECT_EQ(boot.FlashWrite4K(0x2000, sector.data()), qx::kBootOk);
    const Bytes& write = sp.device->written.at(0).bytes;
    // 12 header bytes plus the 4096 sector bytes make 4108.
    ASSERT_EQ(write.size(), 4108u);
    EXPECT_EQ(to_hex(Bytes(write.begin(), write.begin() + 12)),
              "01 e0 fc ff f4 05 10 07 00 20 00 00");
    // The sector must follow the header byte for byte, with nothing in between.
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), write.begin() + 12));

    Bytes out(4096);
    EXPECT_EQ(boot.FlashRead4K(0x3000, out.data()), qx::kBootOk);
    // The read request is header only: 12 bytes with the address 0x3000 as "00 30 00 00" and no
    // data.
    EXPECT_EQ(to_hex(sp.device->written.at(1).bytes), "01 e0 fc ff f4 05 00 09 00 30 00 00");
    // Every byte after the reply's 15-byte header must land in `out` in order.
    EXPECT_EQ(out, sector);
}

// Every over-long or out-of-range argument returns kBootMismatch, and the empty write list proves
// the check happens before anything reaches the port; DlpOptionSet accepts 1 to 3 and FlashWriteSR
// accepts 1 and 2 in the table above.
TEST(BootFrames, OversizedArgumentsAreRefusedUnsent) {
    boot_test::ScriptedPort sp;
    CBootIntf boot(&sp.port);
    std::vector<uint8_t> data(4097);
    uint8_t rx[8];
    EXPECT_EQ(boot.WriteMemory(0, data.data(), qx::kWriteMemoryMaxBytes + 1), qx::kBootMismatch);
    EXPECT_EQ(boot.FlashRead(0, data.data(), qx::kFlashReadMaxBytes + 1), qx::kBootMismatch);
    EXPECT_EQ(boot.FlashWrite(0, data.data(), 4097), qx::kBootMismatch);
    EXPECT_EQ(boot.FlashWriteSR(3, 0x01, 0), qx::kBootMismatch);
    EXPECT_EQ(boot.FlashSpiCommand(data.data(), rx, -1), qx::kBootMismatch);
    EXPECT_EQ(boot.DlpOptionSet(4, 0), qx::kBootMismatch);
    EXPECT_TRUE(sp.device->written.empty());
}

TEST(BootFrames, ABindingNeedsAPort) {
    boot_test::ScriptedPort sp;
    // Default-constructed, so no port is bound until SetPort succeeds.
    CBootIntf boot;
    // A null port is refused with 0, and a command then gives kBootTimeout instead of touching the
    // port.
    EXPECT_EQ(boot.SetPort(nullptr), 0);
    EXPECT_EQ(boot.LinkCheck(0.01), qx::kBootTimeout);
    EXPECT_EQ(boot.SetPort(&sp.port), 1);
    EXPECT_EQ(boot.Port(), &sp.port);
}

// 57600 shares code 1 with 19200; 1000000 gives 3, which is the byte DlpEmergencyMode sends in its
// "c1 03" frame.
TEST(BootFrames, EmergencyCodesOfTheBaudRates) {
    const std::pair<int, int> cases[] = {
        {9600, 0}, {19200, 1}, {115200, 2}, {1000000, 3}, {57600, 1}};
    for (auto [baud, code] : cases) EXPECT_EQ(qx::DlpEmergencyCode(baud), code) << baud;
}

}  // namespace

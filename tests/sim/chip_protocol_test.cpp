/*
 * Tests the chip simulator from sim_fixture.h by sending frames built with short_frame or
 * long_frame through a Rig and comparing the bytes that come back with short_reply or long_reply.
 * They cover command replies, the simulated flash and its write protection, UART rate matching,
 * boot states, modelled delays, the memory port and seeded fault injection. A Rig gives access to
 * chip, port and clock. exchange sends a request and gathers the reply, with an optional wait
 * bound. send and collect split those two halves, so a test can change the host rate or move the
 * clock in between.
 */
#include <gtest/gtest.h>

#include "boot/crc32.h"
#include "sim_fixture.h"

namespace {

using namespace sim_test;
using qx::sim::BootState;
using qx::sim::ChipConfig;

// what labels the case in SCOPED_TRACE, and kind is the chip name handed to config_of.
struct FrameCase {
    const char* what;
    const char* kind;
    Bytes request;
    Bytes reply;  // empty: the chip stays silent
};

TEST(ChipProtocol, AnswersHandBuiltFrames) {
    // The CRC of 4096 erased bytes, which is the answer for the range 0x1000..0x1FFF below: the
    // end is inclusive, and 0x1FFF - 0x1000 + 1 = 4096.
    const uint32_t blank_crc = [] {
        const Bytes blank(4096, 0xFF);
        return qx::crc32_jam(blank.data(), blank.size());
    }();
    // Every case runs on a fresh Rig, so none sees state left by another; for example the
    // FlashWriteSR case does not unprotect the flash for the erase cases after it, which are still
    // answered. A 4K write carrying only 100 payload bytes must get no reply at all.
    const FrameCase cases[] = {
        {"LinkCheck", "QX5410N", short_frame(0x00), short_reply({0x01, 0x00})},
        {"Bl2LinkCheck in the ROM", "QX5410N", short_frame(0x02), {}},
        {"BtLinkCheck on a Wi-Fi chip", "QX5410N", short_frame(0xAA, {0x55}), {}},
        {"BtLinkCheck", "GENERIC", short_frame(0xAA, {0x55}), short_reply({0xAA, 0x55})},
        {"ReadReg id of an older chip", "QX5410N", short_frame(0x03, le32(0x00800000)),
         short_reply(cat({{0x03}, le32(0x00800000), le32(0x5410C)}))},
        {"ReadReg id of a newer chip", "QX5760", short_frame(0x03, le32(0x44010004)),
         short_reply(cat({{0x03}, le32(0x44010004), le32(0x57600001)}))},
        {"ReadReg unmapped", "QX5760", short_frame(0x03, le32(0x00800000)),
         short_reply(cat({{0x03}, le32(0x00800000), le32(0)}))},
        {"WriteReg echo", "QX5410N", short_frame(0x01, cat({le32(0x00801234), le32(0xCAFEF00D)})),
         short_reply(cat({{0x01}, le32(0x00801234), le32(0xCAFEF00D)}))},
        {"CheckCRC of an erased sector", "QX5410N",
         short_frame(0x10, cat({le32(0x1000), le32(0x1FFF)})),
         short_reply(cat({{0x10}, le32(blank_crc)}))},
        {"SetCbusHighFrequency", "QX5630", short_frame(0x16, {0x02}), short_reply({0x16, 0x00})},
        {"JumpTo with a bad CRC only echoes", "QX5630",
         short_frame(0x25, cat({le32(0x20001000), le32(0)})),
         short_reply(cat({{0x25}, le32(0x20001000), le32(0)}))},
        {"DlpModeSet", "GENERIC", short_frame(0x20, {0x01}), short_reply({0x20, 0x01, 0x00})},
        {"Reboot is not answered", "QX5410N", short_frame(0x0E, {0xA5}), {}},
        {"unknown command", "QX5410N", short_frame(0x42, {0x01}), {}},
        {"FlashGetMID", "QX5410N", long_frame(0x0E, {0x9F, 0, 0, 0}),
         long_reply(0x0E, {0xFF, 0xC8, 0x40, 0x15})},
        {"FlashReadSR of a protected part", "QX5410N", long_frame(0x0C, {0x05}),
         long_reply(0x0C, {0x05, 0x1C})},
        {"FlashWriteSR, two bytes", "QX5410N", long_frame(0x0D, {0x01, 0x00, 0x00}),
         long_reply(0x0D, {0x01, 0x00, 0x00})},
        {"FlashErase4K", "QX5410N", long_frame(0x0B, le32(0x3000)), long_reply(0x0B, le32(0x3000))},
        {"FlashErase 64K", "QX5410N", long_frame(0x0F, cat({{0xD8}, le32(0x10000)})),
         long_reply(0x0F, cat({{0xD8}, le32(0x10000)}))},
        {"FlashErase unknown opcode", "QX5410N", long_frame(0x0F, cat({{0x99}, le32(0)})),
         long_reply(0x0F, cat({{0x99}, le32(0)}), 1)},
        {"FlashChipErase", "QX5410N", long_frame(0x0A, {0x07}), long_reply(0x0A, {0x07})},
        {"FlashRead of 3 bytes", "QX5410N", long_frame(0x08, cat({le32(0x100), {3}})),
         long_reply(0x08, cat({le32(0x100), {0xFF, 0xFF, 0xFF}}))},
        {"FlashWrite4K with a short sector",
         "QX5410N",
         long_frame(0x07, cat({le32(0), Bytes(100, 0)})),
         {}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case uses the same flash MID, so only the chip kind varies across the table.
        Rig rig(config_of(c.kind, 0x1540C8));
        // Chip erase takes a second; everything else much less.
        EXPECT_EQ(rig.exchange(c.request, 1500), c.reply);
    }
}

// A JumpTo whose CRC word is crc32_jam over its own 4 address bytes gets the echo plus a second
// short reply; the table case with CRC 0 gets the echo only.
TEST(ChipProtocol, FirmwareStartReportFollowsAJumpWithAValidCrc) {
    Rig rig(config_of("QX5630", 0x1540C8));
    const Bytes address = le32(0x20001000);
    const Bytes request = short_frame(0x25, cat({address, le32(qx::crc32_jam(address.data(), 4))}));
    EXPECT_EQ(rig.exchange(request),
              cat({short_reply(cat({{0x25}, address, le32(qx::crc32_jam(address.data(), 4))})),
                   short_reply({0xFE, 0x95, 0x27, 0x11})}));
}

// With a third word in the request, the CheckCRC reply comes twice and is identical both times,
// here for the erased range 0..0xFFF on a default Rig.
TEST(ChipProtocol, CheckCrcRefAcknowledgesThenReportsTheFinalCrc) {
    Rig rig;
    const Bytes blank(4096, 0xFF);
    const Bytes reply = short_reply(cat({{0x10}, le32(qx::crc32_jam(blank.data(), blank.size()))}));
    EXPECT_EQ(rig.exchange(short_frame(0x10, cat({le32(0), le32(0xFFF), le32(0)}))),
              cat({reply, reply}));
}

TEST(ChipProtocol, ReadsTheUniqueIdAndSecurityRegistersOverSpi) {
    ChipConfig config;
    Rig rig(config);
    Bytes uid_request(21, 0);
    uid_request[0] = 0x4B;
    const Bytes reply = rig.exchange(long_frame(0x0E, uid_request));
    // The reply is 11 bytes longer than the 21-byte SPI request, and the SPI data comes back the
    // same length as it went out.
    ASSERT_EQ(reply.size(), 11u + 21u);
    // The unique id starts at offset 11 + 5: after the 11 reply bytes ahead of the SPI data and
    // after the first 5 SPI bytes of the request.
    EXPECT_TRUE(
        std::equal(config.unique_id.begin(), config.unique_id.end(), reply.begin() + 11 + 5));

    // Program two bytes into security register 1 (write enable first), read them back.
    rig.exchange(long_frame(0x0E, {0x06}));
    rig.exchange(long_frame(0x0E, {0x42, 0x00, 0x10, 0x20, 0x12, 0x34}));
    // The first five positions (opcode, three address bytes, one more) read back as 0xFF; then
    // come the two bytes programmed at offset 0x20, and an unprogrammed 0xFF after them.
    EXPECT_EQ(rig.exchange(long_frame(0x0E, {0x48, 0x00, 0x10, 0x20, 0x00, 0x00, 0x00, 0x00})),
              long_reply(0x0E, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0xFF}));
    // Without write enable nothing changes.
    rig.exchange(long_frame(0x0E, {0x44, 0x00, 0x10, 0x00}));
    // The write enable sent before the program command does not carry over to the command at 0x44,
    // so byte 0x20 still holds 0x12.
    EXPECT_EQ(rig.chip.flash().security_register(1)[0x20], 0x12);
}

// ---------------------------------------------------------------- NOR and protection

Bytes sector(uint8_t value) {
    return Bytes(4096, value);
}

// Copies straight out of the image with no bounds check, so address + n must stay within the flash
// size.
Bytes flash_bytes(const Rig& rig, uint32_t address, std::size_t n) {
    const auto& image = rig.chip.flash().image();
    return Bytes(image.begin() + address, image.begin() + address + n);
}

// While protected, a 4K program is still answered with its address echoed, but the sector stays
// 0xFF. The status write 01 00 00 lifts the protection, and 01 1C sets it again.
TEST(ChipFlash, StartsProtectedAndIgnoresEraseAndProgramUntilUnprotected) {
    Rig rig;
    EXPECT_TRUE(rig.chip.flash().is_protected());
    const Bytes write = long_frame(0x07, cat({le32(0x2000), sector(0x5A)}));
    EXPECT_EQ(rig.exchange(write), long_reply(0x07, le32(0x2000)));
    EXPECT_EQ(flash_bytes(rig, 0x2000, 4096), sector(0xFF));

    rig.exchange(long_frame(0x0D, {0x01, 0x00, 0x00}));
    EXPECT_FALSE(rig.chip.flash().is_protected());
    rig.exchange(write);
    EXPECT_EQ(flash_bytes(rig, 0x2000, 4096), sector(0x5A));

    // Protected again: an erase is answered and changes nothing.
    rig.exchange(long_frame(0x0D, {0x01, 0x1C}));
    EXPECT_EQ(rig.exchange(long_frame(0x0B, le32(0x2000))), long_reply(0x0B, le32(0x2000)));
    EXPECT_EQ(flash_bytes(rig, 0x2000, 4096), sector(0x5A));
}

// Programming ANDs the data into the flash: 0xF0 then 0x3C leaves 0xF0 & 0x3C = 0x30 in every
// byte. Each erase sets whole aligned regions back to 0xFF.
TEST(ChipFlash, ProgrammingOnlyClearsBitsAndErasesRestoreOnes) {
    ChipConfig config;
    config.start_protected = false;
    Rig rig(config);
    rig.exchange(long_frame(0x07, cat({le32(0x10000), sector(0xF0)})));
    rig.exchange(long_frame(0x07, cat({le32(0x10000), sector(0x3C)})));
    EXPECT_EQ(flash_bytes(rig, 0x10000, 4096), sector(0x30));
    // A partial write, then the 4K erase of its sector only.
    rig.exchange(long_frame(0x06, cat({le32(0x11000), {0x00, 0x01, 0x02}})));
    EXPECT_EQ(flash_bytes(rig, 0x11000, 4), (Bytes{0x00, 0x01, 0x02, 0xFF}));
    // 0x10800 lies in the sector 0x10000..0x10FFF, so that sector is cleared while 0x11000 in the
    // next sector keeps its 0x00.
    rig.exchange(long_frame(0x0F, cat({{0x20}, le32(0x10800)})));
    EXPECT_EQ(flash_bytes(rig, 0x10000, 4096), sector(0xFF));
    EXPECT_EQ(flash_bytes(rig, 0x11000, 1), Bytes{0x00});
    // 64K erase of the block that holds an unaligned address.
    rig.exchange(long_frame(0x0F, cat({{0xD8}, le32(0x1F000)})), 200);
    EXPECT_EQ(flash_bytes(rig, 0x11000, 3), (Bytes{0xFF, 0xFF, 0xFF}));

    // What the host reads back and the chip's CRC agree with what was written.
    rig.exchange(long_frame(0x07, cat({le32(0x4000), sector(0xA5)})));
    // A host read at 0x4000 must return the whole sector just written, and the CRC check over
    // 0x4000..0x4FFF (4096 bytes) must match crc32_jam of the same data.
    EXPECT_EQ(rig.exchange(long_frame(0x09, le32(0x4000))),
              long_reply(0x09, cat({le32(0x4000), sector(0xA5)})));
    const Bytes expected = sector(0xA5);
    EXPECT_EQ(rig.exchange(short_frame(0x10, cat({le32(0x4000), le32(0x4FFF)}))),
              short_reply(cat({{0x10}, le32(qx::crc32_jam(expected.data(), expected.size()))})));
    rig.exchange(long_frame(0x0A, {0x07}), 1500);
    EXPECT_EQ(flash_bytes(rig, 0x4000, 4096), sector(0xFF));
}

TEST(ChipFlash, StatusLayoutFollowsTheFlashRow) {
    struct Case {
        uint32_t mid;
        uint8_t read_opcode;
        uint8_t expected;  // at start (protected)
    };
    // The first two flash rows read 0x1C with opcode 0x05 at start and 0x00 from their second
    // status byte; the two rows differ in which opcode reads that second byte.
    const Case cases[] = {
        {0x1540C8, 0x05, 0x1C}, {0x1540C8, 0x35, 0x00},
        {0x1423C2, 0x05, 0x1C}, {0x1423C2, 0x15, 0x00},  // second byte read with 0x15
        {0x5851FF, 0x05, 0x00},                          // no status register: never protected
    };
    for (const Case& c : cases) {
        Rig rig(config_of("QX5410N", c.mid));
        EXPECT_EQ(rig.exchange(long_frame(0x0C, {c.read_opcode})),
                  long_reply(0x0C, {c.read_opcode, c.expected}))
            << std::hex << c.mid << " opcode " << int{c.read_opcode};
    }
    // The part's size follows the row; addresses wrap at it.
    Rig small(config_of("QX5410N", 0x1240C4));
    // The MID 0x1240C4 gives a part of 256 * 1024 = 262144 bytes.
    EXPECT_EQ(small.chip.flash().size(), 256u * 1024u);
}

// ---------------------------------------------------------------- UART and boot states

TEST(ChipUart, IgnoresBytesAtAnotherRate) {
    // The host talks at 230400 while the chip is at its default rate. All 5 bytes of the link
    // check are counted as ignored and nothing is answered until the port is set to 115200.
    Rig rig(ChipConfig{}, 230400);
    EXPECT_TRUE(rig.exchange(short_frame(0x00)).empty());
    EXPECT_EQ(rig.chip.ignored_bytes(), 5u);
    rig.port.configure(115200, 0);
    EXPECT_EQ(rig.exchange(short_frame(0x00)), short_reply({0x01, 0x00}));
}

TEST(ChipUart, SetBaudRateRepliesAtTheNewRate) {
    Rig rig;
    // The reply is sent at the new rate. The chip stays at 2000000 afterwards, so the link check
    // at 115200 at the end goes unanswered.
    const Bytes request = short_frame(0x0F, cat({le32(2000000), {0x0F}}));
    rig.send(request);
    // As the host does: pause 2 ms, then listen at the new rate.
    rig.clock.sleep_ms(2);
    rig.port.configure(2000000, 0);
    EXPECT_EQ(rig.collect(35), short_reply(cat({{0x0F}, le32(2000000), {0x0F}})));
    EXPECT_EQ(rig.chip.uart_baud(), 2000000);
    EXPECT_EQ(rig.exchange(short_frame(0x00)), short_reply({0x01, 0x00}));
    rig.port.configure(115200, 0);
    EXPECT_TRUE(rig.exchange(short_frame(0x00)).empty());
}

TEST(ChipUart, DividerAndClockRegistersMoveTheRate) {
    // The DCO route: divider for 2 Mbaud on 120 MHz, first seen on the 26 MHz crystal.
    Rig rig;
    const uint32_t cfg = rig.chip.register_value(0x00802100);
    // The mask 0xFFE000FF keeps bits 0..7 and 21..31 and clears bits 8..20, where 59 is written.
    // The divisor is the field plus one: 26000000 / 60 = 433333 baud.
    const uint32_t divided = (cfg & 0xFFE000FF) | (59u << 8);
    rig.send(short_frame(0x01, cat({le32(0x00802100), le32(divided)})));
    // Drains the reply to the register write; its content is not checked.
    rig.collect(5);
    EXPECT_EQ(rig.chip.uart_baud(), 26000000 / 60);
    rig.port.configure(26000000 / 60, 0);
    EXPECT_EQ(rig.exchange(short_frame(0x00)), short_reply({0x01, 0x00}));
    // After this write the same divider of 60 gives 120000000 / 60 = 2000000 baud.
    rig.send(short_frame(0x01, cat({le32(0x00802000), le32(0x40)})));
    rig.collect(5);
    EXPECT_EQ(rig.chip.uart_baud(), 2000000);
}

TEST(ChipBoot, FirmwareIgnoresFramesUntilARebootText) {
    // In firmware the link check goes unanswered. A text line ending in either word, even after
    // other text, starts Booting. A frame sent while booting is lost, and the ROM only answers
    // once the state has reached Rom.
    for (const char* text : {"reboot\r\n", "uartdwld\r\n"}) {
        ChipConfig config;
        config.start_in_firmware = true;
        Rig rig(config);
        EXPECT_TRUE(rig.exchange(short_frame(0x00)).empty());
        const std::string line = std::string("log noise ") + text;
        rig.send(Bytes(line.begin(), line.end()));
        EXPECT_EQ(rig.chip.state(), BootState::Booting) << text;
        rig.collect(19);
        EXPECT_TRUE(rig.exchange(short_frame(0x00), 5).empty()) << "still booting";
        EXPECT_EQ(rig.chip.state(), BootState::Rom);
        EXPECT_EQ(rig.exchange(short_frame(0x00)), short_reply({0x01, 0x00}));
    }
}

// The binary request moves the chip from Firmware to Rom, and a Reboot command sends it back to
// Firmware. Holding RTS with DTR released keeps it in HeldInReset; releasing RTS brings the ROM
// back, which answers the link check.
TEST(ChipBoot, BinaryRebootRequestAndResetPulseEnterTheLoader) {
    ChipConfig config;
    config.start_in_firmware = true;
    Rig rig(config);
    rig.send(short_frame(0xFE, {0x95, 0x27, 0x95, 0x27}));
    rig.collect(25);
    EXPECT_EQ(rig.chip.state(), BootState::Rom);

    // Reboot runs the firmware again; a reset pulse brings the ROM back.
    rig.send(short_frame(0x0E, {0xA5}));
    rig.collect(25);
    EXPECT_EQ(rig.chip.state(), BootState::Firmware);
    rig.port.set_dtr(false);
    rig.port.set_rts(true);
    rig.clock.sleep_ms(200);
    EXPECT_EQ(rig.chip.state(), BootState::HeldInReset);
    rig.port.set_rts(false);
    rig.collect(3);
    EXPECT_EQ(rig.exchange(short_frame(0x00)), short_reply({0x01, 0x00}));
}

// The second-stage loader ignores the ROM link check and answers only command 0x02, with 0x03
// 0x00.
TEST(ChipBoot, SecondStageLoaderAnswersOnlyItsLinkCheck) {
    ChipConfig config;
    config.loader = qx::sim::LoaderStage::Bl2;
    Rig rig(config);
    EXPECT_TRUE(rig.exchange(short_frame(0x00)).empty());
    EXPECT_EQ(rig.exchange(short_frame(0x02)), short_reply({0x03, 0x00}));
}

// ---------------------------------------------------------------- time

TEST(ChipTiming, RepliesArriveExactlyAfterTheModelledDelays) {
    // The erase reply is due at 40 + 25000 = 25040 us after the send. One microsecond earlier
    // nothing can be read; at that instant all 15 bytes arrive together, which is 11 reply bytes
    // plus the 4-byte address.
    ChipConfig config;
    config.start_protected = false;
    config.timings.command_us = 40;
    config.timings.erase_4k_us = 25000;
    Rig rig(config);
    const uint64_t sent = rig.clock.now_us();
    rig.send(long_frame(0x0B, le32(0)));
    EXPECT_EQ(rig.chip.next_output_time(), sent + 40 + 25000);
    uint8_t buffer[64];
    rig.clock.advance_us(40 + 25000 - 1);
    EXPECT_EQ(rig.chip.host_read(buffer, sizeof buffer, 115200, rig.clock.now_us()), 0u);
    rig.clock.advance_us(1);
    EXPECT_EQ(rig.chip.host_read(buffer, sizeof buffer, 115200, rig.clock.now_us()), 15u);
}

// Transfer time is rounded up to whole microseconds for each direction as a whole, not for each
// byte. 5 bytes take 434027 ns, which becomes 435 us, and 8 bytes take 694444 ns, which becomes
// 695 us. Two microseconds before the 1130 us end, only 7 of the 8 reply bytes have arrived.
TEST(ChipTiming, ThrottleSpendsTenBitsPerByteEachWay) {
    ChipConfig config;
    config.throttle = true;
    config.timings.command_us = 0;
    Rig rig(config);
    const uint64_t sent = rig.clock.now_us();
    rig.send(short_frame(0x00));
    // 5 bytes in, then 8 bytes back, 86.8 us each at 115200.
    const uint64_t expected_end = sent + (5 * 10000000000ull / 115200 + 999) / 1000 +
                                  (8 * 10000000000ull / 115200 + 999) / 1000;
    uint8_t buffer[16];
    EXPECT_EQ(rig.chip.host_read(buffer, sizeof buffer, 115200, expected_end - 2), 7u);
    EXPECT_EQ(rig.chip.host_read(buffer, sizeof buffer, 115200, expected_end), 1u);
}

TEST(VirtualClock, SleepsMoveTimeAndTheWallClockFollows) {
    // The clock starts at 0 us at a wall time 500 ms before a year ends. Sleeping 750 ms rolls
    // year, month, day and hour over and leaves 250 ms.
    qx::sim::VirtualClock clock({2024, 12, 31, 23, 59, 59, 500});
    EXPECT_EQ(clock.now_us(), 0u);
    clock.sleep_ms(750);
    EXPECT_EQ(clock.now_us(), 750000u);
    const qx::platform::LocalTime t = clock.local_time();
    EXPECT_EQ(t.year, 2025);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.millisecond, 250);
    // Another thread's sleep does not run the clock ahead of the device thread.
    std::thread([&] { clock.sleep_ms(5000); }).join();
    EXPECT_EQ(clock.now_us(), 750000u);
}

// The Rig's port opens only as number 3, and set_missing makes even that fail. With nothing
// queued, read mode 1 returns at once with the clock unchanged, while mode 0 spends 1000 us of
// virtual time.
TEST(MemoryPort, ReadModeOneNeverWaitsAndOnlyTheGivenPortOpens) {
    Rig rig;
    rig.port.close();
    EXPECT_FALSE(rig.port.open(4));
    rig.port.set_missing(true);
    EXPECT_FALSE(rig.port.open(3));
    rig.port.set_missing(false);
    ASSERT_TRUE(rig.port.open(3));
    rig.port.configure(115200, 1);
    uint8_t buffer[8];
    const uint64_t before = rig.clock.now_us();
    EXPECT_EQ(rig.port.read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(rig.clock.now_us(), before);
    rig.port.configure(115200, 0);
    EXPECT_EQ(rig.port.read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(rig.clock.now_us(), before + 1000);
    // A purge drops a reply that has arrived.
    rig.send(short_frame(0x00));
    rig.clock.advance_us(100);
    rig.port.purge();
    EXPECT_TRUE(rig.collect(5).empty());
}

// ---------------------------------------------------------------- faults

Bytes run_session(const ChipConfig& config) {
    // Records one whole session so that runs can be compared: 60 register reads with a 0x00 after
    // each answer, then eight zero-filled sector writes followed by the first 8 * 4096 = 32768
    // bytes of the image. A fault in either phase therefore changes the result.
    Rig rig(config);
    Bytes all;
    for (int i = 0; i < 60; ++i) {
        const Bytes got = rig.exchange(short_frame(0x03, le32(0x00800000)), 2);
        all.insert(all.end(), got.begin(), got.end());
        all.push_back(0x00);  // separates the answers
    }
    for (uint32_t s = 0; s < 8; ++s)
        rig.exchange(long_frame(0x07, cat({le32(s * 4096), sector(0x00)})));
    const auto& image = rig.chip.flash().image();
    all.insert(all.end(), image.begin(), image.begin() + 8 * 4096);
    return all;
}

TEST(ChipFaults, SameSeedSameFaultsOtherSeedOtherFaults) {
    ChipConfig config;
    // The flash starts unprotected so that the writes in run_session land and write faults can
    // show in the image.
    config.start_protected = false;
    std::string error;
    ASSERT_TRUE(qx::sim::parse_fault_list("seed=7,drop=0.2,corrupt=0.2,noise=0.2,flip=0.5",
                                          config.faults, error));
    const Bytes first = run_session(config);
    EXPECT_EQ(run_session(config), first);
    ChipConfig clean = config;
    clean.faults = {};
    const Bytes faultless = run_session(clean);
    EXPECT_NE(first, faultless);
    config.faults.seed = 8;
    EXPECT_NE(run_session(config), first);
}

// The first 3 commands are answered. The fourth is not, and the chip is left in BootState::Dead.
TEST(ChipFaults, DeviceStopsAnsweringAfterNCommands) {
    ChipConfig config;
    std::string error;
    ASSERT_TRUE(qx::sim::parse_fault_list("stop-after=3", config.faults, error));
    Rig rig(config);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rig.exchange(short_frame(0x00)), short_reply({0x01, 0x00}));
    EXPECT_TRUE(rig.exchange(short_frame(0x00)).empty());
    EXPECT_EQ(rig.chip.state(), BootState::Dead);
}

TEST(ChipFaults, ListSyntax) {
    qx::sim::FaultConfig faults;
    std::string error;
    EXPECT_TRUE(qx::sim::parse_fault_list("drop=0.5,stop-after=10", faults, error));
    EXPECT_DOUBLE_EQ(faults.drop, 0.5);
    EXPECT_EQ(faults.stop_after, 10u);
    // Each bad list must fail and must also leave the FaultConfig with no fault set, so a partly
    // parsed list takes no effect.
    for (const char* bad : {"drop=2", "drop", "lose=0.1", "seed=-1", "flip=x"}) {
        qx::sim::FaultConfig untouched;
        EXPECT_FALSE(qx::sim::parse_fault_list(bad, untouched, error)) << bad;
        EXPECT_FALSE(untouched.any()) << bad;
    }
}

// With noise at 1.0, noise comes before the reply. The received bytes must be longer than the
// reply and must end with it, and none of the bytes ahead of it may be 0x04.
TEST(ChipFaults, NoiseBeforeAReplyIsPrintableText) {
    ChipConfig config;
    config.faults.noise = 1.0;
    Rig rig(config);
    const Bytes got = rig.exchange(short_frame(0x00));
    const Bytes reply = short_reply({0x01, 0x00});
    ASSERT_GT(got.size(), reply.size());
    EXPECT_TRUE(std::equal(reply.rbegin(), reply.rend(), got.rbegin()));
    for (std::size_t i = 0; i + reply.size() < got.size(); ++i) EXPECT_NE(got[i], 0x04);
}

}  // namespace

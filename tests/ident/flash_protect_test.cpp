// Block protection and status bits of the flash parts, against the simulated flash.
#include <gtest/gtest.h>

#include <vector>

#include "boot/boot_result.h"
#include "boot/flash_protect.h"
#include "ident_fixture.h"

namespace {

using ident_test::Bytes;
using ident_test::chip_config;
using ident_test::LogCapture;
using ident_test::SimChip;

// Long-form codes of the status read and write commands. Their first parameter byte carries the
// flash opcode: status_read_opcodes keeps only that byte, while status_writes keeps the whole
// parameter list.
constexpr uint8_t kFlashReadSR = 0x0C;
constexpr uint8_t kFlashWriteSR = 0x0D;

// Status writes the chip took: opcode and value bytes.
std::vector<Bytes> status_writes(const SimChip& sim) {
    std::vector<Bytes> writes;
    for (const auto& command : sim.chip.command_log()) {
        // Only long-form commands count, so a short-form command with the same code is skipped;
        // each kept entry is the opcode followed by the value bytes.
        if (command.long_form && command.code == kFlashWriteSR) writes.push_back(command.params);
    }
    return writes;
}

// Gives the opcode of each status read in log order. params[0] is read without a size check, so
// every logged read must carry at least one parameter byte.
std::vector<uint8_t> status_read_opcodes(const SimChip& sim) {
    std::vector<uint8_t> opcodes;
    for (const auto& command : sim.chip.command_log()) {
        if (command.long_form && command.code == kFlashReadSR) opcodes.push_back(command.params[0]);
    }
    return opcodes;
}

// Status byte 1 as a test sets it up (the flash part takes it without write enable).
void preset_second_status_byte(SimChip& sim, uint8_t value) {
    // The write goes to the flash model, not through the controller, so the expected writes in the
    // cases never include it. ASSERT_TRUE here only returns from this helper; the calling test
    // goes on.
    ASSERT_TRUE(sim.chip.flash().write_status(0x31, &value, 1));
}

// One part's expected unprotect sequence. The number of read opcodes shows how many status bytes
// the controller reads for that part.
struct UnprotectCase {
    const char* name;
    uint32_t mid;
    uint8_t second_byte;  // preset into status byte 1
    std::vector<Bytes> writes;
    std::vector<uint8_t> reads;  // status opcodes of the first read
};

// Every part starts protected (block-protect field 7).
TEST(SetFlashProtect, UnprotectWritesTheFormOfEachPart) {
    // The second write with opcode 31 appears only in the P25Q32H case whose preset byte 1 is not
    // zero. XT25Q128B lists three read opcodes, and so three status bytes.
    const UnprotectCase cases[] = {
        {"GD25Q16B: two bytes with 01", 0x1540C8, 0x00, {{0x01, 0x00, 0x00}}, {0x05, 0x35}},
        {"P25Q32H, second byte set: 01 then 31",
         0x166085,
         0x40,
         {{0x01, 0x00}, {0x31, 0x00}},
         {0x05, 0x35}},
        {"P25Q32H, second byte clear: 01 alone", 0x166085, 0x00, {{0x01, 0x00}}, {0x05, 0x35}},
        {"GD25Q41B reads one byte: 01 alone", 0x1340C8, 0x02, {{0x01, 0x00}}, {0x05}},
        {"P25Q80 reads two bytes though its row lists one",
         0x154285,
         0x00,
         {{0x01, 0x00}},
         {0x05, 0x35}},
        {"XT25Q128B, three bytes: the 16-bit form with 01",
         0x18600B,
         0x00,
         {{0x01, 0x00, 0x00}},
         {0x05, 0x35, 0x15}},
    };
    for (const UnprotectCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimChip sim(chip_config("QX5410N", c.mid));
        preset_second_status_byte(sim, c.second_byte);
        ASSERT_TRUE(sim.chip.flash().is_protected());
        EXPECT_EQ(sim.d.SetFlashProtect(c.mid, 0), qx::kProtectOk);
        EXPECT_FALSE(sim.chip.flash().is_protected());
        EXPECT_EQ(status_writes(sim), c.writes);
        const std::vector<uint8_t> reads = status_read_opcodes(sim);
        // The controller reads the status before writing and again after, so the log holds the
        // read opcodes twice. For GD25Q41B that is 2 entries, 05 then 05; only the first half is
        // compared with c.reads.
        ASSERT_EQ(reads.size(), 2 * c.reads.size()) << "read, write, read back";
        EXPECT_EQ(std::vector<uint8_t>(reads.begin(), reads.begin() + c.reads.size()), c.reads);
        // Each case, including the one with two status writes, expects exactly one long-form 0x0E
        // command.
        EXPECT_EQ(sim.long_commands(0x0E), 1) << "one write enable";
    }
}

// Mid 0x5851FF has a table row (FindFlash gives QX2350, below) but no status bytes, so
// unprotecting succeeds with no long-form command at all.
TEST(SetFlashProtect, PartWithoutStatusBytesUnprotectsWithoutACommand) {
    SimChip sim(chip_config("QX5410N", 0x5851FF));
    EXPECT_EQ(sim.d.SetFlashProtect(0x5851FF, 0), qx::kProtectOk);
    EXPECT_EQ(sim.long_commands(), 0);
}

TEST(SetFlashProtect, ProtectSetsTheBlockProtectField) {
    qx::sim::ChipConfig config = chip_config("QX5410N", 0x1540C8);
    // The part starts unprotected, so the first protect call must write the field: opcode 01 with
    // 1C, then 00 for the second byte.
    config.start_protected = false;
    SimChip sim(config);
    EXPECT_EQ(sim.d.SetFlashProtect(0x1540C8, 1), qx::kProtectOk);
    EXPECT_TRUE(sim.chip.flash().is_protected());
    EXPECT_EQ(status_writes(sim), (std::vector<Bytes>{{0x01, 0x1C, 0x00}}));
    // Already protected: nothing more to write.
    EXPECT_EQ(sim.d.SetFlashProtect(0x1540C8, 1), qx::kProtectOk);
    // Still one write in the log, because the second call found the field already set.
    EXPECT_EQ(status_writes(sim).size(), 1u);
}

// A part whose bits never reach the pattern gives up after five seconds.
TEST(SetFlashProtect, GivesUpAfterFiveSeconds) {
    LogCapture log;
    SimChip sim(chip_config("QX5410N", 0x5851FF));
    const uint64_t start = sim.clock.now_us();
    // The part has no status bytes, so the block-protect bits can never be seen and the call waits
    // until its deadline. The virtual clock lets the test measure that wait, between 5.0 and 5.1
    // s, without really waiting.
    EXPECT_EQ(sim.d.SetFlashProtect(0x5851FF, 1), qx::kProtectTimeout);
    const double elapsed = (sim.clock.now_us() - start) / 1e6;
    EXPECT_GT(elapsed, 5.0);
    EXPECT_LT(elapsed, 5.1);
    EXPECT_EQ(log.count("Unprotect timeout\n"), 1);
    EXPECT_EQ(sim.long_commands(kFlashWriteSR), 0) << "no status byte to write";
}

TEST(FlashStatus, UnknownPartIsRefusedWithoutACommand) {
    LogCapture log;
    SimChip sim(chip_config("QX5410N"));
    // Mid 0x123456 matches no row, while the chip itself keeps the default mid. Each of the three
    // calls logs the line once and refuses before sending anything, hence 3 lines and 0 long-form
    // commands.
    EXPECT_EQ(sim.d.SetFlashProtect(0x123456, 0), qx::kProtectUnknownFlash);
    EXPECT_EQ(sim.d.GetFlashStatusBits(0x123456, 11), qx::kStatusUnknownFlash);
    EXPECT_EQ(sim.d.SetFlashStatusBits(0x123456, 11, 1), qx::kStatusUnknownFlash);
    EXPECT_EQ(log.count("mid is: 0x123456, cannot found this flash\n"), 3);
    EXPECT_EQ(sim.long_commands(), 0);
}

// The security-register lock bits of status byte 1 (bits 11..13) and the block-protect field.
TEST(FlashStatus, SetAndGetStatusBits) {
    qx::sim::ChipConfig config = chip_config("QX5410N", 0x166085);
    config.start_protected = false;
    SimChip sim(config);
    EXPECT_EQ(sim.d.GetFlashStatusBits(0x166085, 11), 0);
    // Bit 11 is bit 3 of status byte 1 (11 - 8 = 3), so setting it writes opcode 31 with 1 << 3 =
    // 0x08. Bit 12 then still reads 0.
    EXPECT_EQ(sim.d.SetFlashStatusBits(0x166085, 11, 1), qx::kBootOk);
    EXPECT_EQ(status_writes(sim).back(), (Bytes{0x31, 0x08}));
    EXPECT_EQ(sim.d.GetFlashStatusBits(0x166085, 11), 1);
    EXPECT_EQ(sim.d.GetFlashStatusBits(0x166085, 12), 0);

    // Value 7 at bit 2 fills the three-bit block-protect field: 7 << 2 = 0x1C, written with opcode
    // 01. That is the same byte protect wrote above, so the flash reports itself protected.
    EXPECT_EQ(sim.d.SetFlashStatusBits(0x166085, 2, 7), qx::kBootOk);
    EXPECT_EQ(status_writes(sim).back(), (Bytes{0x01, 0x1C}));
    EXPECT_TRUE(sim.chip.flash().is_protected());
}

TEST(FindFlash, FirstMatchingRowWins) {
    // The lookup must return the very row at index 34 of kFlashTable. Mids with no row, 0 among
    // them, give nullptr.
    const qx::FlashInfo* row = qx::Download::FindFlash(0x18505E);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->part, "DS_ZB25LQ128C");
    EXPECT_EQ(row, &qx::kFlashTable[34]);
    ASSERT_NE(qx::Download::FindFlash(0x5851FF), nullptr);
    EXPECT_STREQ(qx::Download::FindFlash(0x5851FF)->part, "QX2350");
    EXPECT_EQ(qx::Download::FindFlash(0x1370CD), nullptr);
    EXPECT_EQ(qx::Download::FindFlash(0), nullptr);
}

}  // namespace

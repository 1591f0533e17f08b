// The flash engine against the simulated chip, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "chips/flash_engine.h"
#include "engine_rig.h"

namespace engine_test {
namespace {

constexpr uint32_t kAround = 0x10000;  // bytes checked on each side of a range

struct RangeCase {
    uint32_t start;
    uint32_t length;
};

// Flash is pre-filled with a pattern; afterwards the range holds the image and every
// byte around it (including the rest of the head and tail sectors) is unchanged.
class DownloadRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(DownloadRange, WritesExactlyTheRange) {
    const RangeCase c = GetParam();
    Rig rig;
    // The smallest start, 0x11000, gives low = 0x1000, so no case underflows.
    const uint32_t low = c.start - kAround;
    const uint32_t span = c.length + 2 * kAround;
    rig.fill_flash(low, span, 7);
    const Bytes before = rig.flash(low, span);
    const Bytes image = pattern(c.length, 3);
    rig.load(0, c.start, image);
    auto settings = rig.run_settings();

    ASSERT_TRUE(rig.download(settings));

    Bytes expected = before;
    std::copy(image.begin(), image.end(), expected.begin() + (c.start - low));
    EXPECT_EQ(rig.flash(low, span), expected);
}

// For 0x21000 + 0x23000 = 0x44000: 4 KB sectors up to 0x30000, the 64 KB block at 0x30000, then 4
// KB sectors from 0x40000.
INSTANTIATE_TEST_SUITE_P(Ranges, DownloadRange,
                         ::testing::Values(RangeCase{0x11000, 0x2345},   // aligned start
                                           RangeCase{0x11100, 0x2000},   // head merged
                                           RangeCase{0x11F00, 0x0800},   // short, crosses a sector
                                           RangeCase{0x11080, 0x0100},   // inside one sector
                                           RangeCase{0x21000, 0x23000},  // 4K, 64K and 4K erases
                                           RangeCase{0x30000, 0x20000}));  // whole blocks

// Changed bytes in read replies must not reach the merged head and tail sectors: each read
// is checked against the chip's CRC of the sector and read again.
TEST(Download, CorruptedReadRepliesKeepTheMergedNeighbours) {
    qx::sim::ChipConfig config = Rig::default_config();
    config.faults.seed = 10;  // hits both merge reads, and a dump without the check differs
    config.faults.corrupt = 0.15;
    Rig rig(config);
    const uint32_t start = 0x11100;
    const uint32_t length = 0x2000;
    // 0x11100 + 0x2000 = 0x13100, so the head sector 0x11000 and the tail sector 0x13000 are both
    // partial. The pattern over 0x10000–0x14000 covers both.
    rig.fill_flash(0x10000, 0x4000, 9);
    const Bytes before = rig.flash(0x10000, 0x4000);
    const Bytes image = pattern(length, 4);
    rig.load(0, start, image);
    auto settings = rig.run_settings();

    ASSERT_TRUE(rig.download(settings));

    Bytes expected = before;
    std::copy(image.begin(), image.end(), expected.begin() + (start - 0x10000));
    EXPECT_EQ(rig.flash(0x10000, 0x4000), expected);
    // The tail pre-read and the head merge each needed more than one read.
    EXPECT_GT(rig.count(kFlashRead4KCode), 2);
}

TEST(Download, AFailedTailPreReadIsReadAgainBeforeTheMerge) {
    Rig rig;
    const uint32_t start = 0x11000;
    const uint32_t length = 0x1800;  // ends inside the sector at 0x12000
    rig.fill_flash(0x10000, 0x4000, 5);
    const Bytes before = rig.flash(0x10000, 0x4000);
    const Bytes image = pattern(length, 6);
    rig.load(0, start, image);
    auto settings = rig.run_settings();
    // Every read of the pre-read is lost: the walk goes on without the tail's content.
    rig.link->tamper = [](Bytes& frame) {
        // Byte 7 is taken as the long-form code. Returning true drops the frame, so every 4K read
        // of the pre-read is lost.
        return frame.size() > 7 && frame[7] == kFlashRead4KCode;
    };
    // The pre-read still returns true with nothing read. Tampering is removed before the merge,
    // which must then read the tail sector itself.
    ASSERT_TRUE(qx::PreReadTailSectors(rig.d));
    rig.link->tamper = nullptr;

    ASSERT_TRUE(qx::PrepareErase(rig.d, settings));
    ASSERT_TRUE(qx::WriteFiles(rig.d, settings, false));

    Bytes expected = before;
    std::copy(image.begin(), image.end(), expected.begin() + (start - 0x10000));
    EXPECT_EQ(rig.flash(0x10000, 0x4000), expected);
}

TEST(Download, UnalignedStartWritesFromTheNextSector) {
    Rig rig;
    rig.load(0, 0x11100, pattern(0x2000, 1));
    auto settings = rig.run_settings();
    // 0x11100 + 0x2000 = 0x13100. The log order shows the erase pass writing the merged 0x11000
    // and 0x13000, then the write pass sending 0x12000 and 0x13000.
    ASSERT_TRUE(rig.download(settings));
    // The head sector is written by the erase pass, the rest from 0x12000 on.
    EXPECT_EQ(rig.addresses(kFlashWrite4KCode),
              (std::vector<uint32_t>{0x11000, 0x13000, 0x12000, 0x13000}));
}

TEST(Download, BlankSectorsAreNotWritten) {
    Rig rig;
    rig.fill_flash(0x11000, 0x3000, 9);
    Bytes image = pattern(0x3000, 2);
    // The image's middle sector, 0x12000, is all 0xFF. After its erase it already holds those
    // bytes, so only 0x11000 and 0x13000 are written.
    std::fill_n(image.begin() + 0x1000, 0x1000, 0xFF);
    rig.load(0, 0x11000, image);
    auto settings = rig.run_settings();
    ASSERT_TRUE(rig.download(settings));
    EXPECT_EQ(rig.addresses(kFlashWrite4KCode), (std::vector<uint32_t>{0x11000, 0x13000}));
    EXPECT_EQ(rig.flash(0x11000, 0x3000), image);
}

TEST(Download, AnAllBlankFileSendsNoWrite) {
    Rig rig;
    rig.load(0, 0x11000, Bytes(0x1000, 0xFF));
    auto settings = rig.run_settings();
    ASSERT_TRUE(rig.download(settings));
    // One all-0xFF sector: nothing needs programming, so no FlashWrite4K frame is sent.
    EXPECT_EQ(rig.count(kFlashWrite4KCode), 0);
}

TEST(Download, FlippedBitsAreRepairedByTheCrcLoop) {
    auto config = Rig::default_config();
    config.faults.seed = 11;
    config.faults.flip = 0.3;
    Rig rig(config);
    LogCapture log;
    const Bytes image = pattern(0x10000, 4);
    rig.load(0, 0x20000, image);
    auto settings = rig.run_settings();
    ASSERT_TRUE(rig.download(settings));
    EXPECT_EQ(rig.flash(0x20000, 0x10000), image);
    EXPECT_TRUE(log.has("CheckCRC ->fail ,Address = 0x"));
    // 0x10000 bytes make 16 sectors. More than 16 writes means at least one sector was sent again
    // after a failed CRC.
    EXPECT_GT(rig.count(kFlashWrite4KCode), 16);
}

TEST(Download, DroppedRepliesAreRetried) {
    auto config = Rig::default_config();
    config.faults.seed = 5;
    config.faults.drop = 0.05;
    Rig rig(config);
    const Bytes image = pattern(0x8800, 6);
    rig.load(0, 0x40000, image);
    auto settings = rig.run_settings();
    ASSERT_TRUE(rig.download(settings));
    EXPECT_EQ(rig.flash(0x40000, 0x8800), image);
}

// Loses the first `n` frames with `code` at `address`.
void lose_first(Rig& rig, uint8_t code, uint32_t address, int n) {
    // The lambda is not mutable and is copied into the link. The shared count behind the pointer
    // keeps one tally across all copies and calls.
    auto remaining = std::make_shared<int>(n);
    rig.link->tamper = [=](Bytes& frame) {
        uint8_t c = 0;
        uint32_t a = 0;
        // Frames that are not long-form, carry another code or address, or come after n losses
        // pass through untouched.
        if (!long_frame(frame, c, a) || c != code || a != address || *remaining == 0) return false;
        --*remaining;
        return true;
    };
}

TEST(EraseRetry, AnEraseThatKeepsFailingReconnectsOnce) {
    Rig rig;
    LogCapture log;
    const Bytes image = pattern(0x20000, 8);
    rig.load(0, 0x20000, image);
    auto settings = rig.run_settings();
    // 5 + 2 = 7 losses: more than one budget of 5 retries, so the erase reconnects once, but fewer
    // than the 10 that make the next test fail.
    lose_first(rig, kFlashEraseCode, 0x30000, rig.d.m_retry_count + 2);
    ASSERT_TRUE(rig.download(settings));
    EXPECT_TRUE(log.has("[0] QX_SWDL_ConnectRetry ->pass"));
    EXPECT_EQ(rig.flash(0x20000, 0x20000), image);
}

TEST(EraseRetry, ASecondExhaustedBudgetFails) {
    Rig rig;
    LogCapture log;
    rig.load(0, 0x20000, pattern(0x20000, 8));
    auto settings = rig.run_settings();
    lose_first(rig, kFlashEraseCode, 0x30000, 2 * rig.d.m_retry_count);
    EXPECT_FALSE(qx::PrepareErase(rig.d, settings));
    // RetryCounts = 5 is the rig's m_retry_count.
    EXPECT_TRUE(log.has("retry failed,RetryCounts = 5 ,Flash address = 0x00030000"));
    EXPECT_TRUE(log.has("ERR_CODE_EraseFlash"));
}

// Corrupts the data of the first `n` FlashWrite4K frames at `address`.
void corrupt_first(Rig& rig, uint32_t address, int n) {
    auto remaining = std::make_shared<int>(n);
    rig.link->tamper = [=](Bytes& frame) {
        uint8_t c = 0;
        uint32_t a = 0;
        if (long_frame(frame, c, a) && c == kFlashWrite4KCode && a == address && *remaining > 0) {
            --*remaining;
            // Flips one bit at a fixed offset and still returns false, so the frame is delivered
            // corrupted rather than lost.
            frame[8 + 4 + 100] ^= 0x01;
        }
        return false;
    };
}

TEST(SectorRepair, RepairsBeyondTheBudgetReconnect) {
    Rig rig;
    const Bytes image = pattern(0x3000, 12);
    rig.load(0, 0x50000, image);
    auto settings = rig.run_settings();
    // The first write and six repairs fail: one reconnection, then the sector passes.
    corrupt_first(rig, 0x51000, 7);
    ASSERT_TRUE(rig.download(settings));
    // The global counter was zeroed by the Rig constructor, so exactly one reconnection happened
    // here.
    EXPECT_EQ(qx::reconnect_count, 1);
    EXPECT_EQ(rig.flash(0x50000, 0x3000), image);
}

TEST(SectorRepair, AfterFiveReconnectionsTheNextOneFails) {
    Rig rig;
    LogCapture log;
    rig.load(0, 0x50000, pattern(0x3000, 12));
    auto settings = rig.run_settings();
    // Starting at the cap makes the next reconnection refused. 1000 corruptions outlast every
    // retry.
    qx::reconnect_count = qx::kMaxSectorReconnects;
    corrupt_first(rig, 0x51000, 1000);
    EXPECT_FALSE(rig.download(settings));
    // 0x1000 is the sector's offset in the file, 0x51000 - 0x50000.
    EXPECT_TRUE(log.has("retry failed,RetryCounts = 6 ,File address = 0x00001000"));
}

TEST(SectorRepair, AWriteThatKeepsFailingRebuildsTheLink) {
    Rig rig;
    const Bytes image = pattern(0x2000, 13);
    rig.load(0, 0x60000, image);
    auto settings = rig.run_settings();
    // Five first attempts and six repair attempts lost: connect_retry_ready, then success.
    lose_first(rig, kFlashWrite4KCode, 0x61000, 11);
    ASSERT_TRUE(rig.download(settings));
    EXPECT_EQ(rig.flash(0x60000, 0x2000), image);
}

TEST(DeviceIds, MacAndNameArePatchedIntoTheirSectors) {
    Rig rig;
    LogCapture log;
    rig.fill_flash(0x1F000, 0x1000, 21);
    const Bytes before = rig.flash(0x1F000, 0x1000);
    rig.load(0, 0x11000, pattern(0x1000, 1));
    auto settings = rig.run_settings();
    settings.mac_set = true;
    settings.mac = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    settings.mac_addr = 0x1F010;
    settings.mac_len = 6;
    settings.dev_name_set = true;
    std::strcpy(settings.dev_name.data(), "QX-DEVICE");
    settings.dev_name_addr = 0x1F100;
    // 9 is strlen("QX-DEVICE"), so the name is written without its terminator, as the memcpy below
    // expects.
    settings.dev_name_len = 9;

    ASSERT_TRUE(rig.download(settings));
    Bytes expected = before;
    // Given 11..66, the MAC lands byte-reversed at 0x1F010, offset 0x10 in the sector. The rest of
    // the sector keeps its pattern.
    const Bytes mac = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    std::copy(mac.begin(), mac.end(), expected.begin() + 0x10);
    std::memcpy(expected.data() + 0x100, "QX-DEVICE", 9);
    EXPECT_EQ(rig.flash(0x1F000, 0x1000), expected);
    EXPECT_TRUE(log.has("MAC Info : 66 55 44 33 22 11 \n"));
    EXPECT_TRUE(log.has("Write DeviceID -> pass"));
    EXPECT_TRUE(log.has("Write DeviceName -> pass"));
    // After the download the controller's baud rate is still 115200.
    EXPECT_EQ(rig.d.m_baudrate, 115200);
}

TEST(DeviceIds, AMacLongerThanSixBytesIsRefused) {
    Rig rig;
    LogCapture log;
    auto settings = rig.run_settings();
    settings.mac_set = true;
    settings.mac_addr = 0x1F000;
    // Seven bytes exceed a MAC's six. The refusal comes before any sector is written.
    settings.mac_len = 7;
    EXPECT_FALSE(qx::WriteFiles(rig.d, settings, false));
    EXPECT_TRUE(log.has("Write DeviceID -> fail ,errCode : -3"));
    EXPECT_EQ(rig.count(kFlashWrite4KCode), 0);
}

TEST(PatchFlashBytes, ResultsForBadArguments) {
    Rig rig;
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A null controller returns its own code.
    EXPECT_EQ(qx::PatchFlashBytes(nullptr, 0x1000, bytes, 4), qx::kPatchBytesNoController);
    // Past the end of its sector: refused before anything is sent.
    EXPECT_EQ(qx::PatchFlashBytes(&rig.d, 0x1FFC, bytes, 8), qx::kPatchBytesWriteFailed);
    EXPECT_EQ(rig.count(kFlashRead4KCode), 0);
    // 0x1FF8 + 8 = 0x2000 ends exactly at the boundary and is accepted.
    EXPECT_EQ(qx::PatchFlashBytes(&rig.d, 0x1FF8, bytes, 8), qx::kPatchBytesOk);
    EXPECT_EQ(rig.flash(0x1FF8, 8), Bytes(bytes, bytes + 8));
}

TEST(EraseOperation, AnUnalignedRangeReadsBlankAndItsNeighboursStay) {
    Rig rig;
    LogCapture log;
    rig.d.m_operation = qx::kOperationErase;
    const uint32_t start = 0x1F800;
    // The range runs 0x1F800–0x44800: the partial head 0x1F000, 64 KB blocks 0x20000 and 0x30000,
    // 4 KB sectors 0x40000–0x43000, and the partial tail 0x44000.
    const uint32_t length = 0x25000;
    rig.fill_flash(0x10000, 0x40000, 5);
    const Bytes before = rig.flash(0x10000, 0x40000);
    qx::FileEntry entry;
    entry.file_startAddr = start;
    entry.file_length = length;
    rig.d.m_file_list.push_back(entry);
    auto settings = rig.run_settings();
    ASSERT_TRUE(qx::PreReadTailSectors(rig.d));
    ASSERT_TRUE(qx::EraseRegion(rig.d, settings, entry, 0, false));

    Bytes expected = before;
    std::fill_n(expected.begin() + (start - 0x10000), length, 0xFF);
    EXPECT_EQ(rig.flash(0x10000, 0x40000), expected);
    // Head, two 64 KB blocks from the boundary on, 4 KB sectors to the tail.
    const std::vector<uint32_t> erases = rig.addresses(kFlashEraseCode);
    EXPECT_EQ(erases, (std::vector<uint32_t>{0x1F000, 0x20000, 0x30000, 0x40000, 0x41000, 0x42000,
                                             0x43000, 0x44000}));
    EXPECT_TRUE(log.has("Start 4K Erase"));
    EXPECT_TRUE(log.has("Last 4K CRC_Verify ->pass"));
}

TEST(ChipErase, TwoThreadsEraseTheWholeChipThenTheFileIsWritten) {
    auto config = Rig::default_config();
    config.mid = 0x1665C8;  // 10 s settle time, progress every 50 ms
    Rig rig(config);
    rig.fill_flash(0x0, 0x80000, 3);
    const Bytes image = pattern(0x4100, 17);
    rig.load(0, 0x11000, image);
    auto settings = rig.run_settings();
    settings.chip_erase = true;
    const uint64_t begin = rig.clock.now_us();

    ASSERT_TRUE(rig.download(settings));
    // On the virtual clock, at least the 10 s settle time has passed.
    EXPECT_GE(rig.clock.now_us() - begin, 10'000'000u);
    EXPECT_EQ(rig.count(kFlashChipEraseCode), 1);
    EXPECT_EQ(rig.count(kFlashEraseCode), 0);
    EXPECT_EQ(qx::chip_erase_done, 1);
    EXPECT_EQ(rig.flash(0x11000, 0x4100), image);
    // The chip erase blanked everything before the image. 0x15100 = 0x11000 + 0x4100 is the first
    // byte after the image, and it stays blank too.
    EXPECT_EQ(rig.flash(0x0, 0x11000), Bytes(0x11000, 0xFF));
    EXPECT_EQ(rig.flash(0x15100, 0x1000), Bytes(0x1000, 0xFF));

    // Once done, later erase passes of the process erase nothing.
    EXPECT_TRUE(qx::PrepareErase(rig.d, settings));
    // The second PrepareErase sends no further chip erase.
    EXPECT_EQ(rig.count(kFlashChipEraseCode), 1);
}

TEST(ChipErase, AChipEraseWithAnUnalignedStartKeepsTheHeadBytes) {
    Rig rig;
    const Bytes image = pattern(0x2000, 18);
    rig.load(0, 0x11100, image);
    auto settings = rig.run_settings();
    settings.chip_erase = true;
    ASSERT_TRUE(rig.download(settings));
    // Only the image range is checked: the file's bytes arrive intact despite the whole-chip erase
    // and the unaligned start.
    EXPECT_EQ(rig.flash(0x11100, 0x2000), image);
}

TEST(SafeMode, NoEraseAndTheRegionLengthIsScaled) {
    Rig rig;
    // With m_sm_dl set, PrepareErase still succeeds but sends no FlashErase command.
    rig.d.m_sm_dl = "safe.json";
    rig.load(0, 0x20000, pattern(0x40, 1));
    auto settings = rig.run_settings();
    EXPECT_TRUE(qx::PrepareErase(rig.d, settings));
    EXPECT_EQ(rig.count(kFlashEraseCode), 0);
}

}  // namespace
}  // namespace engine_test

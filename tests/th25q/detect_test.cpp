// EraseRange's phases and failure budget, and the TH25Q_16HB detection that writes
// and verifies the 12 KiB test pattern, against the simulated chip in virtual time.
#include <gtest/gtest.h>

#include "boot/boot_intf.h"
#include "chips/th25q_flash.h"
#include "th25q_rig.h"

namespace {

using th25q_test::Bytes;
using th25q_test::Rig;
using th25q_test::th_config;

// The MID the simulated part answers with in every test here.
constexpr uint32_t kMid16 = 0x1560EB;

// th_config's setup with start_protected cleared. The EraseRange tests use it; the detection tests
// keep the protected start and check that the part ends protected.
qx::sim::ChipConfig unprotected(uint32_t mid) {
    auto config = th_config(mid);
    config.start_protected = false;
    return config;
}

// Runs of `run` bytes alternating a, b (starting with a) for `total` bytes.
Bytes alternating(uint8_t a, uint8_t b, int run, int total) {
    // Element i takes a when i / run is even; e.g. run 32 gives indices 0–31 a, 32–63 b, 64–95 a.
    Bytes out;
    for (int i = 0; i < total; ++i) out.push_back((i / run) % 2 == 0 ? a : b);
    return out;
}
Bytes repeat(uint8_t value, int n) { return Bytes(static_cast<std::size_t>(n), value); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The pattern, block by block as its table reads.
Bytes expected_pattern() {
    // Twelve 1024-byte blocks, 12 KiB = 0x3000 in all. The third and fourth blocks are 16 + 992 +
    // 16 bytes, with an edge run framing the alternation.
    return cat({repeat(0xFF, 1024), repeat(0xFF, 1024),
                cat({repeat(0xAA, 16), alternating(0x55, 0xAA, 32, 992), repeat(0xAA, 16)}),
                cat({repeat(0x55, 16), alternating(0xAA, 0x55, 32, 992), repeat(0x55, 16)}),
                alternating(0x55, 0xAA, 32, 1024), alternating(0xAA, 0x55, 32, 1024),
                repeat(0xAA, 1024), repeat(0x55, 1024), alternating(0x3C, 0xC3, 32, 1024),
                alternating(0x3C, 0xC3, 16, 1024), alternating(0x00, 0xFF, 32, 1024),
                alternating(0xFF, 0x00, 32, 1024)});
}

// erases is the exact ordered list of (opcode, address) commands EraseRange must send for [start,
// end).
struct EraseCase {
    const char* name;
    uint32_t start, end;
    std::vector<std::pair<uint8_t, uint32_t>> erases;
};

TEST(EraseRange, ErasesSectorsToTheBoundaryThenBlocksThenSectors) {
    std::vector<std::pair<uint8_t, uint32_t>> head;
    // Three 4 KiB sectors, 0x1D000 to 0x1F000, lead up to the 64 KiB boundary at 0x20000.
    for (uint32_t a = 0x1D000; a < 0x20000; a += 0x1000) head.emplace_back(0x20, a);
    auto three_phases = head;
    // Then 64 KiB blocks at 0x20000 and 0x30000, and sectors again for the 0x2000 left before the
    // end at 0x42000.
    three_phases.insert(three_phases.end(),
                        {{0xD8, 0x20000}, {0xD8, 0x30000}, {0x20, 0x40000}, {0x20, 0x41000}});
    // The last case starts aligned but covers only 0x2000, less than a block, so only sectors are
    // sent.
    const EraseCase cases[] = {
        {"unaligned start, end before the boundary: stops at the end",
         0x11000,
         0x14000,
         {{0x20, 0x11000}, {0x20, 0x12000}, {0x20, 0x13000}}},
        {"all three phases", 0x1D000, 0x42000, three_phases},
        {"aligned start: blocks only", 0x20000, 0x40000, {{0xD8, 0x20000}, {0xD8, 0x30000}}},
        {"aligned start, short range: sectors only",
         0x20000,
         0x22000,
         {{0x20, 0x20000}, {0x20, 0x21000}}},
    };
    for (const EraseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case, so neither the command log nor the flash contents carry over.
        Rig rig(unprotected(kMid16));
        // Zeroes 0x10000–0x4FFFF, so erased bytes show as 0xFF and any erase outside [start, end)
        // shows as a changed zero.
        rig.fill_flash(0x10000, 0x40000, 0x00);
        EXPECT_EQ(qx::EraseRange(rig.d, c.start, c.end, 3, true), qx::kEraseRangeOk);
        EXPECT_EQ(rig.erases(), c.erases);
        const auto& image = rig.chip.flash().image();
        // Samples one byte per KiB across the whole filled region: 0xFF inside the range, 0x00
        // everywhere else.
        for (uint32_t a = 0x10000; a < 0x50000; a += 0x400)
            ASSERT_EQ(image[a], a >= c.start && a < c.end ? 0xFF : 0x00) << std::hex << a;
    }
}

struct BudgetCase {
    const char* name;
    uint32_t start, end;
    uint64_t answered;  // erases the chip answers before it falls silent
    int result;
    int failures;  // unanswered erases sent (0.5 s time-out each)
    const char* tally;
};

// Worked numbers: 0x11000–0x16000 is five sectors; two answered plus three failures stays within
// the budget of 3. 0x1C000–0x40000 is four sectors (one answered, three failures), then two blocks
// that both fail: five failures, still ok, because the block phase starts its count again. Ending
// at 0x80000 gives six blocks, and the fourth block failure ends the walk after 3 + 4 = 7.
TEST(EraseRange, FailuresMoveOnWithinEachPhasesBudget) {
    const BudgetCase cases[] = {
        {"three failures in one phase are within a budget of 3", 0x11000, 0x16000, 2,
         qx::kEraseRangeOk, 3, "Erased 4K, tmp_cnt 2"},
        {"the fourth failure ends the walk", 0x11000, 0x18000, 2, qx::kEraseRangeFailed, 4,
         "retries > max_retries"},
        {"each phase counts afresh", 0x1C000, 0x40000, 1, qx::kEraseRangeOk, 5,
         "Erased 64K, tmp_cnt 0"},
        {"the block phase has its own budget", 0x1C000, 0x80000, 1, qx::kEraseRangeFailed, 7,
         "retries > max_retries"},
    };
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = unprotected(kMid16);
        // The chip answers only the first `answered` erases and stays silent after that.
        config.faults.stop_after = c.answered;
        Rig rig(config);
        const uint64_t start_us = rig.clock.now_us();
        testing::internal::CaptureStdout();
        const int result = qx::EraseRange(rig.d, c.start, c.end, 3, false);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result);
        EXPECT_NE(out.find(c.tally), std::string::npos) << out;
        // Only answered erases reach the command log.
        EXPECT_EQ(rig.erases().size(), c.answered);
        // Each unanswered erase costs 0.5 s of virtual time, so the elapsed time pins the failure
        // count; e.g. five failures need at least 2.5 s and less than 3.0 s.
        const double seconds = (rig.clock.now_us() - start_us) / 1e6;
        EXPECT_GE(seconds, 0.5 * c.failures);
        EXPECT_LT(seconds, 0.5 * (c.failures + 1));
    }
}

// A file entry named "app.bin"; the detection looks for the first one whose selected flag is set.
qx::FileEntry file(uint8_t selected, uint32_t start, uint32_t length) {
    qx::FileEntry entry;
    entry.selected = selected;
    entry.file_path = "app.bin";
    entry.file_startAddr = start;
    entry.file_length = length;
    return entry;
}

// Runs DetectBadTh25q with stdout captured in out. said searches that text, and flash copies a
// slice of the simulated image.
struct DetectRun {
    explicit DetectRun(qx::sim::ChipConfig config) : rig(std::move(config)) {
        // Zeroes 0x10000–0x3FFFF, so the pattern, erased bytes and untouched bytes can all be told
        // apart.
        rig.fill_flash(0x10000, 0x30000, 0x00);
    }
    int run() {
        testing::internal::CaptureStdout();
        const int result = qx::DetectBadTh25q(rig.d);
        out = testing::internal::GetCapturedStdout();
        return result;
    }
    bool said(const char* text) const { return out.find(text) != std::string::npos; }
    Bytes flash(uint32_t start, uint32_t length) const {
        const auto& image = rig.chip.flash().image();
        return Bytes(image.begin() + start, image.begin() + start + length);
    }
    Rig rig;
    std::string out;
};

TEST(DetectBadTh25q, WritesAndVerifiesThePatternOverTheFirstSelectedFile) {
    DetectRun run(th_config(kMid16));
    // The first entry is not selected, so the pattern goes to the second file, at 0x11000.
    run.rig.d.m_file_list = {file(0, 0x30000, 0x4000), file(1, 0x11000, 0x5000)};
    EXPECT_EQ(run.run(), qx::kPatchOk);
    EXPECT_EQ(run.flash(0x11000, 0x3000), expected_pattern());
    // Only the pattern's range was erased; the rest of the file and its neighbours keep
    // their bytes.
    EXPECT_EQ(run.flash(0x10000, 0x1000), repeat(0x00, 0x1000));
    // The rest of the selected file (0x14000–0x15FFF) and the flash after it keep their zeros.
    EXPECT_EQ(run.flash(0x14000, 0xC000), repeat(0x00, 0xC000));
    EXPECT_EQ(run.flash(0x30000, 0x4000), repeat(0x00, 0x4000));
    EXPECT_TRUE(run.rig.chip.flash().is_protected());
    EXPECT_FALSE(run.rig.vendor().in_test_mode());
    for (const char* text :
         {"Detecting Bad TH25Q_16HB", "STEP5 RX : ", "STEP7 RX : ", "writing flash 0x13000 ....",
          "Unprotect pass", "Verify Flash Pass", "Protected Flash", "Patch for TH25Q_16HB    Pass"})
        EXPECT_TRUE(run.said(text)) << text;
    // The test-mode entry goes out as 21-byte commands, the check sequence twice.
    int entries = 0;
    // Records with params[0] 0x33 are the test-mode entries; there must be exactly one, with 21
    // parameter bytes.
    for (const auto& record : run.rig.chip.command_log())
        if (record.code == 0x0E && record.params[0] == 0x33) {
            EXPECT_EQ(record.param_length, 21u);
            ++entries;
        }
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(run.rig.count_spi({0xFA, 0x04, 0x02, 0x00, 0x38, 0x02}), 2);
}

TEST(DetectBadTh25q, AShortFileGetsItsWholeSectorsOnly) {
    DetectRun run(th_config(kMid16));
    // 0x1800 is one and a half sectors, so only the first 4 KiB of the pattern is written.
    run.rig.d.m_file_list = {file(1, 0x11000, 0x1800)};
    EXPECT_EQ(run.run(), qx::kPatchOk);
    EXPECT_TRUE(run.said("the file too small : app.bin"));
    const Bytes pattern = expected_pattern();
    EXPECT_EQ(run.flash(0x11000, 0x1000), Bytes(pattern.begin(), pattern.begin() + 0x1000));
    // The partly covered sector is left erased and unwritten.
    EXPECT_EQ(run.flash(0x12000, 0x1000), repeat(0xFF, 0x1000));
    // The next sector, outside the file, keeps its zeros.
    EXPECT_EQ(run.flash(0x13000, 0x1000), repeat(0x00, 0x1000));
}

TEST(DetectBadTh25q, FailsWithoutASelectedFile) {
    DetectRun run(th_config(kMid16));
    run.rig.d.m_file_list = {file(0, 0x11000, 0x5000)};
    EXPECT_EQ(run.run(), qx::kPatchFailed);
    EXPECT_TRUE(run.said("Detecte Bad TH25Q_16HB Fail"));
    // With no selected file the detection fails before any erase.
    EXPECT_TRUE(run.rig.erases().empty());
}

TEST(DetectBadTh25q, ASectorThatFailsIsRewrittenOnAFreshLinkAt460800) {
    auto config = th_config(kMid16);
    // Each transfer has a 0.3 chance of flipped data; the fixed seed makes the failing sectors the
    // same on every run.
    config.faults.flip = 0.3;
    config.faults.seed = 7;
    DetectRun run(config);
    run.rig.d.m_file_list = {file(1, 0x11000, 0x3000)};
    EXPECT_EQ(run.run(), qx::kPatchOk);
    EXPECT_EQ(run.flash(0x11000, 0x3000), expected_pattern());
    // The rewrite leaves both the controller and the chip at 460800.
    EXPECT_EQ(run.rig.d.m_baudrate, 460800);
    EXPECT_EQ(run.rig.chip.uart_baud(), 460800);
    EXPECT_TRUE(run.rig.chip.flash().is_protected());
}

TEST(DetectBadTh25q, ASectorThatNeverVerifiesFailsTheDetection) {
    auto config = th_config(kMid16);
    // Every transfer is flipped, so no sector can verify.
    config.faults.flip = 1.0;
    DetectRun run(config);
    run.rig.d.m_retry_count = 2;
    // The loader then listens at 460800: only a reset pulse brings it back to 115200.
    run.rig.d.m_fast_link = 1;
    run.rig.d.m_file_list = {file(1, 0x11000, 0x3000)};
    // The detection stops at the first sector after its retries; the second sector is never
    // written.
    EXPECT_EQ(run.run(), qx::kPatchFailed);
    EXPECT_TRUE(run.said("write 0x11000 failed\n")) << run.out;
    EXPECT_TRUE(run.said("Detecte Bad TH25Q_16HB Fail"));
    EXPECT_FALSE(run.said("writing flash 0x12000"));
}

}  // namespace

// Erasing on the Bluetooth/generic family: the 64/32/4 KiB plan, ranges against the
// simulated chip (neighbours keep their bytes, nothing past the flash end), the QX2350's
// sector-only erase, the erase operation and the stop request.
#include <gtest/gtest.h>

#include <string>

#include "bt/bt_erase_plan.h"
#include "support/bt_bench.h"
#include "support/log_capture.h"

namespace {

using qx::test::bt::Bench;
using qx::test::bt::BenchOptions;
using qx::test::bt::Bytes;
using qx::test::bt::pattern;
using Erase = Bench::Erase;

// Erase unit sizes used in the expected plans: a 4 KiB sector and the 32 KiB and 64 KiB blocks;
// kFlashEnd is the 2 MiB end that the refused-range message reports and that
// expect_only_range_erased scans up to.
constexpr uint32_t k4 = 0x1000;
constexpr uint32_t k32 = 0x8000;
constexpr uint32_t k64 = 0x10000;
constexpr uint32_t kFlashEnd = 0x200000;

TEST(BtErasePlan, LargestAlignedBlockThatFits) {
    struct Case {
        uint32_t start;
        uint32_t end;
        std::vector<qx::EraseStep> steps;
    };
    // sectors(from, n) yields n back-to-back 4 KiB steps, e.g. sectors(0x18000, 7) covers 0x18000
    // up to 0x1F000, the tail left once the 64 and 32 KiB blocks no longer fit.
    const auto sectors = [](uint32_t from, int n) {
        std::vector<qx::EraseStep> out;
        for (int i = 0; i < n; ++i) out.push_back({from + i * k4, k4});
        return out;
    };
    // Takes a by value and appends b, so an expected plan can be written as blocks followed by
    // runs of sectors.
    const auto join = [](std::vector<qx::EraseStep> a, const std::vector<qx::EraseStep>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Trace of the off-grid case: from 0x1000 only sectors fit up to 0x8000 (seven), 0x8000 is 32
    // KiB aligned, 0x10000 takes a 64 KiB block to 0x20000, and one sector ends at 0x21000; an
    // empty range gives an empty plan.
    const Case cases[] = {
        {0, 0x11000, {{0, k64}, {0x10000, k4}}},   // 17 sectors: no 32 KiB block
        {0, 0x18000, {{0, k64}, {0x10000, k32}}},  // one of each
        {0, 0x1F000, join({{0, k64}, {0x10000, k32}}, sectors(0x18000, 7))},
        {0x20000, 0x40000, {{0x20000, k64}, {0x30000, k64}}},
        // A start off the 64 KiB grid: no block may reach before it.
        {0x1000, 0x21000,
         join(join(sectors(0x1000, 7), {{0x8000, k32}, {0x10000, k64}}), sectors(0x20000, 1))},
        {0x5000, 0x5000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << "-" << c.end);
        const std::vector<qx::EraseStep> plan = qx::plan_block_erase(c.start, c.end);
        // Asserting the size first keeps the loop below from indexing c.steps past its end when
        // the plan is longer.
        ASSERT_EQ(plan.size(), c.steps.size());
        for (std::size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].address, c.steps[i].address) << i;
            EXPECT_EQ(plan[i].size, c.steps[i].size) << i;
        }
    }
}

// [start, end) reads blank afterwards, every other byte is as before.
void expect_only_range_erased(const Bench& bench, const Bytes& before, uint32_t start,
                              uint32_t end) {
    // The whole flash is compared, not just the sectors around the range, so a stray erase
    // anywhere is caught.
    const Bytes after = bench.flash(0, kFlashEnd);
    for (uint32_t a = 0; a < kFlashEnd; ++a) {
        // 0xFF is what the simulated flash reads after an erase.
        const uint8_t want = a >= start && a < end ? 0xFF : before[a];
        if (after[a] != want) {
            ADD_FAILURE() << "byte 0x" << std::hex << a << " is 0x" << int{after[a]}
                          << ", expected 0x" << int{want};
            // Returning at the first wrong byte keeps one bad erase from producing a failure per
            // byte.
            return;
        }
    }
}

TEST(BtErase, RangesUseTheFewestCommandsAndKeepTheirNeighbours) {
    struct Case {
        uint32_t start;
        // A zero end asks for the erase to run to the end of the flash.
        uint32_t end;  // 0: to the end of the flash
        // Where blank bytes really stop: equal to end unless end lies past the flash or is zero,
        // when the erase is cut at kFlashEnd.
        uint32_t erased_end;
        std::vector<Erase> erases;
    };
    // Erase records read {size, address}; in the unaligned case the two partial sectors 0x11000
    // and 0x13000 come before the whole middle sector 0x12000, and 0x1F8000 plus 32 KiB lands
    // exactly on kFlashEnd.
    const Case cases[] = {
        {0x0, 0x11000, 0x11000, {{k64, 0x0}, {k4, 0x10000}}},
        {0x20000, 0x38000, 0x38000, {{k64, 0x20000}, {k32, 0x30000}}},
        // Unaligned ends: the partial sectors are read, erased and written back.
        {0x11800, 0x13400, 0x13400, {{k4, 0x11000}, {k4, 0x13000}, {k4, 0x12000}}},
        {0x5100, 0x5200, 0x5200, {{k4, 0x5000}}},
        // Past the flash end: addresses would wrap to its start.
        {0x1F8000, 0x210000, kFlashEnd, {{k32, 0x1F8000}}},
        {0x1F0000, 0, kFlashEnd, {{k64, 0x1F0000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << "-" << c.end);
        // A fresh bench per case, so neither erase records nor blank bytes carry over between
        // cases.
        Bench bench(qx::test::bt::unprotected_options());
        const Bytes before = pattern(kFlashEnd, 3);
        bench.chip.flash().load(before.data(), before.size());
        ASSERT_TRUE(bench.identify());
        // Commands sent during identify() are skipped by this count, so only the ones the erase
        // call sends are compared.
        const std::size_t commands_before = bench.erases().size();

        EXPECT_TRUE(bench.family().erase_flash_common(qx::kEraseModeBlocks, c.start, c.end,
                                                      "Erasing Flash"));

        const std::vector<Erase> all = bench.erases();
        // Order matters: the expected vector is compared element by element, not as a set.
        EXPECT_EQ(std::vector<Erase>(all.begin() + commands_before, all.end()), c.erases);
        expect_only_range_erased(bench, before, c.start, c.erased_end);
    }
}

// Both refusals return false, log their reason once and send no erase command; a start equal to
// the flash end is already refused.
TEST(BtErase, RefusedRangesEraseNothing) {
    struct Case {
        uint32_t start;
        uint32_t end;
        const char* message;
    } cases[] = {
        {0x20000, 0x10000, "Error,start address is over end address.\n"},
        {0x200000, 0x201000,
         "Error,erase address @0x00200000 is past the flash end @0x00200000.\n"},
    };
    for (const Case& c : cases) {
        Bench bench(qx::test::bt::unprotected_options());
        ASSERT_TRUE(bench.identify());
        // Created after identify(), so only messages from the erase call are counted.
        qx::test::LogCapture log;

        EXPECT_FALSE(bench.family().erase_flash_common(qx::kEraseModeBlocks, c.start, c.end,
                                                       "Erasing Flash"));

        EXPECT_EQ(log.count(c.message), 1);
        EXPECT_TRUE(bench.erases().empty());
    }
}

// The QX2350's part takes no block erase (the simulated one refuses it): 17 sector erases.
TEST(BtErase, PartWithoutMidErasesSectorBySector) {
    Bench bench(qx::test::bt::qx2350_options());
    const Bytes before = pattern(0x20000, 5);
    bench.chip.flash().load(before.data(), before.size());
    ASSERT_TRUE(bench.identify());
    qx::test::LogCapture log;

    // 0x11000 / 0x1000 gives the 17 sector erases checked below, with no 64 KiB block even though
    // 0x0 is aligned for one.
    EXPECT_TRUE(bench.family().erase_flash_common(qx::kEraseMode4K, 0x0, 0x11000, "Erasing Flash"));

    const std::vector<Erase> erases = bench.erases();
    ASSERT_EQ(erases.size(), 17u);
    for (uint32_t i = 0; i < 17; ++i) EXPECT_EQ(erases[i], (Erase{k4, i * k4}));
    // FlashErase is the command the stop test counts once per 64 KiB block; none goes out here.
    EXPECT_EQ(bench.commands("FlashErase"), 0);
    EXPECT_EQ(bench.flash(0, 0x11000), Bytes(0x11000, 0xFF));
    // The bytes just past the range still hold the seed-5 pattern, so no sector beyond 0x11000 was
    // touched.
    EXPECT_EQ(bench.flash(0x11000, 0xF000), Bytes(before.begin() + 0x11000, before.end()));
    EXPECT_EQ(log.count("Start 4K erase.\n"), 1);
}

// The erase command with -a: unprotect, each region, the finishing step; with --bt-nomid no
// status register is touched and only sector erases are sent.
TEST(BtErase, EraseRunOverRegions) {
    // Runs once on the default generic chip and once on the QX2350 without MID, which differ only
    // in the unprotect step and the erase commands used.
    for (const bool nomid : {false, true}) {
        SCOPED_TRACE(nomid);
        Bench bench(nomid ? qx::test::bt::qx2350_options() : BenchOptions());
        const Bytes before = pattern(0x40000, 9);
        bench.chip.flash().load(before.data(), before.size());
        bench.d.m_operation = qx::kOperationErase;
        // Two regions, 0x1000 to 0x3000 and 0x20000 to 0x30000, both smaller than or aligned to
        // what the erase plan can cover.
        bench.add_entry("x1.bin", 0x1000, 0x2000);
        bench.add_entry("x2.bin", 0x20000, 0x10000);
        qx::test::LogCapture log;

        ASSERT_EQ(bench.d.start_erase(), 1);

        EXPECT_EQ(bench.flash(0x1000, 0x2000), Bytes(0x2000, 0xFF));
        EXPECT_EQ(bench.flash(0x20000, 0x10000), Bytes(0x10000, 0xFF));
        // The gap between the regions, 0x3000 up to 0x20000, is 0x1D000 bytes and must keep its
        // pattern.
        EXPECT_EQ(bench.flash(0x3000, 0x1D000),
                  Bytes(before.begin() + 0x3000, before.begin() + 0x20000));
        EXPECT_EQ(bench.flash(0x0, 0x1000), Bytes(before.begin(), before.begin() + 0x1000));
        EXPECT_EQ(log.count("Current Chip is : Generic Chip"), 1);
        EXPECT_EQ(log.count("Unprotected Flash ->pass"), nomid ? 0 : 1);
        if (nomid) {
            EXPECT_EQ(bench.commands("FlashReadSR") + bench.commands("FlashWriteSR"), 0);
            EXPECT_EQ(bench.commands("FlashErase"), 0);
        } else {
            // Without --bt-nomid the unprotect step reads the status register at least once.
            EXPECT_GT(bench.commands("FlashReadSR"), 0);
        }
        // One pass line per region added above.
        EXPECT_EQ(log.count("EraseFlash ->pass"), 2);
        EXPECT_EQ(log.count("Boot_Reboot\n"), 1);
        // The trailing spaces are part of the logged line and must match exactly.
        EXPECT_EQ(log.count("Erasing Flash OK                             \n"), 1);
    }
}

TEST(BtErase, ChipEraseClearsTheWholeFlash) {
    Bench bench;
    const Bytes before = pattern(kFlashEnd, 2);
    bench.chip.flash().load(before.data(), before.size());
    bench.d.m_operation = qx::kOperationErase;
    bench.d.m_chip_erase = 1;
    // With m_chip_erase set, this entry stands for the whole chip rather than a one-byte range at
    // 0.
    bench.add_entry("", 0, 1);  // the whole-chip marker
    qx::test::LogCapture log;

    ASSERT_EQ(bench.d.start_erase(), 1);

    EXPECT_EQ(bench.flash(0, kFlashEnd), Bytes(kFlashEnd, 0xFF));
    // 0x200000 / 0x10000 gives 32 records, so the whole chip is cleared with 64 KiB blocks rather
    // than one chip command.
    EXPECT_EQ(bench.erases().size(), kFlashEnd / k64);
}

// Nothing sets the stop request during a real run; when it is set, the erase ends at the
// next block with failure.
TEST(BtErase, StopRequestEndsTheEraseAtTheNextBlock) {
    Bench bench(qx::test::bt::unprotected_options());
    const Bytes before = pattern(0x80000, 4);
    bench.chip.flash().load(before.data(), before.size());
    ASSERT_TRUE(bench.identify());
    int erases = 0;
    // The observer runs per simulated command; setting m_stop on the second block erase lets the
    // erase see the request before the third of the eight blocks that 0x80000 needs.
    bench.chip.set_command_observer([&](const qx::sim::CommandRecord& r) {
        if (std::string(r.name) == "FlashErase" && ++erases == 2) bench.d.m_stop = 1;
    });

    EXPECT_FALSE(
        bench.family().erase_flash_common(qx::kEraseModeBlocks, 0, 0x80000, "Erasing Flash"));

    // Exactly two: the request is honoured before another block command is sent.
    EXPECT_EQ(erases, 2);
    EXPECT_EQ(bench.flash(0x0, 0x20000), Bytes(0x20000, 0xFF));
    // Everything from the third block on keeps the seed-4 pattern.
    EXPECT_EQ(bench.flash(0x20000, 0x60000), Bytes(before.begin() + 0x20000, before.end()));
}

}  // namespace

/*
 * Checks kFlashTable: each row's fields stay within fixed ranges, capacity agrees with the mid's
 * JEDEC capacity code, only one mid repeats and the lookup returns its first row, and
 * find_flash_row gives expected rows and spot values.
 */
#include "boot/flash_table.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <set>

namespace {

using qx::FlashInfo;
using qx::kFlashTable;

constexpr uint32_t kBluetoothNoMid = 0x5851FF;  // the maker's own chip, no separate flash part

// True when a NUL lies within the 16 bytes, so the field is a terminated string.
bool text_fits(const char (&text)[16]) {
    return std::memchr(text, '\0', sizeof text) != nullptr;
}

// Counts the opcodes before the first kNoFlashOpcode and fails the test if a real opcode follows
// that marker.
int opcode_count(const std::array<uint8_t, 4>& opcodes) {
    int n = 0;
    while (n < 4 && opcodes[n] != qx::kNoFlashOpcode) ++n;
    for (int i = n; i < 4; ++i) EXPECT_EQ(opcodes[i], qx::kNoFlashOpcode) << "gap in opcode list";
    return n;
}

TEST(FlashTable, EveryRowIsWellFormed) {
    for (std::size_t i = 0; i < kFlashTable.size(); ++i) {
        const FlashInfo& row = kFlashTable[i];
        SCOPED_TRACE(testing::Message() << "row " << i << " " << row.part);
        // The mid must fit in 24 bits.
        EXPECT_EQ(row.mid & 0xFF000000u, 0u);
        EXPECT_TRUE(text_fits(row.part) && row.part[0] != '\0');
        EXPECT_TRUE(text_fits(row.vendor) && row.vendor[0] != '\0');
        EXPECT_TRUE(std::has_single_bit(row.capacity));
        EXPECT_GE(qx::flash_size_bytes(row), 64u * 1024u);
        EXPECT_LE(row.sr_count, 3u);
        EXPECT_EQ(row.unprotect_value, 0u);
        EXPECT_EQ(row.protect_value, 7u);
        EXPECT_EQ(row.bp_start, 2);
        EXPECT_GE(row.bp_bits, 3);
        EXPECT_LE(row.bp_start + row.bp_bits, 8) << "block-protect field leaves status byte 0";
        EXPECT_EQ(row.protect_mask & 0xFF000000u, 0u) << "mask beyond three status bytes";

        const int reads = opcode_count(row.read_opcodes);
        const int writes = opcode_count(row.write_opcodes);
        // A row without status registers must list no opcodes, and the protect checks are skipped
        // for it.
        if (row.sr_count == 0) {
            EXPECT_EQ(reads, 0);
            EXPECT_EQ(writes, 0);
            continue;
        }
        EXPECT_EQ(row.read_opcodes[0], 0x05);
        EXPECT_EQ(row.write_opcodes[0], 0x01);
        EXPECT_GE(reads, static_cast<int>(row.sr_count));
        EXPECT_GE(writes, 1);
        // Protecting must be able to succeed: the pattern lies inside the mask and in byte 0,
        // which every part reads.
        const uint32_t protect = qx::block_protect_pattern(row, row.protect_value);
        EXPECT_NE(protect, 0u);
        EXPECT_EQ(protect & ~row.protect_mask, 0u);
        EXPECT_EQ(protect & ~0xFFu, 0u);
        EXPECT_EQ(qx::block_protect_pattern(row, row.unprotect_value), 0u);
    }
}

// The JEDEC capacity code is log2 of the size in bytes; a table capacity larger than the part
// would let an image wrap over the start of the flash.
TEST(FlashTable, CapacityAgreesWithTheCapacityCodeOfTheMid) {
    for (const FlashInfo& row : kFlashTable) {
        if (row.mid == kBluetoothNoMid) continue;
        // Byte 2 of the mid is the capacity code. For 0x1540C8 it is 0x15, 21, so the size must be
        // 1 << 21, 2 MiB.
        const uint32_t code = (row.mid >> 16) & 0xFF;
        EXPECT_EQ(qx::flash_size_bytes(row), 1u << code)
            << row.part << " mid 0x" << std::hex << row.mid;
    }
}

TEST(FlashTable, OnlyTheKnownMidRepeatsAndTheFirstRowWins) {
    std::set<uint32_t> seen;
    std::set<uint32_t> repeated;
    for (const FlashInfo& row : kFlashTable) {
        // insert's second member is false when the mid was already seen.
        if (!seen.insert(row.mid).second) repeated.insert(row.mid);
    }
    EXPECT_EQ(repeated, (std::set<uint32_t>{0x18505E}));
    const FlashInfo* found = qx::find_flash_row(0x18505E);
    ASSERT_NE(found, nullptr);
    // Row 34 is the first row with 0x18505E, so the lookup returns the first match.
    EXPECT_EQ(found, &kFlashTable[34]);
    EXPECT_STREQ(found->part, "DS_ZB25LQ128C");
}

TEST(FlashTable, LookupByMid) {
    struct Case {
        uint32_t mid;
        // kFlashTableRows is never a valid index, so it serves as the marker for an absent mid.
        std::size_t row;  // kFlashTableRows: absent
    };
    const Case cases[] = {
        {0x13311C, 0},
        {0x1540C8, 44},
        {0x166085, 16},
        {0x1360CD, 57},
        {0x1860EF, 69},
        {kBluetoothNoMid, 71},
        {0x1370CD, qx::kFlashTableRows},
        {0x000000, qx::kFlashTableRows},
        {0xFFFFFF, qx::kFlashTableRows},
    };
    for (const Case& c : cases) {
        const FlashInfo* found = qx::find_flash_row(c.mid);
        if (c.row == qx::kFlashTableRows) {
            EXPECT_EQ(found, nullptr) << std::hex << c.mid;
        } else {
            EXPECT_EQ(found, &kFlashTable[c.row]) << std::hex << c.mid;
        }
    }
}

TEST(FlashTable, SpotValuesOfSomeRows) {
    const FlashInfo& gd = *qx::find_flash_row(0x1540C8);
    EXPECT_STREQ(gd.part, "GD25Q16B");
    EXPECT_STREQ(gd.vendor, "GD");
    // flash_size_bytes reports this capacity value of 0x01000000 as 2 MiB.
    EXPECT_EQ(gd.capacity, 0x01000000u);  // 2 MiB
    EXPECT_EQ(gd.sr_count, 2u);
    EXPECT_EQ(gd.protect_mask, 0x407Cu);
    // protect_value 7 shifted left by bp_start 2 gives 0x1C, which lies inside the mask 0x407C.
    EXPECT_EQ(qx::block_protect_pattern(gd, gd.protect_value), 0x1Cu);

    const FlashInfo& mx = *qx::find_flash_row(0x1423C2);
    EXPECT_EQ(mx.read_opcodes, (std::array<uint8_t, 4>{0x05, 0x15, 0xFF, 0xFF}));
    EXPECT_EQ(mx.protect_mask, 0x103Cu);

    const FlashInfo& gt = *qx::find_flash_row(0x1040C4);
    // This row is at the 64 KiB minimum that EveryRowIsWellFormed allows.
    EXPECT_EQ(qx::flash_size_bytes(gt), 64u * 1024u);

    const FlashInfo& qx2350 = kFlashTable[71];
    EXPECT_EQ(qx2350.mid, kBluetoothNoMid);
    EXPECT_EQ(qx2350.sr_count, 0u);
    // The part without a mid has no status registers, yet still has a 512 KiB size.
    EXPECT_EQ(qx::flash_size_bytes(qx2350), 512u * 1024u);
}

}  // namespace

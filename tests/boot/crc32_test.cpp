/*
 * Checks qx::crc32_jam in three ways: its value for "123456789", empty input returning 0xFFFFFFFF,
 * and continuation, where the CRC of a prefix passed as the third argument gives the CRC of the
 * whole text.
 */
#include "boot/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const uint8_t* bytes(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}

TEST(Crc32Jam, CheckValueOfTheStandardString) {
    EXPECT_EQ(qx::crc32_jam(bytes("123456789"), 9), 0x340BC6D9u);
}

TEST(Crc32Jam, NothingLeavesTheInitialValue) {
    EXPECT_EQ(qx::crc32_jam(nullptr, 0), 0xFFFFFFFFu);
}

TEST(Crc32Jam, PiecesGiveTheSameResultAsTheWhole) {
    const char* text = "The quick brown fox jumps over the lazy dog";
    const std::size_t n = std::strlen(text);
    const uint32_t whole = qx::crc32_jam(bytes(text), n);
    // The standard CRC-32 of this text is 0x414FA339; JAMCRC is its complement.
    EXPECT_EQ(whole, ~0x414FA339u);
    // The splits 0 and n test an empty head and an empty tail; 1 and 17 test splits inside the
    // text.
    for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{17}, n}) {
        const uint32_t head = qx::crc32_jam(bytes(text), split);
        EXPECT_EQ(qx::crc32_jam(bytes(text) + split, n - split, head), whole)
            << "split at " << split;
    }
}

}  // namespace

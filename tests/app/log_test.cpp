#include <gtest/gtest.h>

#include "app/log.h"
#include "platform/clock.h"

TEST(Timestamp, FourteenDigitsOfThePinnedTime) {
    qx::platform::PinnedWallClock pinned({2024, 1, 2, 3, 4, 5, 6});
    qx::platform::ScopedClock guard(pinned);
    EXPECT_EQ(qx::timestamp14(), "20240102030405");
}

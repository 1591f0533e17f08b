// End to end for every Wi-Fi family: the built qx_loader downloads, reads back and erases
// through a pseudo-terminal on a simulated chip of that family, at 2,000,000 baud with the
// chip's strict rate check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/loader_e2e_fixture.h"

namespace {

using namespace qx::test;

constexpr uint32_t kFlashSize = 0x200000;  // the GD25Q16B behind MID 0x1540C8
constexpr uint32_t kImageAddress = 0x11000;
constexpr uint32_t kImageLength = 0x5432;  // ends inside a sector: the tail keeps its bytes

std::string hex_text(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

class FamiliesE2e : public LoaderE2e {};

TEST_F(FamiliesE2e, EachFamilyDownloadsReadsBackAndErases) {
    const char* const families[] = {"QX5410", "QX5410N", "QX5270N", "QX5630",
                                    "QX5760", "QX5850",  "QX5920"};
    const Bytes image = noise(kImageLength, 21);
    const std::string range = hex_text(kImageAddress) + "-" + hex_text(kImageLength);
    for (const char* family : families) {
        SCOPED_TRACE(family);
        const SimChip chip{.kind = family};
        const std::vector<std::string> sim_args{"--strict-baud"};
        write_file("app.bin", image);
        const Bytes before = noise(kFlashSize, 22);
        Bytes written = before;
        place(written, kImageAddress, image);

        const Outcome download =
            run_on_sim(before, sim_args, "download", "-i app.bin -s 11000 -b 2000000", chip);
        EXPECT_EQ(download.exit_code, 1) << download.console;
        EXPECT_TRUE(contains(download.console, std::string("Current Chip is : ") + family))
            << download.console;
        EXPECT_TRUE(contains(download.console, "Writing Flash OK"));
        EXPECT_TRUE(contains(download.console, kDoneBanner));
        EXPECT_TRUE(download.flash == written);

        const Outcome read = run_on_sim(written, sim_args, "read",
                                        "-i readback.bin -c 1 -s " + range + " -b 2000000", chip);
        EXPECT_EQ(read.exit_code, 1) << read.console;
        EXPECT_TRUE(read_file("readback.bin") == image);
        EXPECT_TRUE(read.flash == written);

        Bytes erased = written;
        // Exactly the range: the tail sector keeps its bytes after it.
        std::fill(erased.begin() + kImageAddress, erased.begin() + kImageAddress + kImageLength,
                  0xFF);
        const Outcome erase = run_on_sim(written, sim_args, "erase", "-f " + range, chip);
        EXPECT_EQ(erase.exit_code, 1) << erase.console;
        EXPECT_TRUE(contains(erase.console, "Erasing Flash OK"));
        EXPECT_TRUE(erase.flash == erased);
    }
}

// The QX5410 writes without any CRC check of the body, but the tail sector it merges is
// checked: on a flash part that stays protected nothing is written and the run fails instead
// of reporting success. (A pseudo-terminal carries no reset line, so the reconnections after
// the failed check find the chip still at the fast rate and time out: -g 2 keeps that short.)
TEST_F(FamiliesE2e, Qx5410OnAProtectedPartFails) {
    write_file("app.bin", noise(kImageLength, 23));
    const Bytes before = noise(kFlashSize, 24);

    const Outcome out = run_on_sim(before, {"--flash-protection", "on"}, "download",
                                   "-i app.bin -s 11000 -b 2000000 -g 2", {.kind = "QX5410"});

    EXPECT_EQ(out.exit_code, 0) << out.console;
    EXPECT_TRUE(contains(out.console, "Current Chip is : QX5410"));
    EXPECT_TRUE(contains(out.console, "Writing Flash Failed, code 0"));
    EXPECT_FALSE(contains(out.console, "Writing Flash OK"));
    EXPECT_TRUE(out.flash == before);
}

}  // namespace

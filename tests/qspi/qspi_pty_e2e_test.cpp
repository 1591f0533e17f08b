// End to end: the built qx_loader against build/qx_chip_sim with an external QSPI flash, on a
// pseudo-terminal and the system clock: a "QSPI_DL." package downloaded, then read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qspi_rig.h"
#include "support/loader_e2e_fixture.h"

namespace {

using qspi_test::Bytes;
using qspi_test::noise;
using qx::test::contains;

constexpr uint32_t kInternalStart = 0x11000;
constexpr uint32_t kOuterStart = 0x3100;
// kOuterPreloaded is a length: the size of the random content the external flash starts with.
constexpr uint32_t kOuterPreloaded = 0x10000;

// An empty subclass that only gives these tests their own fixture name over LoaderE2e.
class QspiE2e : public qx::test::LoaderE2e {};

TEST_F(QspiE2e, DownloadsAPackageToTheExternalFlashAndReadsItBack) {
    const Bytes internal = noise(0x1800, 1);
    const Bytes outer = noise(0x2345, 2);
    write_file("qspi.bin",
               qspi_test::qspi_package({{kInternalStart, internal}}, {kOuterStart, outer}));
    const Bytes outer_before = noise(kOuterPreloaded, 3);
    write_file("outer_in.bin", outer_before);
    // Stopping the simulator writes both flashes out.
    const Session session = run_session(
        {},
        {"--qspi-mid", "0x1840C8", "--qspi-flash-in", path("outer_in.bin"), "--qspi-flash-out",
         path("outer_out.bin")},
        {{"download", "-i qspi.bin -b 2000000"}, {"read", "-i qspi.bin"}}, {.kind = "QX5630"});
    ASSERT_EQ(session.runs.size(), 2u);
    const qx::test::Outcome& download = session.runs[0];
    const qx::test::Outcome& read = session.runs[1];

    // Both runs are expected to end with exit code 1 on success.
    EXPECT_EQ(download.exit_code, 1) << download.console;
    EXPECT_TRUE(contains(download.console, "outter download_sub_flash success"));
    EXPECT_TRUE(contains(download.console, "Writing Flash OK"));

    // The external flash: the image in whole sectors 0x3000..0x5FFF, 0xFF around it there,
    // everything else as it was.
    const Bytes flash = read_file("outer_out.bin");
    // 16u << 20 is 16 MiB, the size the external flash has for mid 0x1840C8.
    ASSERT_EQ(flash.size(), 16u << 20);
    EXPECT_TRUE(std::equal(outer.begin(), outer.end(), flash.begin() + kOuterStart));
    // 0x3100 + 0x2345 = 0x5445, so the image touches sectors 0x3000 to 0x5FFF. The gaps
    // 0x3000..0x30FF and 0x5445..0x5FFF must read 0xFF after their erase.
    const uint32_t image_end = kOuterStart + static_cast<uint32_t>(outer.size());
    EXPECT_TRUE(std::all_of(flash.begin() + 0x3000, flash.begin() + kOuterStart,
                            [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(flash.begin() + image_end, flash.begin() + 0x6000,
                            [](uint8_t b) { return b == 0xFF; }));
    // Outside those sectors the preloaded bytes survive: 0..0x2FFF and 0x6000..0xFFFF.
    EXPECT_TRUE(std::equal(outer_before.begin(), outer_before.begin() + 0x3000, flash.begin()));
    EXPECT_TRUE(
        std::equal(outer_before.begin() + 0x6000, outer_before.end(), flash.begin() + 0x6000));
    const Bytes& own = session.flash;
    ASSERT_GE(own.size(), kInternalStart + internal.size());
    EXPECT_TRUE(std::equal(internal.begin(), internal.end(), own.begin() + kInternalStart));

    EXPECT_EQ(read.exit_code, 1) << read.console;
    EXPECT_TRUE(contains(read.console, "outter read_sub_flash success")) << read.console;
    std::vector<std::string> dumps;
    // The read run names its dump after start and length with a _sub suffix. Exactly one such file
    // must exist, and it must hold the downloaded image.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        if (entry.path().filename().string().ends_with("_0x3100_0x2345_sub.bin"))
            dumps.push_back(entry.path().string());
    }
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(qx::test::file_bytes(dumps[0]), outer);
}

}  // namespace

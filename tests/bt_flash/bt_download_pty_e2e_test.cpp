// End to end: the built qx_loader downloads an image with -a,--all-chip to the simulated
// chip playing a Bluetooth part (build/qx_chip_sim on a pseudo-terminal, system clock); one
// sector comes out wrong on its first write and is rewritten after a reconnection. A
// pseudo-terminal carries no reset line, so the run stays at 115200 baud, where the
// reconnection finds the loader listening.
#include <gtest/gtest.h>

#include <string>

#include "support/loader_e2e_fixture.h"
#include "support/test_data.h"

namespace {

using qx::test::Bytes;
using qx::test::contains;

class BtDownloadPtyEndToEnd : public qx::test::LoaderE2e {};

TEST_F(BtDownloadPtyEndToEnd, AllChipDownloadRewritesTheBadSectorAndExitsWithOne) {
    const Bytes image = qx::test::non_blank_pattern(0x3456, 9);
    write_file("app.bin", image);

    const qx::test::Outcome run =
        run_on_sim({}, {"--bt-corrupt-write", "0x1000"}, "download -a",
                   "-i " + path("app.bin") + " -s 0 -b 115200", {.kind = "GENERIC"});

    EXPECT_EQ(run.exit_code, 1);
    for (const char* line :
         {"Current Chip is : Generic Chip", "Check CRC32 @0x00001000,length:0x1000 fail.",
          "QX_SWDL_ConnectRetry ->pass", "Download Flash ->pass", "Writing Flash OK"}) {
        EXPECT_TRUE(contains(run.console, line)) << line << "\n" << run.console;
    }
    ASSERT_GE(run.flash.size(), 0x4000u);
    EXPECT_EQ(Bytes(run.flash.begin(), run.flash.begin() + image.size()), image);
    EXPECT_EQ(Bytes(run.flash.begin() + image.size(), run.flash.begin() + 0x4000),
              Bytes(0x4000 - image.size(), 0xFF));
}

}  // namespace

// The real program through a pseudo-terminal: qx_loader downloads an image into
// build/qx_chip_sim on the system clock and exits with 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/loader_e2e_fixture.h"

namespace {

using qx::test::Bytes;

constexpr std::size_t kImageStart = 0x11000;

class DownloadPtyEndToEnd : public qx::test::LoaderE2e {};

TEST_F(DownloadPtyEndToEnd, LoaderWritesTheImageAndExitsWithOne) {
    Bytes image(0x5100);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 251);
    write_file("app.bin", image);

    const qx::test::Outcome run =
        run_on_sim({}, {}, "download", "-i " + path("app.bin") + " -s 11000 -b 2000000");

    EXPECT_EQ(run.exit_code, 1) << run.console;
    ASSERT_GE(run.flash.size(), kImageStart + image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), run.flash.begin() + kImageStart));
}

}  // namespace

// The real program through a pseudo-terminal: qx_loader burns a command-line eFuse bit
// and writes an OTP word into build/qx_chip_sim playing a QX5630 with preset fuses.
#include <gtest/gtest.h>

#include <string>

#include "support/loader_e2e_fixture.h"

namespace {

using qx::test::Bytes;
using qx::test::contains;

class EfusePtyEndToEnd : public qx::test::LoaderE2e {};

TEST_F(EfusePtyEndToEnd, LoaderBurnsTheBitOnTopOfThePresetByte) {
    Bytes image(0x1800);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
    write_file("app.bin", image);

    // Byte 1 already holds 0x05; the OTP word after the target is already programmed.
    const qx::test::Outcome run = run_on_sim(
        {}, {"--efuse", "1=0x05", "--otp", "0x4b100464=0x1234"}, "download",
        "-i " + path("app.bin") +
            " -s 11000 -b 2000000 --write-efuse 0x1-0x7 --write-otp 2fc08775aabbccdd@0x4b100460-8",
        {.kind = "QX5630"});

    EXPECT_EQ(run.exit_code, 1);
    // The read-back comes from the simulator: its preset bits and the new one.
    EXPECT_TRUE(contains(run.console, "written eFuse, addr = 0x01,write = 0x85,read = 0x85"))
        << run.console;
    EXPECT_TRUE(contains(run.console, "raw data : 0x00001234 , reg_v : 0xaabbccdd"));
}

}  // namespace

// The real program through a pseudo-terminal: qx_loader downloads an image into
// build/qx_chip_sim and runs the --safe-json description after writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/loader_e2e_fixture.h"

namespace {

using qx::test::Bytes;
using qx::test::contains;

// Matches the "-s 11000" start given on the command line; the image bytes are compared at this
// offset of the flash dump.
constexpr std::size_t kImageStart = 0x11000;
// Equals the flash_serial entry's start_addr "0x100000", where the four data bytes are expected
// after the run.
constexpr std::size_t kSerialAddress = 0x100000;

class SafeJsonPtyEndToEnd : public qx::test::LoaderE2e {};

// The text opens with a "#" line before the JSON, and the test expects the run to go on with it in
// place. The third entry has status "false", so no console line may carry its name.
constexpr const char* kDescription = R"(# board serial and a scratch register
{
  "user_operate_enable": "true",
  "user_operate": [
    {"name": "flash_serial", "mode": "write", "start_addr": "0x100000",
     "last_valid_addr": "0x100FFF", "byte_len": "4", "data": "C0FFEE42",
     "data_type": "hex", "status": "true"},
    {"name": "scratch", "mode": "write", "start_addr": "0x00A00010",
     "last_valid_addr": "0x00A00013", "byte_len": "4", "data": "0x600DF00D",
     "data_type": "hex", "status": "true"},
    {"name": "skipped", "mode": "write", "start_addr": "0x00A00020",
     "last_valid_addr": "0x00A00023", "byte_len": "4", "data": "0x12345678",
     "data_type": "hex", "status": "false"}
  ]
}
)";

TEST_F(SafeJsonPtyEndToEnd, DescriptionRunsAfterTheImageIsWritten) {
    Bytes image(0x1800);
    // Each byte is i * 13 + 1 cut to eight bits, so the bytes vary along the image. For example, i
    // = 20 gives 261, stored as 0x05. This makes the position comparison against the flash dump
    // meaningful.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
    write_file("app.bin", image);
    const std::string description = kDescription;
    write_file("provision.json", Bytes(description.begin(), description.end()));

    // The tail passes the image with -i, its start in hexadecimal with -s, a rate with -b and the
    // description file with --safe-json.
    const qx::test::Outcome run = run_on_sim(
        {}, {}, "download",
        "-i " + path("app.bin") + " -s 11000 -b 2000000 --safe-json " + path("provision.json"));

    // The test takes exit code 1 as the outcome of this run, in which both the image and the
    // description are written.
    EXPECT_EQ(run.exit_code, 1);
    // Flash entries are logged as spaced lower-case bytes, once for the write and once for the
    // read-back. Register entries, as the scratch line shows, are logged on one line with both
    // words.
    EXPECT_TRUE(contains(run.console, "name = flash_serial,Addr = 0x100000,Write = c0 ff ee 42 "))
        << run.console;
    EXPECT_TRUE(contains(run.console, "name = flash_serial,Addr = 0x100000,Read = c0 ff ee 42 "));
    EXPECT_TRUE(contains(run.console,
                         "name = scratch,Addr = 0xa00010,Write = 0x600df00d , Read = 0x600df00d"));
    EXPECT_FALSE(contains(run.console, "name = skipped"));
    // The dump must reach past the serial bytes before the iterator arithmetic below is valid.
    ASSERT_GE(run.flash.size(), kSerialAddress + 4);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), run.flash.begin() + kImageStart));
    EXPECT_EQ(Bytes(run.flash.begin() + kSerialAddress, run.flash.begin() + kSerialAddress + 4),
              (Bytes{0xC0, 0xFF, 0xEE, 0x42}));
}

}  // namespace

// End to end: the built qx_loader reads a range of the simulated chip (build/qx_chip_sim on
// a pseudo-terminal, system clock) into a file.
#include <gtest/gtest.h>

#include <string>

#include "readerase_fixture.h"
#include "support/loader_e2e_fixture.h"

namespace {

using readerase_test::Bytes;

class ReadPtyEndToEnd : public qx::test::LoaderE2e {};

TEST_F(ReadPtyEndToEnd, LoaderDumpsTheFirstSectorsIntoTheNamedFile) {
    const Bytes image = readerase_test::pattern(0x4000, 11);

    const qx::test::Outcome run =
        run_on_sim(image, {}, "read", "-i '" + path("dump.bin") + "' -s 0-2000 -c 1");

    EXPECT_EQ(run.exit_code, 1) << run.console;
    EXPECT_EQ(read_file("dump.bin"), Bytes(image.begin(), image.begin() + 0x2000));
}

}  // namespace

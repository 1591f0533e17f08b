// End to end: the built qx_loader reads a range of the simulated chip (build/qx_chip_sim on
// a pseudo-terminal, system clock) into a file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/chip_sim_process.h"
#include "readerase_fixture.h"

namespace {

using readerase_test::Bytes;

TEST(ReadPtyEndToEnd, LoaderDumpsTheFirstSectorsIntoTheNamedFile) {
    const std::string dir = readerase_test::scratch_dir("e2e");
    const std::string image_path = dir + "/flash_in.bin";
    const Bytes image = readerase_test::pattern(0x4000, 11);
    {
        std::ofstream out(image_path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
    }
    qx::test::ChipSimProcess sim(
        {"--chip", "QX5410N", "--mid", "0x1540C8", "--flash-in", image_path});
    ASSERT_TRUE(sim.ok()) << "cannot run " << qx::test::ChipSimProcess::program();

    const std::string out_path = dir + "/dump.bin";
    const std::string command = "QX_LOADER_COM11='" + sim.slave_path() + "' '" + QX_LOADER_PATH +
                                "' read -p 11 -i '" + out_path + "' -s 0-2000 -c 1 > '" + dir +
                                "/console.txt' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(readerase_test::file_bytes(out_path), Bytes(image.begin(), image.begin() + 0x2000));
    std::filesystem::remove_all(dir);
}

}  // namespace

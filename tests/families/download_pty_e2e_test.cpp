// The real program through a pseudo-terminal: qx_loader downloads an image into
// build/qx_chip_sim on the system clock and exits with 1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/chip_sim_process.h"

namespace {

constexpr int kPort = 11;
constexpr std::size_t kImageStart = 0x11000;

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DownloadPtyEndToEnd, LoaderWritesTheImageAndExitsWithOne) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("families_e2e_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string image_path = (dir / "app.bin").string();
    const std::string flash_path = (dir / "flash.bin").string();
    std::vector<uint8_t> image(0x5100);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::ofstream(image_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));

    int status = -1;
    {
        qx::test::ChipSimProcess sim(
            {"--chip", "QX5410N", "--mid", "0x1540C8", "--flash-out", flash_path});
        ASSERT_TRUE(sim.ok()) << "cannot run " << qx::test::ChipSimProcess::program();
        setenv(("QX_LOADER_COM" + std::to_string(kPort)).c_str(), sim.slave_path().c_str(), 1);
        const std::string command = std::string(QX_LOADER_PATH) + " download -p " +
                                    std::to_string(kPort) + " -i " + image_path +
                                    " -s 11000 -b 2000000 > " + (dir / "console.txt").string();
        status = std::system(command.c_str());
    }  // stopping the simulator writes its flash out

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::vector<uint8_t> flash = read_file(flash_path);
    ASSERT_GE(flash.size(), kImageStart + image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + kImageStart));
    std::filesystem::remove_all(dir);
}

}  // namespace

/*
 * Runs the simulator executable end to end. It is started as a child process and prints its
 * pseudo-terminal path as its first stdout line. The test opens that terminal three times at
 * 115200 for link checks and once at 230400 to confirm silence, then stops the child with SIGTERM
 * and checks the flash image it writes to --flash-out.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "pty_posix_support.h"
#include "sim_fixture.h"

namespace {

using namespace sim_test;

std::string simulator_path() {
    // The simulator is looked for in the directory of QX_LOADER_PATH.
    return (std::filesystem::path(QX_LOADER_PATH).parent_path() / "qx_chip_sim").string();
}

class ChipSimCommand : public testing::Test {
  protected:
    void TearDown() override {
        // stop_process clears the pid after a stop, so this kill only happens when a test ended
        // before stopping the child.
        if (child_.pid > 0) stop_process(child_, SIGKILL, 2000);
    }
    ChildProcess child_;
};

TEST_F(ChipSimCommand, ServesALinkCheckOnItsTerminalAndWritesTheFlashWhenStopped) {
    // The test's pid is part of the name, and the file is removed first, so exists() below proves
    // the simulator wrote it.
    const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                      ("qx_chip_sim_flash_" + std::to_string(::getpid()) + ".bin");
    std::filesystem::remove(out);
    ASSERT_TRUE(start_process(
        simulator_path(), {"--chip", "QX5410N", "--mid", "0x1540C8", "--flash-out", out.string()},
        child_));
    std::string slave;
    ASSERT_TRUE(read_first_line(child_, 10000, slave)) << "no terminal path printed";
    ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;

    // The host may open and close the terminal many times.
    for (int round = 0; round < 3; ++round) {
        const int fd = open_terminal(slave, 115200);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(write_all(fd, short_frame(0x00)));
        EXPECT_EQ(read_up_to(fd, 8, 5000), short_reply({0x01, 0x00})) << "round " << round;
        close_terminal(fd);
    }
    // At another rate the chip stays silent.
    const int fd = open_terminal(slave, 230400);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write_all(fd, short_frame(0x00)));
    EXPECT_TRUE(read_up_to(fd, 8, 300).empty());
    close_terminal(fd);

    EXPECT_EQ(stop_process(child_, SIGTERM, 10000), 0);
    ASSERT_TRUE(std::filesystem::exists(out));
    // 2 * 1024 * 1024 = 2097152 bytes, whose first byte must still be erased (0xFF).
    EXPECT_EQ(std::filesystem::file_size(out), 2u * 1024u * 1024u);
    std::ifstream image(out, std::ios::binary);
    EXPECT_EQ(image.get(), 0xFF);
    std::filesystem::remove(out);
}

}  // namespace

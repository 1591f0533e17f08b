// The real POSIX port against a pseudo-terminal: the test holds the master
// side, the port opens the slave through QX_LOADER_COM<N>.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller/download.h"
#include "serial/comm_port.h"
#include "serial/serial_termios2.h"

namespace {

using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

// OpenPort with this number reaches the pty slave, because SetUp sets QX_LOADER_COM7 to the
// slave's path.
constexpr int kPortNumber = 7;
// The tests point QX_LOADER_COM8 at a path that does not exist, so opening this number fails.
constexpr int kMissingPortNumber = 8;
// Only a bound against a hanging test; no assertion depends on it.
constexpr auto kPatience = std::chrono::seconds(5);

// Each test gets a fresh pty pair. The test keeps the slave descriptor open as well, so it can
// inspect line settings, rate and input queue on the very device the port opens by name.
class PseudoTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[256] = {};
        // openpty writes the slave path into name without being told its size.
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        termios raw{};
        ASSERT_EQ(tcgetattr(slave_, &raw), 0);
        cfmakeraw(&raw);  // no echo before the port configures the line itself
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &raw), 0);
        // Overwrite is set, so each test's new slave path replaces the one left by the previous
        // test.
        setenv(("QX_LOADER_COM" + std::to_string(kPortNumber)).c_str(), name, 1);
    }

    void TearDown() override {
        // Called even if the test already closed the port; a second ClosePort only returns 0.
        port_.ClosePort();
        close_master();
        if (slave_ >= 0) close(slave_);
    }

    void close_master() {
        if (master_ >= 0) close(master_);
        // Set to -1 so that TearDown does not close the descriptor a second time after a test hung
        // up early.
        master_ = -1;
    }

    void master_write(const Bytes& bytes) {
        // A short write fails the assertion. ASSERT in a void helper returns only from the helper,
        // not from the test.
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What reached the master, waiting until `n` bytes came (or patience ran out).
    Bytes master_read(std::size_t n) {
        Bytes got;
        const auto give_up = SteadyClock::now() + kPatience;
        // Each poll waits at most 10 ms, so the deadline is rechecked often. Each read takes up to
        // 256 bytes, so the result can be longer than n as well as shorter.
        while (got.size() < n && SteadyClock::now() < give_up) {
            pollfd entry{master_, POLLIN, 0};
            if (poll(&entry, 1, 10) <= 0) continue;
            uint8_t chunk[256];
            const ssize_t r = read(master_, chunk, sizeof(chunk));
            if (r > 0) got.insert(got.end(), chunk, chunk + r);
        }
        return got;
    }

    // Polls ReadAvailable until `n` bytes came (or patience ran out).
    Bytes port_read(std::size_t n) {
        Bytes got;
        const auto give_up = SteadyClock::now() + kPatience;
        while (got.size() < n && SteadyClock::now() < give_up) {
            uint8_t chunk[64];
            // Asks only for the bytes still missing, capped at 64, so the result never exceeds n.
            // The loop has no sleep of its own.
            const int want = static_cast<int>(std::min(n - got.size(), sizeof(chunk)));
            const int r = port_.ReadAvailable(chunk, want);
            got.insert(got.end(), chunk, chunk + r);
        }
        return got;
    }

    // Waits until the slave's input queue holds bytes (the port has not read them).
    bool slave_has_input() {
        pollfd entry{slave_, POLLIN, 0};
        // The port and this descriptor share the slave's single input queue, so readiness here
        // means bytes are waiting that the port has not read. Waits up to 1 s.
        return poll(&entry, 1, 1000) == 1;
    }

    int master_ = -1;
    int slave_ = -1;
    // The port under test, built once per test; its descriptor is separate from slave_.
    qx::CTovarUartPort port_;
};

// For each value of the third argument, closing a closed port returns 0, opening returns 1 and
// closing an open port returns 1.
TEST_F(PseudoTerminal, OpensAndClosesOnceEachWay) {
    for (int fast_link : {0, 1}) {
        SCOPED_TRACE(fast_link);
        EXPECT_EQ(port_.ClosePort(), 0);
        ASSERT_EQ(port_.OpenPort(kPortNumber, 115200, fast_link), 1);
        EXPECT_TRUE(port_.IsOpen());
        EXPECT_EQ(port_.CurrentBaud(), 115200);
        EXPECT_EQ(port_.ClosePort(), 1);
        EXPECT_FALSE(port_.IsOpen());
        EXPECT_EQ(port_.ClosePort(), 0);
    }
}

TEST_F(PseudoTerminal, CarriesBytesBothWaysInEitherReadMode) {
    // Holds 0x00, 0xFF, LF (0x0A), CR (0x0D), XON (0x11) and XOFF (0x13), so any translation or
    // flow control on the line would alter it.
    const Bytes frame = {0x01, 0xE0, 0xFC, 0x01, 0x00, 0x0A, 0x0D, 0x11, 0x13, 0xFF};
    for (int read_mode : {0, 1}) {
        SCOPED_TRACE(read_mode);
        ASSERT_EQ(port_.OpenPort(kPortNumber, 115200, read_mode), 1);
        EXPECT_TRUE(port_.WriteBytes(frame.data(), frame.size()));
        EXPECT_EQ(master_read(frame.size()), frame);

        // Raw line: CR, LF, XON and XOFF arrive as they were sent.
        master_write(frame);
        EXPECT_EQ(port_read(frame.size()), frame);
        // Closed in every round so the next OpenPort starts from a closed port.
        port_.ClosePort();
    }
}

TEST_F(PseudoTerminal, ReadWithNothingQueuedReturnsNothing) {
    for (int read_mode : {1, 0}) {
        SCOPED_TRACE(read_mode);
        ASSERT_EQ(port_.OpenPort(kPortNumber, 115200, read_mode), 1);
        uint8_t buffer[16];
        EXPECT_EQ(port_.ReadAvailable(buffer, sizeof(buffer)), 0);
        port_.ClosePort();
    }
}

TEST_F(PseudoTerminal, ConfigurePortDropsBytesReceivedBeforeIt) {
    ASSERT_EQ(port_.OpenPort(kPortNumber, 115200, 1), 1);
    master_write({'s', 't', 'a', 'l', 'e'});
    // Confirms the stale bytes already sit in the queue, so the 0 read below shows ConfigurePort
    // dropped them rather than that they had not arrived yet.
    ASSERT_TRUE(slave_has_input());
    ASSERT_EQ(port_.ConfigurePort(2000000, 1), 1);
    uint8_t buffer[16];
    EXPECT_EQ(port_.ReadAvailable(buffer, sizeof(buffer)), 0);

    master_write({'n', 'e', 'w'});
    EXPECT_EQ(port_read(3), (Bytes{'n', 'e', 'w'}));
}

TEST_F(PseudoTerminal, SetsAnyRateOnTheDevice) {
    ASSERT_EQ(port_.OpenPort(kPortNumber, 115200, 1), 1);
    // read_any_baud queries the device through the test's own descriptor, separately from the
    // port's CurrentBaud. The list includes rates with no standard termios speed constant, such as
    // 433333.
    EXPECT_EQ(qx::platform::read_any_baud(slave_), 115200);
    for (int rate : {433333, 921600, 1500000, 2000000, 2600000, 3000000, 3250000}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(port_.ConfigurePort(rate, 1), 1);
        EXPECT_EQ(port_.CurrentBaud(), rate);
        EXPECT_EQ(qx::platform::read_any_baud(slave_), rate);
    }
}

TEST_F(PseudoTerminal, LineIsRaw8N1WithoutFlowControl) {
    ASSERT_EQ(port_.OpenPort(kPortNumber, 115200, 0), 1);
    termios line{};
    ASSERT_EQ(tcgetattr(slave_, &line), 0);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // No parity, one stop bit and no hardware flow control; CLOCAL set makes the line ignore modem
    // control lines.
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(line.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
}

TEST_F(PseudoTerminal, VanishedDeviceReadsNothingAndDropsWrites) {
    ASSERT_EQ(port_.OpenPort(kPortNumber, 115200, 1), 1);
    // Hanging up the master leaves the port holding a slave whose other end is gone.
    close_master();
    const uint8_t frame[] = {0x01, 0xE0, 0xFC, 0x01, 0x00};
    for (int read_mode : {1, 0}) {
        SCOPED_TRACE(read_mode);
        port_.ConfigurePort(115200, read_mode);  // may be refused by the dead line
        for (int attempt = 0; attempt < 3; ++attempt) {
            uint8_t buffer[16];
            EXPECT_EQ(port_.ReadAvailable(buffer, sizeof(buffer)), 0);
            EXPECT_FALSE(port_.WriteBytes(frame, sizeof(frame)));
        }
    }
    // Only required to return; after them ClosePort must still report that it closed an open port.
    port_.PurgePort();
    port_.PulseResetLines();
    EXPECT_EQ(port_.ClosePort(), 1);
}

TEST_F(PseudoTerminal, MissingDeviceDoesNotOpen) {
    setenv(("QX_LOADER_COM" + std::to_string(kMissingPortNumber)).c_str(), "/nonexistent/ttyQX", 1);
    for (int fast_link : {0, 1}) {
        EXPECT_EQ(port_.OpenPort(kMissingPortNumber, 115200, fast_link), 0);
        EXPECT_FALSE(port_.IsOpen());
    }
}

TEST_F(PseudoTerminal, ConnectLogsFailureEveryTimeAndSuccessOnlyOnce) {
    setenv(("QX_LOADER_COM" + std::to_string(kMissingPortNumber)).c_str(), "/nonexistent/ttyQX", 1);
    // The counter is static and outlives each Download, so it is reset before counting.
    qx::Download::s_connect_successes = 0;
    auto download = std::make_unique<qx::Download>();

    testing::internal::CaptureStdout();
    EXPECT_EQ(download->connect(kMissingPortNumber, 115200), 0);
    EXPECT_EQ(download->connect(kPortNumber, 115200), 1);
    download->m_uart.ClosePort();
    // This is the second success, so the counter reaches 2, yet its message must not be printed,
    // as the search after the first success line checks.
    EXPECT_EQ(download->connect(kPortNumber, 921600), 1);
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_EQ(download->m_uart.CurrentBaud(), 921600);
    EXPECT_EQ(qx::Download::s_connect_successes, 2);
    EXPECT_NE(console.find("    Current port : COM8 + BaudRate : 115200 connect failed\n"),
              std::string::npos);
    const std::string success = "Current port : COM7 + BaudRate : 115200 connect success\n";
    const auto first = console.find(success);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(console.find("connect success", first + success.size()), std::string::npos);
}

}  // namespace

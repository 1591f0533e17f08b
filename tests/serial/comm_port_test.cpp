// Port logic on a recording backend and a virtual clock: the order of the
// device calls, the reset pulse, the timer and the frame trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/log.h"
#include "platform/clock.h"
#include "serial/com_port_name.h"
#include "serial/comm_port.h"

namespace {

using Calls = std::vector<std::string>;

// Records every device call (and every sleep of the clock) in one list.
struct Recorder {
    Calls calls;
};

// Time moves only through sleep_ms or advance_us. Each sleep goes into the same list as the device
// calls, so the order of sleeps and calls can be checked.
class VirtualClock : public qx::platform::Clock {
  public:
    explicit VirtualClock(Recorder& recorder) : recorder_(recorder) {}
    uint64_t now_us() override { return now_us_; }
    void sleep_ms(uint32_t ms) override {
        recorder_.calls.push_back("sleep " + std::to_string(ms));
        now_us_ += uint64_t{ms} * 1000;
    }
    // A fixed local time, which the frame trace test expects in the stamp of every line.
    qx::platform::LocalTime local_time() override { return {2024, 5, 6, 7, 8, 9, 10}; }
    void advance_us(uint64_t us) { now_us_ += us; }

  private:
    Recorder& recorder_;
    // Starts at five seconds rather than zero.
    uint64_t now_us_ = 5000000;
};

class RecordingBackend : public qx::SerialBackend {
  public:
    explicit RecordingBackend(Recorder& recorder) : recorder_(recorder) {}

    bool open(int port_number) override {
        note("open " + std::to_string(port_number));
        // Each open takes the next scripted result, and an empty queue means success. A failed
        // open leaves the backend closed.
        const bool ok = open_results.empty() ? true : pop(open_results);
        open_ = ok;
        return ok;
    }
    void close() override {
        note("close");
        open_ = false;
    }
    bool is_open() const override { return open_; }
    bool configure(int baud, int read_mode) override {
        note("configure " + std::to_string(baud) + " " + std::to_string(read_mode));
        return configure_results.empty() ? true : pop(configure_results);
    }
    // Reads are not recorded. They drain the queued bytes up to n and return how many were taken.
    std::size_t read(uint8_t* buffer, std::size_t n) override {
        std::size_t got = 0;
        while (got < n && !incoming.empty()) {
            buffer[got++] = incoming.front();
            incoming.pop_front();
        }
        return got;
    }
    // Only the length of a write is recorded, never its bytes.
    bool write(const uint8_t*, std::size_t n) override {
        note("write " + std::to_string(n));
        return true;
    }
    void purge() override { note("purge"); }
    void set_dtr(bool active) override { note(std::string("dtr ") + (active ? "1" : "0")); }
    void set_rts(bool active) override { note(std::string("rts ") + (active ? "1" : "0")); }

    std::deque<bool> open_results;
    std::deque<bool> configure_results;
    std::deque<uint8_t> incoming;

  private:
    static bool pop(std::deque<bool>& results) {
        const bool r = results.front();
        results.pop_front();
        return r;
    }
    void note(std::string call) { recorder_.calls.push_back(std::move(call)); }

    Recorder& recorder_;
    bool open_ = false;
};

class CommPortLogic : public ::testing::Test {
  protected:
    // recorder_ is declared first, so the clock and backend get a live reference. The guard
    // installs the virtual clock for the port's use. backend_ keeps a raw pointer to the backend
    // the port now owns.
    CommPortLogic() : clock_(recorder_), guard_(clock_) {
        auto backend = std::make_unique<RecordingBackend>(recorder_);
        backend_ = backend.get();
        port_.SetBackend(std::move(backend));
    }

    Recorder recorder_;
    VirtualClock clock_;
    qx::platform::ScopedClock guard_;
    qx::CTovarUartPort port_;
    RecordingBackend* backend_ = nullptr;
};

// A close lowers DTR, purges twice and then closes the device.
const Calls kCloseCalls = {"dtr 0", "purge", "purge", "close"};

Calls concat(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct OpenCase {
    const char* name;
    int fast_link;
    std::deque<bool> open_results;
    std::deque<bool> configure_results;
    int expected_result;
    Calls expected_calls;
};

TEST_F(CommPortLogic, OpenPortFollowsTheLineSettingPassAndConfigures) {
    // With fast_link 1, a pass at 115200 is opened, closed again and followed by a second open at
    // the requested rate. The read mode passed to configure is 1 with fast_link 1 and 0 with
    // fast_link 0. Any failed open or pass configure returns 0.
    const std::vector<OpenCase> cases = {
        {"plain open", 0, {}, {}, 1, {"open 5", "purge", "configure 2000000 0", "purge"}},
        {"fast link runs the pass at 115200 first",
         1,
         {},
         {},
         1,
         concat({{"open 5", "configure 115200 1", "purge"},
                 kCloseCalls,
                 {"open 5", "purge", "configure 2000000 1", "purge"}})},
        {"missing device", 0, {false}, {}, 0, {"open 5"}},
        {"missing device in the pass", 2, {false}, {}, 0, {"open 5"}},
        {"pass refused: closed again",
         1,
         {},
         {false},
         0,
         concat({{"open 5", "configure 115200 1"}, kCloseCalls})},
        {"second open fails",
         1,
         {true, false},
         {},
         0,
         concat({{"open 5", "configure 115200 1", "purge"}, kCloseCalls, {"open 5"}})},
        // The final configuration's result is not examined by OpenPort.
        {"final configure refused", 0, {}, {false}, 1, {"open 5", "purge", "configure 2000000 0"}},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Closing first keeps the previous case's open port from adding close calls to this case's
        // list.
        port_.ClosePort();
        recorder_.calls.clear();
        backend_->open_results = c.open_results;
        backend_->configure_results = c.configure_results;
        EXPECT_EQ(port_.OpenPort(5, 2000000, c.fast_link), c.expected_result);
        EXPECT_EQ(recorder_.calls, c.expected_calls);
        // The port reports itself open exactly when OpenPort returned 1.
        EXPECT_EQ(port_.IsOpen(), c.expected_result == 1);
    }
}

TEST_F(CommPortLogic, OpeningAnOpenPortClosesItFirst) {
    ASSERT_EQ(port_.OpenPort(3, 115200, 0), 1);
    recorder_.calls.clear();
    // Reopening an open port runs the full close sequence before the new open.
    ASSERT_EQ(port_.OpenPort(3, 115200, 0), 1);
    EXPECT_EQ(recorder_.calls,
              concat({kCloseCalls, {"open 3", "purge", "configure 115200 0", "purge"}}));
}

TEST_F(CommPortLogic, ClosePortOnlyClosesAnOpenPort) {
    // Closing a port that is not open returns 0 and touches no device.
    EXPECT_EQ(port_.ClosePort(), 0);
    EXPECT_TRUE(recorder_.calls.empty());
    ASSERT_EQ(port_.OpenPort(1, 115200, 0), 1);
    recorder_.calls.clear();
    EXPECT_EQ(port_.ClosePort(), 1);
    EXPECT_EQ(recorder_.calls, kCloseCalls);
    EXPECT_EQ(port_.ClosePort(), 0);
}

TEST_F(CommPortLogic, ConfigurePortKeepsTheRateOfTheLastSuccess) {
    ASSERT_EQ(port_.OpenPort(1, 115200, 0), 1);
    EXPECT_EQ(port_.CurrentBaud(), 115200);
    recorder_.calls.clear();
    EXPECT_EQ(port_.ConfigurePort(3000000, 1), 1);
    EXPECT_EQ(recorder_.calls, (Calls{"configure 3000000 1", "purge"}));
    EXPECT_EQ(port_.CurrentBaud(), 3000000);

    backend_->configure_results = {false};
    // A refused configure returns 0 and leaves the rate of the last success in place.
    EXPECT_EQ(port_.ConfigurePort(921600, 1), 0);
    EXPECT_EQ(port_.CurrentBaud(), 3000000);
}

TEST_F(CommPortLogic, PulseResetLinesHoldsRtsFor200Milliseconds) {
    ASSERT_EQ(port_.OpenPort(1, 115200, 0), 1);
    recorder_.calls.clear();
    const uint64_t before = clock_.now_us();
    port_.PulseResetLines();
    // DTR goes low, then RTS is held high through one 200 ms sleep, so exactly 200000 µs pass on
    // the virtual clock.
    EXPECT_EQ(recorder_.calls, (Calls{"dtr 0", "rts 1", "sleep 200", "rts 0"}));
    EXPECT_EQ(clock_.now_us() - before, 200000u);
}

TEST_F(CommPortLogic, ReadAvailableClearsTheWholeBufferAndReturnsTheCount) {
    ASSERT_EQ(port_.OpenPort(1, 115200, 1), 1);
    backend_->incoming = {0x04, 0x0E};
    uint8_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 0xAA);
    // Two bytes arrive. The rest of the eight-byte buffer is zeroed rather than left at 0xAA.
    EXPECT_EQ(port_.ReadAvailable(buffer, 8), 2);
    const uint8_t expected[8] = {0x04, 0x0E, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(buffer), std::end(buffer), expected));
    // Once the queue is drained, a read returns 0.
    EXPECT_EQ(port_.ReadAvailable(buffer, 8), 0);
}

TEST_F(CommPortLogic, ClosedPortReadsNothingAndDropsWrites) {
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(port_.ReadAvailable(buffer, 4), 0);
    // On a closed port the buffer is still cleared, and no purge, reset or write reaches the
    // device.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_FALSE(port_.WriteBytes(buffer, 4));
    port_.PurgePort();
    port_.PulseResetLines();
    EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(CommPortLogic, TimerCountsSecondsOfTheInstalledClock) {
    port_.m_timer.Start();
    EXPECT_EQ(port_.m_timer.Seconds(), 0.0);
    clock_.advance_us(1500000);
    // 1500000 µs on the installed clock is 1.5 s. Start resets the count, so the next reading is
    // only the 250 µs after it.
    EXPECT_DOUBLE_EQ(port_.m_timer.Seconds(), 1.5);
    port_.m_timer.Start();
    clock_.advance_us(250);
    EXPECT_DOUBLE_EQ(port_.m_timer.Seconds(), 0.00025);
}

// Text mode, as the trace is written: Windows line ends read as "\n".
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(CommPortLogic, FrameTraceRecordsOutAndInOnlyWhileOn) {
    const auto path = std::filesystem::temp_directory_path() / "qx_serial_trace_test.log";
    // A missing file and closed log files give the trace a fresh start, with the separator as its
    // first text.
    std::filesystem::remove(path);
    qx::close_log_files();
    ASSERT_EQ(port_.OpenPort(1, 115200, 0), 1);

    const uint8_t untraced[] = {0x55};
    port_.WriteBytes(untraced, sizeof(untraced));  // flag off, nothing is opened or written

    EXPECT_FALSE(port_.FrameTrace());
    EXPECT_EQ(port_.EnableFrameTrace(path.string()), 1);
    EXPECT_TRUE(port_.FrameTrace());
    const uint8_t request[] = {0x01, 0xE0, 0xFC, 0x01, 0x00};
    const uint8_t reply[] = {0x04, 0x0E, 0x05, 0x01, 0xE0, 0xFC, 0x01, 0x00};
    EXPECT_TRUE(port_.WriteBytes(request, sizeof(request)));
    port_.TraceIn(reply, sizeof(reply));

    // A second port with its flag off must add nothing to the shared trace file.
    qx::CTovarUartPort other;  // its own flag is off
    other.TraceIn(untraced, sizeof(untraced));
    // Closing the log files writes out the trace before it is read back.
    qx::close_log_files();

    // The separator, then one OUT line and one IN line. Each byte is written in lower-case hex
    // followed by a space.
    EXPECT_EQ(read_file(path), std::string(qx::kLogSeparator) +
                                   "2024-05-06 07:08:09.010 [OUT]    01 e0 fc 01 00 \n"
                                   "2024-05-06 07:08:09.010 [ IN]    04 0e 05 01 e0 fc 01 00 \n");
    std::filesystem::remove(path);
}

TEST(ComPortName, DeviceNamespaceFromComTen) {
    // Ports 1 to 9 keep the plain name. From 10 on, the name gets the "\\.\" device namespace
    // prefix.
    const std::pair<int, const char*> cases[] = {
        {1, "COM1"}, {9, "COM9"}, {10, "\\\\.\\COM10"}, {255, "\\\\.\\COM255"}};
    for (const auto& [port, name] : cases) EXPECT_EQ(qx::com_port_name(port), name) << port;
}

}  // namespace

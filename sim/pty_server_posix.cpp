/*
 * Serves a ChipModel on a POSIX pseudo-terminal in real time. The server opens a non-blocking
 * master, holds its own handle on the slave, and prints the slave path. It then loops until
 * stopped. It waits at most 1 ms, or until the chip's next output time, then feeds host bytes to
 * the chip at the slave's baud. Due output is queued and written as far as the master accepts it.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "pty_server.h"

namespace qx::sim {

namespace {

constexpr std::size_t kChunk = 4096;
// Output the host does not read is dropped past this.
constexpr std::size_t kMaxPendingOutput = 1 << 20;
constexpr long kMaxWaitNs = 1000000;  // never block longer than 1 ms

uint64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Example: 2 s and 500000 ns give 2000500 µs.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void sleep_1ms() {
    timespec ts{0, kMaxWaitNs};
    nanosleep(&ts, nullptr);
}

// Closes its descriptor when it leaves scope, and copying is deleted so that close happens once.
// Every early return therefore releases the master.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Raw 8N1 at 115200 until the host sets its own line.
void make_raw(int fd) {
    termios settings{};
    // If the attributes cannot be read, the line is left as it is.
    if (tcgetattr(fd, &settings) != 0) return;
    cfmakeraw(&settings);
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    tcsetattr(fd, TCSANOW, &settings);
}

}  // namespace

bool serve_chip_on_pty(ChipModel& chip, const std::atomic<bool>& stop, std::FILE* announce,
                       std::string& error) {
    // Non-blocking, so reads and writes return EAGAIN instead of stalling the loop.
    FileDescriptor master(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (master.get() < 0 || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) {
        error = "cannot create a pseudo-terminal";
        return false;
    }
    char name[256] = {};
    if (ptsname_r(master.get(), name, sizeof name) != 0) {
        error = "cannot name the pseudo-terminal";
        return false;
    }
    // Holding the slave open ourselves keeps the master usable (no hang-up) and the
    // line settings in place while the host closes and reopens it.
    FileDescriptor keeper(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK));
    // If the slave cannot be opened, serving continues without the keeper.
    if (keeper.get() >= 0) make_raw(keeper.get());

    // The path is printed after the line is made raw, so a host that opens it at once finds those
    // settings.
    std::fprintf(announce, "%s\n", name);
    std::fflush(announce);

    std::vector<uint8_t> input(kChunk);
    std::vector<uint8_t> pending;
    while (!stop.load()) {
        uint64_t now = monotonic_us();
        const uint64_t due = chip.next_output_time();
        long wait_ns = kMaxWaitNs;
        // Example: output due 300 µs ahead waits 300000 ns. Output due 1000 µs or more ahead waits
        // 1 ms. Output already due waits 0.
        if (due <= now) {
            wait_ns = 0;
        } else if (due - now < static_cast<uint64_t>(kMaxWaitNs / 1000)) {
            wait_ns = static_cast<long>((due - now) * 1000);
        }
        // With output waiting for room, wake as soon as the host has read some.
        pollfd watch{master.get(), static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
        const timespec timeout{0, wait_ns};
        const int ready = ppoll(&watch, 1, &timeout, nullptr);
        // Read again after the wait, so the chip sees when the bytes actually arrived.
        now = monotonic_us();
        if (ready > 0 && (watch.revents & POLLIN)) {
            const ssize_t got = ::read(master.get(), input.data(), input.size());
            if (got > 0) {
                chip.host_write(input.data(), static_cast<std::size_t>(got),
                                pty_slave_baud(master.get()), now);
            } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
                sleep_1ms();  // EIO: no slave open at the moment
            }
        } else if (ready > 0 && (watch.revents & (POLLHUP | POLLERR))) {
            // Sleeping keeps the loop from spinning while poll reports the hang-up at once.
            sleep_1ms();
        }

        // Output is pulled only when it is due and the queue is below its cap. Otherwise
        // advance(now) still moves the chip's time.
        if (pending.size() < kMaxPendingOutput && chip.next_output_time() <= now) {
            uint8_t out[kChunk];
            const std::size_t n =
                chip.host_read(out, sizeof out, pty_slave_baud(master.get()), now);
            pending.insert(pending.end(), out, out + n);
        } else {
            chip.advance(now);
        }
        if (!pending.empty()) {
            const ssize_t sent = ::write(master.get(), pending.data(), pending.size());
            // Only the bytes the master accepted are removed, so partial writes resume where they
            // stopped.
            if (sent > 0) pending.erase(pending.begin(), pending.begin() + sent);
            // A queue still at the cap after writing is discarded whole.
            if (pending.size() >= kMaxPendingOutput) pending.clear();
        }
    }
    return true;
}

}  // namespace qx::sim

// POSIX terminal behind the serial port: raw 8N1 without flow control, any rate
// through termios2, reads bounded to 1 ms in poll().
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "serial/serial_backend.h"
#include "serial/serial_termios2.h"

namespace qx {

namespace {

constexpr int64_t kReadBoundNs = 1000000;  // 1 ms
// Same budget as the Windows write time-outs: 10 ms per byte plus 10 ms.
constexpr int64_t kWriteNsPerByte = 10000000;
constexpr int64_t kWriteBaseNs = 10000000;

int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

timespec to_timespec(int64_t ns) {
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

void sleep_ns(int64_t ns) {
    timespec left = to_timespec(ns);
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Port N is the path in QX_LOADER_COM<N>, else /dev/ttyUSB<N>.
std::string device_path(int port_number) {
    const std::string variable = "QX_LOADER_COM" + std::to_string(port_number);
    if (const char* path = std::getenv(variable.c_str()); path && *path) return path;
    return "/dev/ttyUSB" + std::to_string(port_number);
}

class PosixSerialBackend : public SerialBackend {
  public:
    ~PosixSerialBackend() override { close(); }

    bool open(int port_number) override {
        close();
        const std::string path = device_path(port_number);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        termios probe{};
        if (tcgetattr(fd, &probe) != 0 || ioctl(fd, TIOCEXCL) != 0) {
            ::close(fd);
            return false;
        }
        fd_ = fd;
        hung_up_ = false;
        read_mode_ = 0;
        return true;
    }

    void close() override {
        if (fd_ < 0) return;
        ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
        hung_up_ = false;
    }

    bool is_open() const override { return fd_ >= 0; }

    bool configure(int baud, int read_mode) override {
        if (fd_ < 0) return false;
        termios settings{};
        if (tcgetattr(fd_, &settings) != 0) return false;
        cfmakeraw(&settings);
        settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
        settings.c_cflag |= CS8 | CLOCAL | CREAD;
        settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        if (tcsetattr(fd_, TCSADRAIN, &settings) != 0) return false;
        if (!platform::set_any_baud(fd_, baud)) return false;
        set_line(TIOCM_RTS, false);
        read_mode_ = read_mode;
        baud_ = baud;
        return true;
    }

    std::size_t read(uint8_t* buffer, std::size_t n) override {
        if (fd_ < 0 || n == 0) return 0;
        const int64_t deadline = monotonic_ns() + kReadBoundNs;
        if (hung_up_) {
            sleep_ns(kReadBoundNs);
            return 0;
        }
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(fd_, buffer + got, n - got);
            if (r > 0) {
                got += static_cast<std::size_t>(r);
                // Read mode 1 returns with whatever has come.
                if (read_mode_ == 1) break;
                continue;
            }
            // A raw terminal with VMIN = 0 reports "nothing queued" as 0, sometimes as EAGAIN.
            if (r < 0 && errno != EAGAIN && errno != EINTR) {
                mark_hung_up(deadline);
                break;
            }
            const int64_t left = deadline - monotonic_ns();
            if (left <= 0) break;
            if (got > 0) {
                // Part of the request came: let the rest gather for its wire time (within the
                // bound) instead of waking for every few bytes the line delivers.
                sleep_ns(std::min(left, wire_time_ns(n - got)));
                continue;
            }
            if (!wait_for(POLLIN, left)) {
                if (hung_up_) sleep_ns(deadline - monotonic_ns());
                break;
            }
        }
        return got;
    }

    bool write(const uint8_t* data, std::size_t n) override {
        if (fd_ < 0 || hung_up_) return false;
        const int64_t deadline =
            monotonic_ns() + kWriteBaseNs + static_cast<int64_t>(n) * kWriteNsPerByte;
        std::size_t sent = 0;
        while (sent < n) {
            const ssize_t w = ::write(fd_, data + sent, n - sent);
            if (w > 0) {
                sent += static_cast<std::size_t>(w);
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EINTR) {
                hung_up_ = true;
                return false;
            }
            const int64_t left = deadline - monotonic_ns();
            if (left <= 0) return false;
            // At most 1 ms per wait; the loop checks the budget again.
            if (!wait_for(POLLOUT, left < kReadBoundNs ? left : kReadBoundNs) && hung_up_) {
                return false;
            }
        }
        return true;
    }

    void purge() override {
        if (fd_ >= 0) tcflush(fd_, TCIOFLUSH);
    }

    void set_dtr(bool active) override { set_line(TIOCM_DTR, active); }
    void set_rts(bool active) override { set_line(TIOCM_RTS, active); }

  private:
    // A pseudo-terminal has no modem lines (ENOTTY): nothing to do then.
    void set_line(int line, bool active) {
        if (fd_ < 0) return;
        ioctl(fd_, active ? TIOCMBIS : TIOCMBIC, &line);
    }

    // true when `events` is ready within `ns`; notes a hang-up.
    bool wait_for(short events, int64_t ns) {
        pollfd entry{fd_, events, 0};
        const timespec limit = to_timespec(ns);
        const int r = ppoll(&entry, 1, &limit, nullptr);
        if (r <= 0) return false;
        // A hung-up terminal also reports POLLIN, but reads give nothing from then on.
        if (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            hung_up_ = true;
            return false;
        }
        return (entry.revents & events) != 0;
    }

    // After a hang-up poll returns at once; the read still takes its 1 ms.
    void mark_hung_up(int64_t deadline) {
        hung_up_ = true;
        const int64_t left = deadline - monotonic_ns();
        if (left > 0) sleep_ns(left);
    }

    // Time the line needs for `bytes` at the configured rate (10 bits a byte).
    int64_t wire_time_ns(std::size_t bytes) const {
        if (baud_ <= 0) return kReadBoundNs;
        return static_cast<int64_t>(bytes) * 10 * 1000000000LL / baud_;
    }

    int fd_ = -1;
    int read_mode_ = 0;
    int baud_ = 0;
    bool hung_up_ = false;
};

}  // namespace

std::unique_ptr<SerialBackend> make_platform_serial_backend() {
    return std::make_unique<PosixSerialBackend>();
}

}  // namespace qx

/*
 * POSIX helpers for the simulator end-to-end tests. start_process forks and execs a program with
 * its stdout on a pipe; read_first_line reads that pipe and stop_process uses the pid; the
 * terminal helpers open, write and read a raw terminal. Every wait is a deadline loop on
 * CLOCK_MONOTONIC with 1 ms poll or sleep steps.
 */
#include "pty_posix_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace sim_test {

namespace {

// A monotonic clock, so changes to the wall clock do not stretch or cut the deadlines.
int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

speed_t speed_of(int baud) {
    // Only 9600, 230400 and 921600 are mapped; any other rate falls back to B115200.
    switch (baud) {
        case 9600:
            return B9600;
        case 230400:
            return B230400;
        case 921600:
            return B921600;
        default:
            return B115200;
    }
}

}  // namespace

bool start_process(const std::string& program, const std::vector<std::string>& args,
                   ChildProcess& out) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // In the child, the pipe's write end becomes stdout before both original ends are closed.
        // argv[0] is the program path.
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only if execv failed; _exit skips the exit handlers and stdio flushing that the
        // forked copy inherited.
        _exit(127);
    }
    // The parent closes its write end so that a read sees end-of-file once the child exits.
    close(pipe_fds[1]);
    out.pid = pid;
    out.stdout_fd = pipe_fds[0];
    return true;
}

bool read_first_line(const ChildProcess& child, int timeout_ms, std::string& line) {
    const int64_t end = now_ms() + timeout_ms;
    line.clear();
    while (now_ms() < end) {
        pollfd watch{child.stdout_fd, POLLIN, 0};
        if (poll(&watch, 1, 1) <= 0) continue;
        char c = 0;
        // Reads one byte at a time so nothing after the first newline is consumed. End-of-file or
        // an error returns false, leaving a partial line.
        if (read(child.stdout_fd, &c, 1) != 1) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
    return false;
}

int stop_process(ChildProcess& child, int signal, int timeout_ms) {
    if (child.pid <= 0) return -1;
    kill(child.pid, signal);
    const int64_t end = now_ms() + timeout_ms;
    int status = 0;
    // Polls for exit once per millisecond. On timeout the child is killed with SIGKILL, reaped,
    // and -1 is returned.
    while (waitpid(child.pid, &status, WNOHANG) == 0) {
        if (now_ms() >= end) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
            child.pid = -1;
            return -1;
        }
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    child.pid = -1;
    if (child.stdout_fd >= 0) close(child.stdout_fd);
    child.stdout_fd = -1;
    // The exit code on a normal exit, -1 when a signal ended the child; a child that exits 0 on
    // SIGTERM gives 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int open_terminal(const std::string& path, int baud) {
    // O_NONBLOCK keeps open from blocking and makes reads return at once. The flush below drops
    // anything queued before the caller starts.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    termios settings{};
    tcgetattr(fd, &settings);
    cfmakeraw(&settings);
    cfsetispeed(&settings, speed_of(baud));
    cfsetospeed(&settings, speed_of(baud));
    tcsetattr(fd, TCSANOW, &settings);
    tcflush(fd, TCIOFLUSH);
    return fd;
}

void close_terminal(int fd) {
    if (fd >= 0) close(fd);
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // Short writes are retried. Any error, including a full buffer on this non-blocking
        // descriptor, returns false.
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<uint8_t> read_up_to(int fd, std::size_t n, int timeout_ms) {
    std::vector<uint8_t> got;
    const int64_t end = now_ms() + timeout_ms;
    while (got.size() < n && now_ms() < end) {
        pollfd watch{fd, POLLIN, 0};
        if (poll(&watch, 1, 1) <= 0) continue;
        uint8_t buffer[256];
        // Never asks for more than the bytes still missing, so the result is at most n; on timeout
        // it holds whatever arrived.
        const ssize_t r = read(fd, buffer, std::min(sizeof buffer, n - got.size()));
        if (r > 0) got.insert(got.end(), buffer, buffer + r);
    }
    return got;
}

}  // namespace sim_test

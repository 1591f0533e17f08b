#pragma once
// Runs the command-line simulator and talks to it through its pseudo-terminal.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sim_test {

struct ChildProcess {
    pid_t pid = -1;
    int stdout_fd = -1;
};

// Starts `program` with `args`; false when it cannot be started.
bool start_process(const std::string& program, const std::vector<std::string>& args,
                   ChildProcess& out);
// The first line the child prints (without the newline), waiting at most timeout_ms.
bool read_first_line(const ChildProcess& child, int timeout_ms, std::string& line);
// Sends `signal` and waits at most timeout_ms for the exit; the exit code, or -1.
int stop_process(ChildProcess& child, int signal, int timeout_ms);

// A raw 8N1 terminal at `baud` (a standard rate), or -1.
int open_terminal(const std::string& path, int baud);
void close_terminal(int fd);
bool write_all(int fd, const std::vector<uint8_t>& bytes);
// Up to n bytes, waiting at most timeout_ms for all of them.
std::vector<uint8_t> read_up_to(int fd, std::size_t n, int timeout_ms);

}  // namespace sim_test

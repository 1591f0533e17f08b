/*
 * Forks the simulator with its stdout on a pipe and reads its first line, the terminal's slave
 * path; an empty path means the start failed. The destructor sends SIGTERM, polls for the exit,
 * and sends SIGKILL if the child lingers.
 */
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/chip_sim_process.h"

namespace qx::test {

std::string ChipSimProcess::program() {
    const std::string loader = QX_LOADER_PATH;
    // The simulator sits beside the loader; for a path without '/', find_last_of gives npos, npos
    // + 1 wraps to 0, and only "qx_chip_sim" is left.
    return loader.substr(0, loader.find_last_of('/') + 1) + "qx_chip_sim";
}

ChipSimProcess::ChipSimProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string path = program();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        // The simulator must not outlive a test that dies.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // If exec fails the child exits with 127; the parent then reads end-of-file and
        // slave_path_ stays empty.
        _exit(127);
    }
    // Closing the parent's write end lets a read see end-of-file once the child is gone.
    close(fds[1]);
    pid_ = pid;
    stdout_fd_ = fds[0];
    // The first line names the terminal's slave side.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd watch{stdout_fd_, POLLIN, 0};
        if (poll(&watch, 1, 100) <= 0) continue;
        char c = 0;
        if (read(stdout_fd_, &c, 1) != 1) break;
        if (c == '\n') {
            slave_path_ = line;
            break;
        }
        line.push_back(c);
    }
}

ChipSimProcess::~ChipSimProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Up to 500 checks 10 ms apart, about five seconds.
        for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (stdout_fd_ >= 0) close(stdout_fd_);
}

}  // namespace qx::test

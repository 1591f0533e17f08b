// CPU cost of a bus acquisition that nobody answers: a pseudo-terminal whose
// master side stays open but silent, polled with link checks for the whole
// budget. Prints "user+sys / wall" as a percentage of one core.
// With --drain a child process reads and discards what the port sends (a line
// that takes every byte but never answers), so every link check goes out at once;
// without it the terminal's queue fills and writes wait.
// Usage: bench_bus_idle_cpu [getbus-timeout-seconds (default 15)] [--drain]
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controller/download.h"

namespace {

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    const float budget = argc > 1 ? std::strtof(argv[1], nullptr) : 15.0f;
    const bool drain = argc > 2 && std::strcmp(argv[2], "--drain") == 0;
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 2;
    }
    close(slave);  // the port opens it by name; the master stays open and silent
    setenv("QX_LOADER_COM7", name, 1);
    pid_t drainer = -1;
    if (drain) {
        drainer = fork();
        if (drainer == 0) {
            char sink[4096];
            for (;;) {
                if (read(master, sink, sizeof(sink)) < 0) usleep(1000);
            }
        }
    }

    qx::Download download;
    download.m_port = 7;
    download.m_getbus_timeout = budget;
    if (download.connect(7, 115200) != 1) return 2;
    qx::DownloadSettings record;
    record.file_list.emplace_back();

    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    const bool got = download.AcquireBusForRun(record);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const double cpu = cpu_seconds() - cpu_before;

    std::printf("bus acquisition%s: %s after %.3f s wall, %.3f s user+sys: %.2f%% of one core\n",
                drain ? " (line drained)" : "", got ? "got the bus (unexpected)" : "timed out",
                wall, cpu, 100.0 * cpu / wall);
    if (drainer > 0) {
        kill(drainer, SIGKILL);
        waitpid(drainer, nullptr, 0);
    }
    close(master);
    return got ? 1 : 0;
}

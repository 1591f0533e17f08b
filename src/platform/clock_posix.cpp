/*
 * Supplies the POSIX system clock: monotonic time from CLOCK_MONOTONIC, sleeping through
 * nanosleep, and wall time through gettimeofday and localtime_r.
 */
#include <sys/time.h>
#include <time.h>

#include <cerrno>

#include "platform/clock.h"

namespace qx::platform {

namespace {

class PosixClock : public Clock {
public:
    uint64_t now_us() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000000u +
               static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    }

    void sleep_ms(uint32_t ms) override {
        // Splits the milliseconds into seconds and nanoseconds, e.g. 1500 becomes 1 s and
        // 500,000,000 ns.
        timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        // After an interrupting signal, nanosleep leaves the remaining time in req, so the loop
        // sleeps only what is left.
        while (nanosleep(&req, &req) != 0 && errno == EINTR) {
        }
    }

    LocalTime local_time() override {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        tm parts{};
        localtime_r(&tv.tv_sec, &parts);
        return LocalTime{parts.tm_year + 1900,
                         parts.tm_mon + 1,
                         parts.tm_mday,
                         parts.tm_hour,
                         parts.tm_min,
                         parts.tm_sec,
                         static_cast<int>(tv.tv_usec / 1000)};
    }
};

}  // namespace

Clock& system_clock() {
    static PosixClock instance;
    return instance;
}

}  // namespace qx::platform

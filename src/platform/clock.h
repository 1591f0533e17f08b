#pragma once
// Time for the whole program: a monotonic counter, sleeping and the local wall
// clock. Everything reads time through clock() so that tests can pin the wall
// clock or run the protocol on a virtual clock.
#include <cstdint>

namespace qx::platform {

struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic microseconds since an arbitrary origin.
    virtual uint64_t now_us() = 0;
    // Blocks in the OS (never spins).
    virtual void sleep_ms(uint32_t ms) = 0;
    virtual LocalTime local_time() = 0;
};

// The system's own clock.
Clock& system_clock();

// The clock in use: the system clock unless a test installed another one.
Clock& clock();
void set_clock(Clock* replacement);  // nullptr restores the system clock

// Installs a clock for the lifetime of the guard.
class ScopedClock {
public:
    explicit ScopedClock(Clock& replacement);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

inline uint64_t now_ms() { return clock().now_us() / 1000; }
inline void sleep_ms(uint32_t ms) { clock().sleep_ms(ms); }

// A system clock whose wall clock is pinned; monotonic time and sleeping stay real.
class PinnedWallClock : public Clock {
public:
    explicit PinnedWallClock(LocalTime pinned) : pinned_(pinned) {}
    uint64_t now_us() override { return system_clock().now_us(); }
    void sleep_ms(uint32_t ms) override { system_clock().sleep_ms(ms); }
    LocalTime local_time() override { return pinned_; }
    void set(LocalTime pinned) { pinned_ = pinned; }

private:
    LocalTime pinned_;
};

}  // namespace qx::platform

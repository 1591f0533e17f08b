/*
 * Keeps the installed test clock in an atomic pointer and falls back to the system clock when none
 * is set; ScopedClock puts back whatever was installed before it.
 */
#include "platform/clock.h"

#include <atomic>

namespace qx::platform {

namespace {
std::atomic<Clock*> installed_clock{nullptr};
}

Clock& clock() {
    Clock* c = installed_clock.load(std::memory_order_acquire);
    return c ? *c : system_clock();
}

void set_clock(Clock* replacement) {
    installed_clock.store(replacement, std::memory_order_release);
}

ScopedClock::ScopedClock(Clock& replacement) : previous_(installed_clock.load()) {
    set_clock(&replacement);
}

ScopedClock::~ScopedClock() { set_clock(previous_); }

}  // namespace qx::platform

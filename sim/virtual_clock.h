#pragma once
// A clock for exact, fast tests: time stands still until someone sleeps or a
// simulated serial read waits, and the wall clock is a fixed base plus that time.
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace qx::sim {

class VirtualClock : public platform::Clock {
  public:
    // The constructing thread is the one whose sleeps move time (see sleep_ms).
    explicit VirtualClock(platform::LocalTime base = {2024, 1, 1, 0, 0, 0, 0});

    uint64_t now_us() override { return now_us_.load(std::memory_order_acquire); }

    // Called by the thread that last used the device, time jumps ahead by ms. Any
    // other thread (a progress display beside the thread that waits for the chip)
    // only yields: it must not run the clock past the device thread's time-outs.
    void sleep_ms(uint32_t ms) override;

    // The base plus the time elapsed.
    platform::LocalTime local_time() override;

    // Moves time ahead from any thread.
    void advance_us(uint64_t us) { now_us_.fetch_add(us, std::memory_order_acq_rel); }

    // The calling thread's sleeps move time from now on (the simulated port calls
    // this for the thread that reads or writes it).
    void drive_from_this_thread() { driver_.store(std::this_thread::get_id()); }

  private:
    std::atomic<uint64_t> now_us_{0};
    std::atomic<std::thread::id> driver_;
    int64_t base_days_;  // days since 1970-01-01
    int64_t base_ms_of_day_;
};

}  // namespace qx::sim

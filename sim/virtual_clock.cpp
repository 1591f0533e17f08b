/*
 * Runs a test clock. Sleeps on the driving thread add to an atomic microsecond counter; sleeps on
 * any other thread only yield. local_time converts the base date plus elapsed time back to a
 * calendar date through day-count conversions.
 */
#include "virtual_clock.h"

namespace qx::sim {

namespace {

// Civil date <-> days since 1970-01-01 (proleptic Gregorian calendar).
int64_t days_from_civil(int64_t y, int m, int d) {
    // Counts years from March, so January and February belong to the year before and the leap day
    // ends the year. Eras span 400 years (146097 days), and 719468 moves day zero from 0000-03-01
    // to 1970-01-01, so 1970-01-01 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

constexpr int64_t kMsPerDay = 86400000;

}  // namespace

VirtualClock::VirtualClock(platform::LocalTime base)
    : driver_(std::this_thread::get_id()),
      base_days_(days_from_civil(base.year, base.month, base.day)),
      base_ms_of_day_(((base.hour * 60LL + base.minute) * 60LL + base.second) * 1000LL +
                      base.millisecond) {}

void VirtualClock::sleep_ms(uint32_t ms) {
    // Only the driver thread moves time, e.g. sleep_ms(15) adds 15000 µs. Other threads must not
    // push the clock past the device thread's time-outs.
    if (driver_.load() == std::this_thread::get_id()) {
        advance_us(uint64_t{ms} * 1000u);
    } else {
        std::this_thread::yield();
    }
}

platform::LocalTime VirtualClock::local_time() {
    // The milliseconds can exceed one day; whole days carry into the date, e.g. a base of
    // 23:59:59.500 plus 1000 ms gives 00:00:00.500 on the next day.
    const int64_t total_ms = base_ms_of_day_ + static_cast<int64_t>(now_us() / 1000u);
    const int64_t days = base_days_ + total_ms / kMsPerDay;
    int64_t ms = total_ms % kMsPerDay;
    platform::LocalTime t;
    civil_from_days(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(ms / 3600000);
    ms %= 3600000;
    t.minute = static_cast<int>(ms / 60000);
    ms %= 60000;
    t.second = static_cast<int>(ms / 1000);
    t.millisecond = static_cast<int>(ms % 1000);
    return t;
}

}  // namespace qx::sim

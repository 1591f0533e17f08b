/*
 * Supplies the Windows system clock from the performance counter, Sleep and GetLocalTime.
 */
#include <windows.h>

#include "platform/clock.h"

namespace qx::platform {

namespace {

class WindowsClock : public Clock {
public:
    WindowsClock() { QueryPerformanceFrequency(&frequency_); }

    uint64_t now_us() override {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        const uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
        const uint64_t freq = static_cast<uint64_t>(frequency_.QuadPart);
        // Whole seconds and the remainder are scaled apart so that ticks * 1,000,000 cannot
        // overflow; e.g. 25,000,000 ticks at 10 MHz give 2 s plus 500,000 µs.
        return ticks / freq * 1000000u + ticks % freq * 1000000u / freq;
    }

    void sleep_ms(uint32_t ms) override { Sleep(ms); }

    LocalTime local_time() override {
        SYSTEMTIME st;
        GetLocalTime(&st);
        return LocalTime{st.wYear,   st.wMonth,  st.wDay,         st.wHour,
                         st.wMinute, st.wSecond, st.wMilliseconds};
    }

private:
    LARGE_INTEGER frequency_{};
};

}  // namespace

Clock& system_clock() {
    static WindowsClock instance;
    return instance;
}

}  // namespace qx::platform

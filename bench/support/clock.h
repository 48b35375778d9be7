#pragma once

// The two clocks the whole-program benchmarks read: wall time and the
// process's CPU time, both in milliseconds.

#include <chrono>
#include <ctime>

namespace bench_support {

inline double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double cpu_now_ms()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

} // namespace bench_support

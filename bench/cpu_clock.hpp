// The CPU time this process has used, in milliseconds: the figure of the
// benchmarks that stays steady on a busy machine.
#pragma once

#include <ctime>

namespace koripan::bench {

inline double cpu_now_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace koripan::bench

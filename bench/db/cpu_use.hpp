// The CPU the write benchmarks report beside their times. The program's side is every thread of
// the process while that side ran (its page thread, the dispatch, the worker and whatever a write
// wakes); a bare side on one connection is the calling thread's alone; a bare side that hands its
// writes to a thread of its own (the grouping floor) is again every thread's. A bare side blocks in
// the kernel for each answer (libpq's poll); the program reads its socket awhile first only as far
// as its recent answers allow, so at a user's pace both sleep, and in a closed loop the program may
// spin where the floor sleeps.
#pragma once

#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace merivane::db::bench {

inline double clock_seconds(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The calling thread's CPU so far.
inline double thread_cpu_seconds() { return clock_seconds(CLOCK_THREAD_CPUTIME_ID); }

// The CPU of every thread of this process so far.
inline double process_cpu_seconds() { return clock_seconds(CLOCK_PROCESS_CPUTIME_ID); }

// A thread's time on a CPU so far, to the nanosecond: the first field of its schedstat.
inline double schedstat_cpu_seconds(const std::filesystem::path& schedstat_path) {
    std::ifstream stat(schedstat_path);
    double ns = 0;
    stat >> ns;
    return ns / 1e9;
}

// What another process has used so far: here the server process of a connection, one thread.
inline double pid_cpu_seconds(int pid) {
    return schedstat_cpu_seconds(std::filesystem::path("/proc") / std::to_string(pid) / "schedstat");
}

// The CPU of this process's thread `tid` so far (a database worker: its request answers gettid()).
inline double task_cpu_seconds(int tid) {
    return schedstat_cpu_seconds(std::filesystem::path("/proc/self/task") / std::to_string(tid) / "schedstat");
}

} // namespace merivane::db::bench

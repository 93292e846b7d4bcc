#pragma once

#include <map>
#include <string>

#include <sys/types.h>

namespace nbtest {

// CPU time (user + system) in seconds from a /proc stat file: a process's
// (every thread) or one thread's; -1 when it cannot be read.
double stat_cpu_seconds(const std::string &path);
// A process's CPU time, every thread; -1 when it is gone.
double cpu_seconds(pid_t pid);
// CPU seconds of each thread of a process, by the thread's name (threads of
// one name summed).
std::map<std::string, double> thread_cpu_seconds(pid_t pid);
// The same from the scheduler's own count in nanoseconds (schedstat), where
// the stat files count in clock ticks (10 ms): for threads that run a few
// milliseconds. Empty when the kernel keeps no such count.
std::map<std::string, double> thread_run_seconds(pid_t pid);

} // namespace nbtest

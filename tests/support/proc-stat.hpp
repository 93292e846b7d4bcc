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

} // namespace nbtest

#pragma once

namespace nbtest {

// From here on, a crash of any thread of this process (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT) says where it happened before the process dies
// of it: on standard error, the signal, the address it touched, the name
// and id of the thread, that thread's stack, then the stack of every thread
// as gdb reads them (when gdb is on PATH), and the process then ends as the
// signal would have ended it (a core file where the limits allow one).
// Called first thing in main(), before any thread is started. The sanitizer
// builds keep their own reports.
void report_crashes();

} // namespace nbtest

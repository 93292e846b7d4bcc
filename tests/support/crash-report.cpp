#include "crash-report.hpp"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NBTEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NBTEST_SANITIZED 1
#endif
#endif

namespace nbtest {

#ifndef NBTEST_SANITIZED
namespace {

const int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// What the handler needs, made whole before any crash: inside it only
// system calls and these plain arrays are used.
struct GdbPlan {
	std::vector<std::string> args;
	std::vector<std::string> env;
	std::vector<char *> argv;
	std::vector<char *> envp;
	std::string path;
};
GdbPlan *gdb_plan = nullptr;
std::atomic<bool> reporting{false};
alignas(16) char alternate_stack[64 * 1024];

void say(const char *text)
{
	(void)!write(STDERR_FILENO, text, strlen(text));
}

void say_number(uintptr_t value, unsigned base)
{
	char digits[32];
	size_t at = sizeof(digits);
	digits[--at] = '\0';
	do {
		digits[--at] = "0123456789abcdef"[value % base];
		value /= base;
	} while (value && at > 0);
	say(digits + at);
}

const char *signal_name(int signal)
{
	switch (signal) {
	case SIGSEGV:
		return "SIGSEGV";
	case SIGBUS:
		return "SIGBUS";
	case SIGILL:
		return "SIGILL";
	case SIGFPE:
		return "SIGFPE";
	case SIGABRT:
		return "SIGABRT";
	default:
		return "signal";
	}
}

std::string find_on_path(const std::string &name)
{
	const char *path = getenv("PATH");
	std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
	size_t start = 0;
	while (start <= dirs.size()) {
		size_t end = dirs.find(':', start);
		if (end == std::string::npos)
			end = dirs.size();
		std::string candidate = dirs.substr(start, end - start) + "/" + name;
		if (end > start && access(candidate.c_str(), X_OK) == 0)
			return candidate;
		start = end + 1;
	}
	return {};
}

// Every thread's stack, read by gdb attached to this process, written to our
// standard error. The child is made as tests/support/process.cpp makes its
// children: by the clone system call, running only system calls until its
// exec, so no fork handler of a library runs in a process that has crashed.
void report_every_thread()
{
	if (!gdb_plan)
		return;
	say("*** every thread, as gdb reads them:\n");
	char *const *argv = gdb_plan->argv.data();
	char *const *envp = gdb_plan->envp.data();
	const char *path = gdb_plan->path.c_str();
	const long pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
	if (pid == 0) {
		long in = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_CLOEXEC, 0);
		if (in >= 0)
			syscall(SYS_dup3, in, STDIN_FILENO, 0);
		syscall(SYS_dup3, STDERR_FILENO, STDOUT_FILENO, 0);
		syscall(SYS_execve, path, argv, envp);
		syscall(SYS_exit_group, 127);
	}
	if (pid < 0)
		return;
	// A safety bound only: gdb ends by itself once it has printed.
	const timespec step{0, 50 * 1000 * 1000};
	for (int waited = 0; waited < 20 * 120; waited++) {
		int status = 0;
		if (waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == pid)
			return;
		nanosleep(&step, nullptr);
	}
	kill(static_cast<pid_t>(pid), SIGKILL);
	waitpid(static_cast<pid_t>(pid), nullptr, 0);
	say("*** gdb did not end within 120 s\n");
}

void on_crash(int signal, siginfo_t *info, void *)
{
	// One report: a second thread that crashes meanwhile waits for the end.
	if (reporting.exchange(true)) {
		for (;;)
			pause();
	}
	char thread_name[17] = {};
	prctl(PR_GET_NAME, thread_name, 0, 0, 0);
	say("\n*** crashed: ");
	say(signal_name(signal));
	say(" (");
	say_number(static_cast<uintptr_t>(signal), 10);
	if (info && info->si_code <= 0) {
		// Sent (kill, raise, abort), not a fault: si_addr holds no address.
		say(") sent by process ");
		say_number(static_cast<uintptr_t>(info->si_pid), 10);
	} else {
		say(") at address 0x");
		say_number(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr), 16);
	}
	say(" in thread '");
	say(thread_name);
	say("' (tid ");
	say_number(static_cast<uintptr_t>(syscall(SYS_gettid)), 10);
	say(")\n*** its stack:\n");
	void *frames[64];
	const int count = backtrace(frames, 64);
	backtrace_symbols_fd(frames, count, STDERR_FILENO);
	report_every_thread();
	// The signal's own action now: a fault comes again when the handler
	// returns, a sent signal is pending until it does.
	struct sigaction plain = {};
	plain.sa_handler = SIG_DFL;
	sigemptyset(&plain.sa_mask);
	sigaction(signal, &plain, nullptr);
	raise(signal);
}

GdbPlan *make_gdb_plan()
{
	std::string path = find_on_path("gdb");
	if (path.empty())
		return nullptr;
	auto *plan = new GdbPlan;
	plan->path = path;
	plan->args = {"gdb",
		      "-p",
		      std::to_string(getpid()),
		      "-batch",
		      "-nx",
		      "-q",
		      "-ex",
		      "set sysroot /",
		      "-ex",
		      "set debuginfod enabled off",
		      "-ex",
		      "set pagination off",
		      "-ex",
		      "info threads",
		      "-ex",
		      "thread apply all bt"};
	for (char **e = environ; *e; ++e)
		if (strncmp(*e, "DEBUGINFOD_URLS=", 16) != 0)
			plan->env.emplace_back(*e);
	plan->env.emplace_back("DEBUGINFOD_URLS=");
	for (auto &arg : plan->args)
		plan->argv.push_back(arg.data());
	plan->argv.push_back(nullptr);
	for (auto &entry : plan->env)
		plan->envp.push_back(entry.data());
	plan->envp.push_back(nullptr);
	return plan;
}

} // namespace
#endif

void report_crashes()
{
#ifndef NBTEST_SANITIZED
	static bool installed = false;
	if (installed)
		return;
	installed = true;
	// backtrace() loads the unwinder on its first call: done here, not in
	// the handler.
	void *warm[1];
	backtrace(warm, 1);
	gdb_plan = make_gdb_plan();
	// gdb runs as our child; a kernel that limits tracing to ancestors is
	// told that it may attach.
#ifdef PR_SET_PTRACER
	prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
#endif
	// A stack overflow of the main thread still has a stack to report on.
	stack_t alternate = {};
	alternate.ss_sp = alternate_stack;
	alternate.ss_size = sizeof(alternate_stack);
	sigaltstack(&alternate, nullptr);
	struct sigaction action = {};
	action.sa_sigaction = on_crash;
	action.sa_flags = SA_SIGINFO | SA_ONSTACK;
	sigemptyset(&action.sa_mask);
	for (int signal : crash_signals)
		sigaction(signal, &action, nullptr);
#endif
}

} // namespace nbtest

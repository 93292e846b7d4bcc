// main() of the host-tier test programs: a real libobs comes up before the
// first test with the plug-ins named by NIMBREL_TEST_OBS_MODULES.

#include <csignal>
#include <execinfo.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "obs-host.hpp"

#ifndef NIMBREL_TEST_OBS_MODULES
#define NIMBREL_TEST_OBS_MODULES ""
#endif

namespace {

// A crash says where it happened before the program dies of it.
void print_crash_stack(int signal)
{
	void *frames[64];
	const int count = backtrace(frames, 64);
	const char header[] = "\n*** crashed; its stack:\n";
	(void)!write(STDERR_FILENO, header, sizeof(header) - 1);
	backtrace_symbols_fd(frames, count, STDERR_FILENO);
	std::signal(signal, SIG_DFL);
	std::raise(signal);
}

} // namespace

int main(int argc, char **argv)
{
	std::signal(SIGSEGV, print_crash_stack);
	std::signal(SIGBUS, print_crash_stack);
	::testing::InitGoogleTest(&argc, argv);
	nbtest::HostOptions options;
	options.modules = nbtest::split_list(NIMBREL_TEST_OBS_MODULES);
	::testing::AddGlobalTestEnvironment(new nbtest::ObsHostEnvironment(options));
	return RUN_ALL_TESTS();
}

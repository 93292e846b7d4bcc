// main() of the host-tier test programs: a real libobs comes up before the
// first test with the plug-ins named by NIMBREL_TEST_OBS_MODULES.

#include <gtest/gtest.h>

#include "crash-report.hpp"
#include "obs-host.hpp"

#ifndef NIMBREL_TEST_OBS_MODULES
#define NIMBREL_TEST_OBS_MODULES ""
#endif

int main(int argc, char **argv)
{
	// A crash says where it happened, in every thread, before the program
	// dies of it.
	nbtest::report_crashes();
	::testing::InitGoogleTest(&argc, argv);
	nbtest::HostOptions options;
	options.modules = nbtest::split_list(NIMBREL_TEST_OBS_MODULES);
	::testing::AddGlobalTestEnvironment(new nbtest::ObsHostEnvironment(options));
	return RUN_ALL_TESTS();
}

// main() of the host-tier test programs: a real libobs comes up before the
// first test with the plug-ins named by NIMBREL_TEST_OBS_MODULES.

#include <gtest/gtest.h>

#include "obs-host.hpp"

#ifndef NIMBREL_TEST_OBS_MODULES
#define NIMBREL_TEST_OBS_MODULES ""
#endif

int main(int argc, char **argv)
{
	::testing::InitGoogleTest(&argc, argv);
	nbtest::HostOptions options;
	options.modules = nbtest::split_list(NIMBREL_TEST_OBS_MODULES);
	::testing::AddGlobalTestEnvironment(new nbtest::ObsHostEnvironment(options));
	return RUN_ALL_TESTS();
}

// main() of the tests that need a host without video: libobs started with
// audio only, so that the host has no video settings to give.

#include <gtest/gtest.h>

#include "obs-host.hpp"

int main(int argc, char **argv)
{
	::testing::InitGoogleTest(&argc, argv);
	nbtest::HostOptions options;
	options.video = false;
	::testing::AddGlobalTestEnvironment(new nbtest::ObsHostEnvironment(options));
	return RUN_ALL_TESTS();
}

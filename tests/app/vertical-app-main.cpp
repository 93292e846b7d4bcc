// main() of the application tests that drive OBS through obs-websocket: the
// whole test, OBS, nginx and the websocket client run in a network namespace
// of their own with nothing but loopback, so that no server of theirs is
// reachable from outside.

#include <cstdio>
#include <cstdlib>

#include <sched.h>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
	::testing::InitGoogleTest(&argc, argv);
	if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0) {
		fprintf(stderr, "no private network namespace (needs root)\n");
		return 1;
	}
	return RUN_ALL_TESTS();
}

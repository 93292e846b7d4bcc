// init on a host that has no video yet.

#include <string>

#include <gtest/gtest.h>
#include <obs.h>

#include "canvas/vertical-canvas.hpp"
#include "obs-host.hpp"

using nbtest::HostLog;

TEST(CanvasWithoutVideo, InitFailsWithItsErrorLineAndLeavesTheCanvasConstructed)
{
	obs_video_info ovi = {};
	ASSERT_FALSE(obs_get_video_info(&ovi)) << "the host was meant to have no video";

	VerticalCanvas canvas{CanvasConfig{}};
	const size_t mark = HostLog::mark();
	EXPECT_FALSE(canvas.init());
	EXPECT_EQ(HostLog::count("[nimbrel-obs-vertical] obs_get_video_info failed — OBS not ready", mark), 1u);
	EXPECT_EQ(HostLog::count("[nimbrel-obs-vertical] ", mark), 1u);
	EXPECT_FALSE(canvas.initialised());
	EXPECT_EQ(canvas.video(), nullptr);
	EXPECT_EQ(canvas.audio(), nullptr);
	EXPECT_TRUE(canvas.scene_names().empty());
	EXPECT_EQ(canvas.active_scene_name(), "");

	// Still constructed: a second try fails the same way, shutdown is silent.
	EXPECT_FALSE(canvas.init());
	const size_t after = HostLog::mark();
	canvas.shutdown();
	EXPECT_EQ(HostLog::count("[nimbrel-obs-vertical] ", after), 0u);
}

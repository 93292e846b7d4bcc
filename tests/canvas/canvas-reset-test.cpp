// The host's video reset frees every mix, the view's too: the canvas adds a
// new one of its own size and rate. Not under ThreadSanitizer: libobs itself
// destroys its mix lock during a reset while its audio thread may take it.

#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <obs.h>
#include <obs.hpp>

#include "canvas-fixtures.hpp"
#include "canvas/vertical-canvas.hpp"
#include "obs-host.hpp"

using nbtest::HostLog;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

obs_video_info host_video()
{
	obs_video_info ovi = {};
	obs_get_video_info(&ovi);
	return ovi;
}

void reset_host_video(uint32_t width, uint32_t height)
{
	obs_video_info ovi = host_video();
	ovi.base_width = ovi.output_width = width;
	ovi.base_height = ovi.output_height = height;
	ASSERT_EQ(obs_reset_video(&ovi), OBS_VIDEO_SUCCESS);
}

} // namespace

// The host's video reset frees every mix, the view's too: the canvas adds a
// new one of its own size and rate, at once on the UI thread, through the
// queue from another. (A stream on the new mix: the runtime's tests.)
TEST(CanvasReset, VideoResetGivesTheViewANewMix)
{
	const obs_video_info before = host_video();
	canvastest::UiQueue queue;
	VerticalCanvas canvas{CanvasConfig{}};
	canvas.set_ui_poster(queue.poster());
	ASSERT_TRUE(canvas.init());
	VerticalCanvas::VideoUse use = canvas.use_video();
	ASSERT_NE(canvas.video(), nullptr);

	size_t mark = HostLog::mark();
	reset_host_video(1280, 720);
	EXPECT_TRUE(HostLog::contains(tag + "Video reset — vertical video mix re-created: 1080x1920 @ 30/1 fps", mark));
	video_t *video = canvas.video();
	ASSERT_NE(video, nullptr);
	EXPECT_EQ(video_output_get_width(video), 1080u);
	EXPECT_EQ(video_output_get_height(video), 1920u);

	EXPECT_EQ(video_output_get_info(video)->fps_num, 30u);

	// From another thread: no mix until the UI thread has made one.
	mark = HostLog::mark();
	std::thread host([] { reset_host_video(1920, 1080); });
	host.join();
	EXPECT_EQ(canvas.video(), nullptr);
	EXPECT_EQ(queue.drain(), 1u);
	EXPECT_TRUE(HostLog::contains(tag + "Video reset — vertical video mix re-created: 1080x1920 @ 30/1 fps", mark));
	video = canvas.video();
	ASSERT_NE(video, nullptr);
	EXPECT_EQ(video_output_get_width(video), 1080u);
	EXPECT_EQ(video_output_get_height(video), 1920u);

	canvas.shutdown();
	EXPECT_EQ(canvas.video(), nullptr);
	// A reset after shutdown finds no canvas to follow.
	mark = HostLog::mark();
	reset_host_video(before.base_width, before.base_height);
	EXPECT_FALSE(HostLog::contains(tag, mark));
	EXPECT_EQ(queue.drain(), 0u);
}

// A reset that changes the host's frame rate: the host renders every mix
// with its main frames, so the new mix takes the new rate (our size stays).
TEST(CanvasReset, NewMixFollowsTheHostsNewFrameRate)
{
	obs_video_info before = host_video();
	canvastest::UiQueue queue;
	VerticalCanvas canvas{CanvasConfig{}};
	canvas.set_ui_poster(queue.poster());
	ASSERT_TRUE(canvas.init());
	VerticalCanvas::VideoUse use = canvas.use_video();

	obs_video_info ovi = host_video();
	ovi.fps_num = 60;
	ovi.fps_den = 1;
	const size_t mark = HostLog::mark();
	ASSERT_EQ(obs_reset_video(&ovi), OBS_VIDEO_SUCCESS);
	EXPECT_TRUE(HostLog::contains(tag + "Video reset — vertical video mix re-created: 1080x1920 @ 60/1 fps", mark));
	video_t *video = canvas.video();
	ASSERT_NE(video, nullptr);
	EXPECT_EQ(video_output_get_width(video), 1080u);
	EXPECT_EQ(video_output_get_info(video)->fps_num, 60u);
	EXPECT_EQ(video_output_get_info(video)->fps_den, 1u);

	canvas.shutdown();
	ASSERT_EQ(obs_reset_video(&before), OBS_VIDEO_SUCCESS);
}

// The host renders every mix every frame: the listed canvas has none while
// nothing may send it, and a reset gives it none; the next use gets one, at
// the host's new rate. Picked by Enhanced Broadcasting, the listed canvas
// has its own mix, and a reset gives it the new one.
TEST(CanvasReset, AnIdleCanvasHasNoMixAndTheNextUseTakesTheHostsNewRate)
{
	obs_video_info before = host_video();
	canvastest::UiQueue queue;
	VerticalCanvas canvas{CanvasConfig{}};
	canvas.set_ui_poster(queue.poster());
	ASSERT_TRUE(canvas.init());

	obs_video_info ovi = host_video();
	ovi.fps_num = 60;
	ovi.fps_den = 1;
	size_t mark = HostLog::mark();
	OBSCanvasAutoRelease host_canvas = canvas.host_canvas();
	EXPECT_FALSE(obs_canvas_has_video(host_canvas));
	ASSERT_EQ(obs_reset_video(&ovi), OBS_VIDEO_SUCCESS);
	EXPECT_TRUE(HostLog::contains(tag + "Video reset — the vertical canvas gets a mix at its next use", mark));
	EXPECT_EQ(canvas.video(), nullptr);
	EXPECT_FALSE(obs_canvas_has_video(host_canvas));

	// From another thread: a use taken before the UI thread's turn gets its mix then.
	std::thread host([&] {
		obs_video_info again = ovi;
		ASSERT_EQ(obs_reset_video(&again), OBS_VIDEO_SUCCESS);
	});
	host.join();
	{
		VerticalCanvas::VideoUse use = canvas.use_video();
		EXPECT_EQ(use.video(), nullptr);
		mark = HostLog::mark();
		EXPECT_EQ(queue.drain(), 1u);
		EXPECT_TRUE(HostLog::contains(tag + "Video reset — vertical video mix re-created: 1080x1920 @ 60/1 fps",
					      mark));
		ASSERT_NE(use.video(), nullptr);
		EXPECT_EQ(video_output_get_info(use.video())->fps_num, 60u);
	}
	EXPECT_EQ(canvas.video(), nullptr);
	VerticalCanvas::VideoUse later = canvas.use_video();
	ASSERT_NE(later.video(), nullptr);
	EXPECT_EQ(video_output_get_info(later.video())->fps_num, 60u);
	EXPECT_FALSE(obs_canvas_has_video(host_canvas));
	later.reset();

	// Picked for Enhanced Broadcasting: a mix of its own, the same canvas.
	const std::string uuid = canvas.canvas_uuid();
	canvas.set_listed_mix_wanted(true);
	EXPECT_TRUE(obs_canvas_has_video(host_canvas));
	EXPECT_TRUE(canvas.listed_mix());
	mark = HostLog::mark();
	// On the UI thread: followed at once.
	ASSERT_EQ(obs_reset_video(&ovi), OBS_VIDEO_SUCCESS);
	queue.drain();
	EXPECT_TRUE(HostLog::contains(tag + "Video reset — vertical video mix re-created", mark));
	EXPECT_TRUE(obs_canvas_has_video(host_canvas));
	EXPECT_EQ(canvas.canvas_uuid(), uuid);
	{
		// A use reads the listed canvas's own mix, its channel filled.
		VerticalCanvas::VideoUse use = canvas.use_video();
		EXPECT_EQ(use.video(), obs_canvas_get_video(host_canvas));
		OBSSourceAutoRelease shown = obs_canvas_get_channel(host_canvas, 0);
		EXPECT_NE(shown.Get(), nullptr);
	}

	canvas.shutdown();
	ASSERT_EQ(obs_reset_video(&before), OBS_VIDEO_SUCCESS);
}

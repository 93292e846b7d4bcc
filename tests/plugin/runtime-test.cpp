// The runtime built from the profile, refused while alive, its failure
// paths, its tear-down and the settings pushed into a live controller.

#include <mutex>

#include <gtest/gtest.h>

#include "canvas/vertical-canvas.hpp"
#include "config/config-store.hpp"
#include "frontend-stub.hpp"
#include "obs-host.hpp"
#include "output/vertical-output.hpp"
#include "plugin/runtime.hpp"
#include "runtime-fixture.hpp"

using nbtest::HostLog;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

class Runtime : public RuntimeFixture {};

} // namespace

TEST_F(Runtime, BuildsFromTheProfileAndRefusesASecondBuild)
{
	use_profile("[VerticalCanvas]\ncanvaswidth=720\ncanvasheight=1280\nfpsnum=60\nfpsden=1\n"
		    "useactivesceneaudio=false\nrtmpurl=rtmp://127.0.0.1/live\n");
	std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
	RuntimeState &state = runtime_state();

	size_t mark = HostLog::mark();
	ASSERT_TRUE(create_runtime_from_current_profile());
	ASSERT_TRUE(state.vertical_canvas);
	ASSERT_TRUE(state.vertical_output);
	EXPECT_TRUE(logged_in_order({tag + "Canvas initialised: 720x1280 @ 60/1 fps",
				     tag + "VerticalOutput initialised (runtime encoder fallback enabled)",
				     tag + "Runtime created: 720x1280 @ 60/1 fps"},
				    mark));
	const CanvasConfig &config = state.vertical_canvas->config();
	EXPECT_EQ(config.width, 720u);
	EXPECT_EQ(config.height, 1280u);
	EXPECT_EQ(config.fps_num, 60u);
	EXPECT_EQ(config.fps_den, 1u);
	EXPECT_FALSE(config.use_active_scene_audio);
	EXPECT_EQ(video_output_get_width(state.vertical_canvas->video()), 720u);
	EXPECT_EQ(video_output_get_height(state.vertical_canvas->video()), 1280u);

	VerticalCanvas *canvas = state.vertical_canvas.get();
	VerticalOutput *output = state.vertical_output.get();
	mark = HostLog::mark();
	EXPECT_FALSE(create_runtime_from_current_profile());
	EXPECT_TRUE(HostLog::contains(tag + "create_runtime_from_current_profile called while runtime is still alive",
				      mark));
	EXPECT_FALSE(HostLog::contains("Canvas initialised", mark));
	EXPECT_EQ(state.vertical_canvas.get(), canvas);
	EXPECT_EQ(state.vertical_output.get(), output);

	// The controller goes before the canvas it is bound to.
	mark = HostLog::mark();
	destroy_runtime();
	EXPECT_FALSE(state.vertical_canvas);
	EXPECT_FALSE(state.vertical_output);
	EXPECT_TRUE(logged_in_order({tag + "Scene list saved (1 scene(s))", tag + "VerticalOutput destroyed",
				     tag + "Canvas shut down"},
				    mark));

	// And it can be built again afterwards.
	ASSERT_TRUE(create_runtime_from_current_profile());
}

TEST_F(Runtime, WithoutAProfileFileTheFallbacksAreUsed)
{
	use_no_profile();
	std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
	const size_t mark = HostLog::mark();
	ASSERT_TRUE(create_runtime_from_current_profile());
	EXPECT_TRUE(HostLog::contains(tag + "Runtime created: 1080x1920 @ 30/1 fps", mark));
	EXPECT_TRUE(runtime_state().vertical_canvas->config().use_active_scene_audio);
}

TEST_F(Runtime, ACanvasThatFailsLeavesNoRuntimeAndNoController)
{
	// A zero-sized canvas is one the host refuses a video mix for.
	use_profile("[VerticalCanvas]\ncanvaswidth=0\ncanvasheight=1920\n");
	std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
	const size_t mark = HostLog::mark();
	EXPECT_FALSE(create_runtime_from_current_profile());
	EXPECT_TRUE(logged_in_order({tag + "obs_view_add2() failed", tag + "Canvas init failed"}, mark));
	EXPECT_FALSE(HostLog::contains("VerticalOutput", mark));
	EXPECT_FALSE(HostLog::contains("Runtime created", mark));
	EXPECT_FALSE(runtime_state().vertical_canvas);
	EXPECT_FALSE(runtime_state().vertical_output);
}

TEST_F(Runtime, AControllerThatFailsShutsTheCanvasDown)
{
	use_profile("[VerticalCanvas]\n");
	// A controller bound to no canvas refuses to initialise.
	set_output_factory([](VerticalCanvas *, const OutputConfig &config) {
		return std::make_unique<VerticalOutput>(nullptr, config);
	});
	std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
	size_t mark = HostLog::mark();
	EXPECT_FALSE(create_runtime_from_current_profile());
	EXPECT_TRUE(logged_in_order({tag + "Canvas initialised: 1080x1920 @ 30/1 fps",
				     tag + "VerticalOutput::init — canvas not ready", tag + "Output init failed",
				     tag + "Canvas shut down"},
				    mark));
	// A controller whose init failed goes silently.
	EXPECT_FALSE(HostLog::contains("VerticalOutput destroyed", mark));
	EXPECT_FALSE(runtime_state().vertical_canvas);
	EXPECT_FALSE(runtime_state().vertical_output);

	// Nothing is left behind: the next build succeeds.
	set_output_factory({});
	mark = HostLog::mark();
	EXPECT_TRUE(create_runtime_from_current_profile());
}

TEST_F(Runtime, DestroyWithoutARuntimeSavesNothing)
{
	std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
	const size_t mark = HostLog::mark();
	destroy_runtime();
	EXPECT_FALSE(HostLog::contains("Scene list saved", mark));
	EXPECT_FALSE(HostLog::contains("destroyed", mark));
	EXPECT_FALSE(HostLog::contains("Canvas shut down", mark));
}

TEST_F(Runtime, SaveSettingsPushesTheProfileIntoTheLiveController)
{
	use_profile("[VerticalCanvas]\nrtmpurl=rtmp://127.0.0.1/old\nvideobitrate=3000\ncanvaswidth=720\n"
		    "canvasheight=1280\n");
	{
		std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
		ASSERT_TRUE(create_runtime_from_current_profile());
	}

	// What the settings dialog does: every key through the setters, then save.
	set_rtmp_url("rtmp://127.0.0.1/new");
	set_stream_key("secret-key-never-logged");
	set_video_bitrate(5000);
	set_canvas_width(640);
	size_t mark = HostLog::mark();
	save_settings();
	EXPECT_TRUE(HostLog::contains(
		tag + "VerticalOutput config updated (url: rtmp://127.0.0.1/new, preferred_encoder: auto)", mark));
	EXPECT_FALSE(HostLog::contains("secret-key-never-logged", 0));
	EXPECT_FALSE(HostLog::contains("Failed to save profile config", mark));
	const std::string saved = nbtest::read_file(profile_path());
	EXPECT_NE(saved.find("rtmpurl=rtmp://127.0.0.1/new"), std::string::npos) << saved;
	EXPECT_NE(saved.find("videobitrate=5000"), std::string::npos) << saved;
	// The canvas keeps its size until the next build.
	{
		std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
		EXPECT_EQ(runtime_state().vertical_canvas->config().width, 720u);
		EXPECT_EQ(video_output_get_width(runtime_state().vertical_canvas->video()), 720u);
	}

	// Without a profile file the controller gets the fallback record and
	// nothing is written.
	use_no_profile();
	mark = HostLog::mark();
	save_settings();
	EXPECT_TRUE(HostLog::contains(tag + "VerticalOutput config updated (url: , preferred_encoder: auto)", mark));
	EXPECT_FALSE(HostLog::contains("Failed to save profile config", mark));

	// Without a runtime there is nothing to update.
	{
		std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
		destroy_runtime();
	}
	mark = HostLog::mark();
	save_settings();
	EXPECT_FALSE(HostLog::contains("config updated", mark));
}

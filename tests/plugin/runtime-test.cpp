// The runtime built from the profile, refused while alive, its failure
// paths, its tear-down and the settings pushed into a live controller.

#include <mutex>

#include <gtest/gtest.h>

#include "canvas/vertical-canvas.hpp"
#include "config/config-store.hpp"
#include "frontend-stub.hpp"
#include "obs-host.hpp"
#include "output/vertical-output.hpp"
#include "plugin/runtime-assembly.hpp"
#include "plugin/runtime.hpp"
#include "runtime-fixture.hpp"

using nbtest::HostLog;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

class RuntimeBuild : public RuntimeFixture {};

} // namespace

TEST_F(RuntimeBuild, BuildsFromTheProfileAndRefusesASecondBuild)
{
	// The host runs at 30/1: 15/1 is every second main frame.
	use_profile("[VerticalCanvas]\ncanvaswidth=720\ncanvasheight=1280\nfpsnum=15\nfpsden=1\n"
		    "useactivesceneaudio=false\nrtmpurl=rtmp://127.0.0.1/live\n");
	Runtime &state = runtime;

	size_t mark = HostLog::mark();
	ASSERT_TRUE(create_runtime_from_current_profile(runtime));
	ASSERT_TRUE(state.vertical_canvas);
	ASSERT_TRUE(state.vertical_output);
	EXPECT_TRUE(logged_in_order({tag + "Canvas initialised: 720x1280 @ 30/1 fps",
				     tag + "VerticalOutput initialised (runtime encoder fallback enabled)",
				     tag + "Runtime created: 720x1280 @ 15/1 fps",
				     tag + "Vertical stream uses 1 of every 2 frames of the main 30/1 fps"},
				    mark));
	const CanvasConfig &config = state.vertical_canvas->config();
	EXPECT_EQ(config.width, 720u);
	EXPECT_EQ(config.height, 1280u);
	// The canvas renders with the main frames; the encoder keeps every second.
	EXPECT_EQ(config.fps_num, 30u);
	EXPECT_EQ(config.fps_den, 1u);
	EXPECT_EQ(config.frame_rate_divisor, 2u);
	EXPECT_FALSE(config.use_active_scene_audio);
	// The mix comes with its first use, at the canvas's size.
	EXPECT_EQ(state.vertical_canvas->video(), nullptr);
	{
		VerticalCanvas::VideoUse use = state.vertical_canvas->use_video();
		ASSERT_NE(use.video(), nullptr);
		EXPECT_EQ(video_output_get_width(use.video()), 720u);
		EXPECT_EQ(video_output_get_height(use.video()), 1280u);
	}
	EXPECT_EQ(state.vertical_canvas->video(), nullptr);

	VerticalCanvas *canvas = state.vertical_canvas.get();
	VerticalOutput *output = state.vertical_output.get();
	mark = HostLog::mark();
	EXPECT_FALSE(create_runtime_from_current_profile(runtime));
	EXPECT_TRUE(HostLog::contains(tag + "create_runtime_from_current_profile called while runtime is still alive",
				      mark));
	EXPECT_FALSE(HostLog::contains("Canvas initialised", mark));
	EXPECT_EQ(state.vertical_canvas.get(), canvas);
	EXPECT_EQ(state.vertical_output.get(), output);

	// The controller goes before the canvas it is bound to.
	mark = HostLog::mark();
	destroy_runtime(runtime);
	EXPECT_FALSE(state.vertical_canvas);
	EXPECT_FALSE(state.vertical_output);
	EXPECT_TRUE(logged_in_order({tag + "Scene list saved (1 scene(s))", tag + "VerticalOutput destroyed",
				     tag + "Canvas shut down"},
				    mark));

	// And it can be built again afterwards.
	ASSERT_TRUE(create_runtime_from_current_profile(runtime));
}

TEST_F(RuntimeBuild, WithoutAProfileFileTheFallbacksAreUsed)
{
	use_no_profile();
	const size_t mark = HostLog::mark();
	ASSERT_TRUE(create_runtime_from_current_profile(runtime));
	EXPECT_TRUE(HostLog::contains(tag + "Runtime created: 1080x1920 @ 30/1 fps", mark));
	EXPECT_TRUE(runtime.vertical_canvas->config().use_active_scene_audio);
}

TEST_F(RuntimeBuild, ACanvasThatFailsLeavesNoRuntimeAndNoController)
{
	// A zero-sized canvas is one the host refuses a video mix for. The
	// profile cannot ask for one any more (a stored 0 reads as the default),
	// so the test makes it itself.
	use_profile("[VerticalCanvas]\n");
	runtime.set_canvas_factory([](const CanvasConfig &config) {
		CanvasConfig zero = config;
		zero.width = 0;
		return std::make_unique<VerticalCanvas>(zero);
	});
	const size_t mark = HostLog::mark();
	EXPECT_FALSE(create_runtime_from_current_profile(runtime));
	EXPECT_TRUE(logged_in_order({tag + "The vertical canvas has no video mix", tag + "Canvas init failed"}, mark));
	EXPECT_FALSE(HostLog::contains("VerticalOutput", mark));
	EXPECT_FALSE(HostLog::contains("Runtime created", mark));
	EXPECT_FALSE(runtime.vertical_canvas);
	EXPECT_FALSE(runtime.vertical_output);
}

TEST_F(RuntimeBuild, AControllerThatFailsShutsTheCanvasDown)
{
	use_profile("[VerticalCanvas]\n");
	// A controller bound to no canvas refuses to initialise.
	runtime.set_output_factory([](VerticalCanvas *, const OutputConfig &config) {
		return std::make_unique<VerticalOutput>(nullptr, config);
	});
	size_t mark = HostLog::mark();
	EXPECT_FALSE(create_runtime_from_current_profile(runtime));
	EXPECT_TRUE(logged_in_order({tag + "Canvas initialised: 1080x1920 @ 30/1 fps",
				     tag + "VerticalOutput::init — canvas not ready", tag + "Output init failed",
				     tag + "Canvas shut down"},
				    mark));
	// A controller whose init failed goes silently.
	EXPECT_FALSE(HostLog::contains("VerticalOutput destroyed", mark));
	EXPECT_FALSE(runtime.vertical_canvas);
	EXPECT_FALSE(runtime.vertical_output);

	// Nothing is left behind: the next build succeeds.
	runtime.set_output_factory({});
	mark = HostLog::mark();
	EXPECT_TRUE(create_runtime_from_current_profile(runtime));
}

TEST_F(RuntimeBuild, DestroyWithoutARuntimeSavesNothing)
{
	const size_t mark = HostLog::mark();
	destroy_runtime(runtime);
	EXPECT_FALSE(HostLog::contains("Scene list saved", mark));
	EXPECT_FALSE(HostLog::contains("destroyed", mark));
	EXPECT_FALSE(HostLog::contains("Canvas shut down", mark));
}

TEST_F(RuntimeBuild, SaveSettingsPushesTheProfileIntoTheLiveController)
{
	use_profile("[VerticalCanvas]\nrtmpurl=rtmp://127.0.0.1/old\nvideobitrate=3000\ncanvaswidth=720\n"
		    "canvasheight=1280\n");
	{
		ASSERT_TRUE(create_runtime_from_current_profile(runtime));
	}

	// What the settings dialog does: every key through the setters, then save.
	edit_vertical_settings(
		[&](VerticalSettings &edited) { edited.destinations[0].server = "rtmp://127.0.0.1/new"; });
	edit_vertical_settings(
		[&](VerticalSettings &edited) { edited.destinations[0].stream_key = "secret-key-never-logged"; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.video_bitrate = 5000; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.canvas_width = 640; });
	size_t mark = HostLog::mark();
	save_settings(runtime);
	EXPECT_TRUE(HostLog::contains(
		tag + "VerticalOutput config updated (url: rtmp://127.0.0.1/new, preferred_encoder: auto)", mark));
	EXPECT_FALSE(HostLog::contains("secret-key-never-logged", 0));
	EXPECT_FALSE(HostLog::contains("Failed to save profile config", mark));
	const std::string saved = nbtest::read_file(profile_path());
	EXPECT_NE(saved.find("rtmpurl=rtmp://127.0.0.1/new"), std::string::npos) << saved;
	EXPECT_NE(saved.find("videobitrate=5000"), std::string::npos) << saved;
	// The canvas keeps its size until the next build.
	{
		EXPECT_EQ(runtime.vertical_canvas->config().width, 720u);
		VerticalCanvas::VideoUse use = runtime.vertical_canvas->use_video();
		EXPECT_EQ(video_output_get_width(use.video()), 720u);
	}

	// Without a profile file the controller gets the fallback record and
	// nothing is written.
	use_no_profile();
	mark = HostLog::mark();
	save_settings(runtime);
	EXPECT_TRUE(HostLog::contains(tag + "VerticalOutput config updated (url: , preferred_encoder: auto)", mark));
	EXPECT_FALSE(HostLog::contains("Failed to save profile config", mark));

	// Without a runtime there is nothing to update.
	{
		destroy_runtime(runtime);
	}
	mark = HostLog::mark();
	save_settings(runtime);
	EXPECT_FALSE(HostLog::contains("config updated", mark));
}

// Unlike the canvas's size, the transition of a running canvas follows a save
// at once.
TEST_F(RuntimeBuild, TheTransitionComesFromTheProfileAndFollowsASave)
{
	use_profile("[VerticalCanvas]\ntransitionkind=cut_transition\ntransitionduration=900\n");
	size_t mark = HostLog::mark();
	{
		ASSERT_TRUE(create_runtime_from_current_profile(runtime));
		EXPECT_EQ(runtime.vertical_canvas->transition(), (TransitionConfig{"cut_transition", 900}));
	}
	EXPECT_EQ(HostLog::count(tag + "Vertical transition: ", mark), 1u) << "one transition made";
	EXPECT_TRUE(HostLog::contains(tag + "Vertical transition: Cut", mark));

	edit_vertical_settings([&](VerticalSettings &edited) { edited.transition_kind = "swipe_transition"; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.transition_duration_ms = 1200; });
	mark = HostLog::mark();
	save_settings(runtime);
	{
		EXPECT_EQ(runtime.vertical_canvas->transition(), (TransitionConfig{"swipe_transition", 1200}));
	}
	EXPECT_TRUE(HostLog::contains(tag + "Vertical transition: Swipe, 1200 ms", mark));
	const std::string saved = nbtest::read_file(profile_path());
	EXPECT_NE(saved.find("transitionkind=swipe_transition"), std::string::npos) << saved;
	EXPECT_NE(saved.find("transitionduration=1200"), std::string::npos) << saved;

	// A kind this host does not have: the default kind, the choice kept.
	edit_vertical_settings([&](VerticalSettings &edited) { edited.transition_kind = "gone_transition"; });
	mark = HostLog::mark();
	save_settings(runtime);
	EXPECT_TRUE(HostLog::contains(tag + "Transition 'gone_transition' is not available — using 'fade_transition'",
				      mark));
	EXPECT_TRUE(HostLog::contains(tag + "Vertical transition: Fade, 1200 ms", mark));
	{
		EXPECT_EQ(runtime.vertical_canvas->transition().kind, "gone_transition");
		destroy_runtime(runtime);
	}
}

TEST_F(RuntimeBuild, HostileStoredValuesBuildARuntimeWithTheValuesUsedAndOneWarningEach)
{
	struct Warning {
		const char *key, *stored;
		uint32_t used;
		const char *rule;
	};
	struct Case {
		const char *profile;
		uint32_t width, height, stream_num, stream_den, divisor, bitrate;
		std::vector<Warning> warnings;
	};
	const Case cases[] = {
		{"canvaswidth=1081\ncanvasheight=1921\n",
		 1080,
		 1920,
		 30,
		 1,
		 1,
		 4000,
		 {{"canvaswidth", "1081", 1080, "even, 128–4096"}, {"canvasheight", "1921", 1920, "even, 128–4096"}}},
		{"canvaswidth=1\ncanvasheight=1\n",
		 128,
		 128,
		 30,
		 1,
		 1,
		 4000,
		 {{"canvaswidth", "1", 128, "even, 128–4096"}, {"canvasheight", "1", 128, "even, 128–4096"}}},
		{"canvaswidth=100000\ncanvasheight=4294967296\n",
		 4096,
		 4096,
		 30,
		 1,
		 1,
		 4000,
		 {{"canvaswidth", "100000", 4096, "even, 128–4096"},
		  {"canvasheight", "4294967296", 4096, "even, 128–4096"}}},
		{"canvaswidth=-5\ncanvasheight=abc\nvideobitrate=-5\n",
		 1080,
		 1920,
		 30,
		 1,
		 1,
		 4000,
		 {{"canvaswidth", "-5", 1080, "even, 128–4096"},
		  {"canvasheight", "abc", 1920, "even, 128–4096"},
		  {"videobitrate", "-5", 4000, "100–51000"}}},
		{"canvaswidth=0\nfpsnum=0\nfpsden=0\nvideobitrate=0\n",
		 1080,
		 1920,
		 30,
		 1,
		 1,
		 4000,
		 {{"canvaswidth", "0", 1080, "even, 128–4096"},
		  {"fpsnum", "0", 30, "1–240000"},
		  {"fpsden", "0", 1, "1–1001"},
		  {"videobitrate", "0", 4000, "100–51000"}}},
		{"videobitrate=abc\n", 1080, 1920, 30, 1, 1, 4000, {{"videobitrate", "abc", 4000, "100–51000"}}},
		{"videobitrate=4294967296\n",
		 1080,
		 1920,
		 30,
		 1,
		 1,
		 51000,
		 {{"videobitrate", "4294967296", 51000, "100–51000"}}},
		// Rates: the main 30/1 divided by a whole number, or the nearest.
		{"fpsnum=15\n", 1080, 1920, 15, 1, 2, 4000, {}},
		{"fpsnum=10\n", 1080, 1920, 10, 1, 3, 4000, {}},
		{"fpsnum=60\n", 1080, 1920, 30, 1, 1, 4000, {}},
		{"fpsnum=15000\nfpsden=1001\n", 1080, 1920, 15, 1, 2, 4000, {}}, // 14.985: nearest is 15/1
		{"fpsnum=300000\nfpsden=2000\n",
		 1080,
		 1920,
		 30,
		 1,
		 1,
		 4000,
		 {{"fpsnum", "300000", 240000, "1–240000"}, {"fpsden", "2000", 1001, "1–1001"}}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.profile);
		const size_t mark = HostLog::mark();
		use_profile(std::string("[VerticalCanvas]\nrtmpurl=rtmp://127.0.0.1/live\n") + c.profile);
		ASSERT_TRUE(create_runtime_from_current_profile(runtime));
		Runtime &state = runtime;
		{
			VerticalCanvas::VideoUse use = state.vertical_canvas->use_video();
			EXPECT_EQ(video_output_get_width(use.video()), c.width);
			EXPECT_EQ(video_output_get_height(use.video()), c.height);
		}
		EXPECT_EQ(state.vertical_canvas->config().frame_rate_divisor, c.divisor);
		EXPECT_TRUE(HostLog::contains(tag + "Runtime created: " + std::to_string(c.width) + "x" +
						      std::to_string(c.height) + " @ " + std::to_string(c.stream_num) +
						      "/" + std::to_string(c.stream_den) + " fps",
					      mark));
		EXPECT_EQ(output_config_from_profile().bitrate, c.bitrate);
		// Read again (the dialog, the next build): still one warning each.
		canvas_config_from_profile();
		for (const Warning &w : c.warnings) {
			const std::string line = tag + "Profile setting '" + w.key + "' holds '" + w.stored +
						 "' — using " + std::to_string(w.used) + " (allowed: " + w.rule + ")";
			EXPECT_EQ(HostLog::count(line, mark), 1u) << line;
		}
		EXPECT_EQ(HostLog::count("Profile setting '", mark), c.warnings.size());
		// A rate that is not the main one over a whole number says what it became.
		const std::string profile = c.profile;
		const bool inexact = profile.find("fpsnum=60\n") != std::string::npos ||
				     profile.find("fpsnum=15000") != std::string::npos ||
				     profile.find("fpsnum=300000") != std::string::npos;
		EXPECT_EQ(HostLog::contains("is not the main rate 30/1 divided by a whole number — the vertical stream "
					    "runs at " +
						    std::to_string(c.stream_num) + "/" + std::to_string(c.stream_den) +
						    " fps",
					    mark),
			  inexact);
		destroy_runtime(runtime);
	}
}

// Prints what a frame of the vertical canvas costs on the graphics thread
// under each framing, side by side in one run: cover (the default), fit, and
// fit over a blurred fill. The scene is a landscape OBS scene of colour
// bands and a few dozen small squares. Figures only; it asserts that frames
// were rendered.
//
// Two figures per framing:
//  - a frame of the canvas's view rendered by a task on the graphics thread
//    and read back (so the renderer has finished it): wall time and the
//    graphics thread's CPU time, median and mean over rounds taken in turn;
//  - the host's own average frame time (obs_get_average_frame_time_ns: the
//    whole graphics loop, main canvas and vertical canvas) after the framing
//    has run for a while.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <graphics/graphics.h>
#include <graphics/vec4.h>
#include <obs.h>
#include <obs.hpp>

#include "canvas-fixtures.hpp"
#include "canvas/framing-fill.hpp"
#include "canvas/vertical-canvas.hpp"
#include "process.hpp"

namespace {

double now_us(clockid_t clock)
{
	timespec ts{};
	clock_gettime(clock, &ts);
	return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

double median(std::vector<double> v)
{
	if (v.empty())
		return 0.0;
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

double mean(const std::vector<double> &v)
{
	double sum = 0.0;
	for (double x : v)
		sum += x;
	return v.empty() ? 0.0 : sum / v.size();
}

struct Timing {
	std::vector<double> wall_us;
	std::vector<double> cpu_us;
	size_t frames_read = 0;
};

struct Job {
	obs_view_t *view;
	uint32_t width, height;
	int frames;
	Timing *timing;
};

// On the graphics thread: `frames` frames of the view, each read back.
void render_frames(void *param)
{
	Job &job = *static_cast<Job *>(param);
	obs_enter_graphics();
	gs_texrender_t *texrender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	gs_stagesurf_t *stage = gs_stagesurface_create(job.width, job.height, GS_RGBA);
	for (int i = 0; i < job.frames && texrender && stage; i++) {
		const double wall0 = now_us(CLOCK_MONOTONIC);
		const double cpu0 = now_us(CLOCK_THREAD_CPUTIME_ID);
		gs_texrender_reset(texrender);
		if (!gs_texrender_begin(texrender, job.width, job.height))
			break;
		vec4 black;
		vec4_set(&black, 0.0f, 0.0f, 0.0f, 1.0f);
		gs_clear(GS_CLEAR_COLOR, &black, 1.0f, 0);
		gs_ortho(0.0f, float(job.width), 0.0f, float(job.height), -100.0f, 100.0f);
		gs_blend_state_push();
		gs_reset_blend_state();
		obs_view_render(job.view);
		gs_blend_state_pop();
		gs_texrender_end(texrender);
		gs_stage_texture(stage, gs_texrender_get_texture(texrender));
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		if (gs_stagesurface_map(stage, &data, &linesize)) {
			job.timing->frames_read += data[(job.height / 2) * linesize + (job.width / 2) * 4 + 3] == 255;
			gs_stagesurface_unmap(stage);
		}
		job.timing->wall_us.push_back(now_us(CLOCK_MONOTONIC) - wall0);
		job.timing->cpu_us.push_back(now_us(CLOCK_THREAD_CPUTIME_ID) - cpu0);
	}
	gs_stagesurface_destroy(stage);
	gs_texrender_destroy(texrender);
	obs_leave_graphics();
}

struct Mode {
	const char *name;
	Framing framing;
	Timing timing;
	std::vector<double> host_frame_ms;
};

TEST(FramingBench, FrameCostByFraming)
{
	const char *source_dir = std::getenv("NIMBREL_SOURCE_DIR");
	ASSERT_NE(source_dir, nullptr);
	register_framing_fill_source(std::string(source_dir) + "/data/" + framing_blur_effect_file);

	canvastest::TestScene landscape("bench-scene");
	std::vector<OBSSourceAutoRelease> parts;
	const uint32_t colours[] = {canvastest::red, 0xFF00FF00, canvastest::blue, 0xFF00FFFF, 0xFFFF00FF};
	for (int i = 0; i < 3; i++) {
		parts.push_back(
			canvastest::make_color_source("bench-band-" + std::to_string(i), 640, 1080, colours[i]));
		canvastest::add_at(landscape, parts.back(), 640.0f * i, 0.0f);
	}
	for (int i = 0; i < 40; i++) {
		parts.push_back(
			canvastest::make_color_source("bench-square-" + std::to_string(i), 96, 96, colours[i % 5]));
		canvastest::add_at(landscape, parts.back(), float((i * 173) % 1800), float((i * 97) % 960));
	}

	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "bench-scene"));
	obs_view_t *view = VerticalCanvasProbe::view(canvas);
	const uint32_t width = canvas.config().width, height = canvas.config().height;

	Framing fit;
	fit.mode = FramingMode::fit;
	Framing blurred;
	blurred.mode = FramingMode::blurred_fill;
	std::vector<Mode> modes = {{"cover", Framing{}, {}, {}},
				   {"fit", fit, {}, {}},
				   {"blurred fill", blurred, {}, {}}};

	const int rounds = 5;
	const int frames_per_round = 40;
	for (int round = 0; round < rounds; round++) {
		for (Mode &mode : modes) {
			ASSERT_TRUE(canvas.set_scene_framing("Scene 1", mode.framing));
			// The new items are in place from the host's next tick on.
			for (int i = 0; i < 3; i++)
				obs_queue_task(OBS_TASK_GRAPHICS, [](void *) {}, nullptr, true);
			Job job{view, width, height, frames_per_round, &mode.timing};
			obs_queue_task(OBS_TASK_GRAPHICS, render_frames, &job, true);
			// The host's moving average of its whole frame, settled on this framing.
			std::this_thread::sleep_for(std::chrono::milliseconds(1500));
			mode.host_frame_ms.push_back(obs_get_average_frame_time_ns() / 1e6);
		}
	}

	std::printf("\nVertical canvas %ux%u, one frame on the graphics thread (llvmpipe), %d rounds x %d frames per "
		    "framing, taken in turn:\n",
		    width, height, rounds, frames_per_round);
	std::printf("  %-13s %14s %14s %14s %14s %18s\n", "framing", "wall median", "wall mean", "cpu median",
		    "cpu mean", "host frame (avg)");
	const double cover_wall = median(modes[0].timing.wall_us);
	for (const Mode &mode : modes) {
		std::printf("  %-13s %11.2f ms %11.2f ms %11.2f ms %11.2f ms %15.2f ms   (%.2fx cover)\n", mode.name,
			    median(mode.timing.wall_us) / 1e3, mean(mode.timing.wall_us) / 1e3,
			    median(mode.timing.cpu_us) / 1e3, mean(mode.timing.cpu_us) / 1e3,
			    median(mode.host_frame_ms),
			    cover_wall > 0 ? median(mode.timing.wall_us) / cover_wall : 0.0);
		EXPECT_EQ(mode.timing.wall_us.size(), size_t(rounds * frames_per_round)) << mode.name;
		EXPECT_EQ(mode.timing.frames_read, size_t(rounds * frames_per_round)) << mode.name;
	}
	std::printf("  blurred fill adds %.2f ms wall per frame over cover (median)\n\n",
		    (median(modes[2].timing.wall_us) - cover_wall) / 1e3);
	std::fflush(stdout);

	canvas.shutdown();
	for (OBSSourceAutoRelease &part : parts)
		canvastest::discard(part);
}

} // namespace

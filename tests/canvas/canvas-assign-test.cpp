// Assigning OBS sources to vertical scenes: the item and its transform as the
// host holds them, the showing count, the release of replaced sources and the
// audio switch on mixer bit 5.

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <obs.h>
#include <obs.hpp>

#include "canvas-fixtures.hpp"
#include "canvas/vertical-canvas.hpp"
#include "obs-host.hpp"
#include "process.hpp"

using canvastest::has_active_audio_bit;
using canvastest::make_color_source;
using canvastest::scene_items;
using nbtest::HostLog;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";
constexpr auto settle = std::chrono::seconds(10);

bool source_gone(obs_weak_source_t *weak)
{
	OBSSourceAutoRelease alive = obs_weak_source_get_source(weak);
	return alive == nullptr;
}

float half_pixel(float v)
{
	return std::floor(v * 2.0f + 0.5f) / 2.0f;
}

struct PlacedCase {
	uint32_t sw, sh;
	float scale, x, y;
	const char *logged; // the numbers of the placement line
};

TEST(CanvasAssign, PlacesEachSourceToCoverTheFrame)
{
	const PlacedCase cases[] = {
		{1920, 1080, 1920.0f / 1080.0f, -1166.6667f, 0.0f, "src=1920x1080 scale=1.7778 pos=(-1166.7,0.0)"},
		{1280, 720, 1920.0f / 720.0f, -1166.6667f, 0.0f, "src=1280x720 scale=2.6667 pos=(-1166.7,0.0)"},
		{1080, 1920, 1.0f, 0.0f, 0.0f, "src=1080x1920 scale=1.0000 pos=(0.0,0.0)"},
		{1000, 3000, 1.08f, 0.0f, -660.0f, "src=1000x3000 scale=1.0800 pos=(0.0,-660.0)"},
		{1000, 1000, 1.92f, -420.0f, 0.0f, "src=1000x1000 scale=1.9200 pos=(-420.0,0.0)"},
		{0, 0, 1.0f, 540.0f, 960.0f, "src=0x0 scale=1.0000 pos=(540.0,960.0)"},
	};

	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	obs_scene_t *scene = VerticalCanvasProbe::private_scene(canvas, "Scene 1");

	for (const PlacedCase &c : cases) {
		const std::string name = "placed-" + std::to_string(c.sw) + "x" + std::to_string(c.sh);
		SCOPED_TRACE(name);
		OBSSourceAutoRelease source = c.sw ? make_color_source(name, c.sw, c.sh)
						   : canvastest::make_empty_image_source(name);
		ASSERT_EQ(obs_source_get_width(source), c.sw);
		ASSERT_EQ(obs_source_get_height(source), c.sh);

		const size_t mark = HostLog::mark();
		ASSERT_TRUE(canvas.assign_scene_source("Scene 1", name));
		EXPECT_TRUE(HostLog::contains(tag + "Source '" + name + "' placed: " + c.logged, mark));
		EXPECT_TRUE(HostLog::contains(tag + "Scene 'Scene 1': source assigned → '" + name + "'", mark));
		EXPECT_EQ(canvas.scene_source("Scene 1"), name);
		EXPECT_EQ(canvas.active_scene_source(), source.Get());

		// The previous case's source is gone from the scene: one item, ours.
		const auto items = scene_items(scene);
		ASSERT_EQ(items.size(), 1u);
		EXPECT_EQ(items[0].source, source.Get());
		const obs_transform_info &info = items[0].info;
		EXPECT_NEAR(info.scale.x, c.scale, 1e-5f);
		EXPECT_NEAR(info.scale.y, c.scale, 1e-5f);
		// The host gives positions back to the nearest half pixel.
		EXPECT_NEAR(info.pos.x, half_pixel(c.x), 1e-3f);
		EXPECT_NEAR(info.pos.y, half_pixel(c.y), 1e-3f);
		EXPECT_EQ(info.rot, 0.0f);
		EXPECT_EQ(info.alignment, uint32_t(OBS_ALIGN_LEFT | OBS_ALIGN_TOP));
		EXPECT_EQ(info.bounds_type, OBS_BOUNDS_NONE);
		EXPECT_EQ(info.bounds_alignment, 0u);
		EXPECT_EQ(info.bounds.x, 0.0f);
		EXPECT_EQ(info.bounds.y, 0.0f);
		EXPECT_FALSE(info.crop_to_bounds);
		canvastest::discard(source);
	}
}

TEST(CanvasAssign, ReassignmentKeepsOneItemAndReleasesTheReplacedSource)
{
	// Sources with audio, so that mixer bit 5 can be seen going with them.
	OBSSourceAutoRelease first = canvastest::make_audio_source("reassign-first");
	OBSSourceAutoRelease second = canvastest::make_audio_source("reassign-second");
	obs_source_t *first_source = first;
	obs_source_t *second_source = second;

	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	obs_scene_t *scene = VerticalCanvasProbe::private_scene(canvas, "Scene 1");

	// The same source twice: one item, placed the same.
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "reassign-first"));
	const auto once = scene_items(scene);
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "reassign-first"));
	const auto twice = scene_items(scene);
	ASSERT_EQ(once.size(), 1u);
	ASSERT_EQ(twice.size(), 1u);
	EXPECT_EQ(twice[0].source, first_source);
	EXPECT_EQ(twice[0].info.pos.x, once[0].info.pos.x);
	EXPECT_EQ(twice[0].info.pos.y, once[0].info.pos.y);
	EXPECT_EQ(twice[0].info.scale.x, once[0].info.scale.x);
	EXPECT_TRUE(has_active_audio_bit(first_source));

	// Only the canvas keeps the first one alive from here on.
	OBSWeakSourceAutoRelease first_weak = obs_source_get_weak_source(first_source);
	canvastest::discard(first);

	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "reassign-second"));
	const auto replaced = scene_items(scene);
	ASSERT_EQ(replaced.size(), 1u);
	EXPECT_EQ(replaced[0].source, second_source);
	EXPECT_TRUE(has_active_audio_bit(second_source));
	{
		OBSSourceAutoRelease still = obs_weak_source_get_source(first_weak);
		if (still)
			EXPECT_FALSE(has_active_audio_bit(still));
	}
	EXPECT_TRUE(nbtest::wait_until([&] { return source_gone(first_weak); }, settle));

	// An OBS scene reports the host's base size, 1920 x 1080.
	canvastest::TestScene landscape("reassign-scene");
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "reassign-scene"));
	const auto placed = scene_items(scene);
	ASSERT_EQ(placed.size(), 1u);
	EXPECT_EQ(placed[0].source, obs_scene_get_source(landscape));
	EXPECT_NEAR(placed[0].info.scale.x, 1920.0f / 1080.0f, 1e-5f);
	EXPECT_NEAR(placed[0].info.pos.x, -1166.5f, 1e-3f);
	EXPECT_NEAR(placed[0].info.pos.y, 0.0f, 1e-3f);
}

TEST(CanvasAssign, EmptyNameClearsAndMissingSourceKeepsItsName)
{
	OBSSourceAutoRelease shown = make_color_source("missing-shown", 1920, 1080);
	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	obs_scene_t *scene = VerticalCanvasProbe::private_scene(canvas, "Scene 1");
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "missing-shown"));

	// Not found: false, the name kept and marked missing, the vertical scene
	// empty (the mix and the preview agree), nothing held.
	size_t mark = HostLog::mark();
	EXPECT_FALSE(canvas.assign_scene_source("Scene 1", "missing-later"));
	EXPECT_TRUE(HostLog::contains(tag + "assign_scene_source — OBS source not found: missing-later", mark));
	EXPECT_EQ(canvas.scene_source("Scene 1"), "missing-later");
	EXPECT_TRUE(canvas.scene_source_missing("Scene 1"));
	EXPECT_EQ(canvas.active_scene_source(), nullptr);
	auto items = scene_items(scene);
	EXPECT_TRUE(items.empty());
	EXPECT_FALSE(has_active_audio_bit(shown));

	// Once it exists, the same request finds it.
	OBSSourceAutoRelease later = make_color_source("missing-later", 1080, 1920);
	EXPECT_TRUE(canvas.assign_scene_source("Scene 1", "missing-later"));
	items = scene_items(scene);
	ASSERT_EQ(items.size(), 1u);
	EXPECT_EQ(items[0].source, later.Get());

	mark = HostLog::mark();
	EXPECT_TRUE(canvas.assign_scene_source("Scene 1", ""));
	EXPECT_TRUE(HostLog::contains(tag + "Scene 'Scene 1': source cleared", mark));
	EXPECT_TRUE(scene_items(scene).empty());
	EXPECT_EQ(canvas.scene_source("Scene 1"), "");
	EXPECT_EQ(canvas.active_scene_source(), nullptr);
	EXPECT_FALSE(has_active_audio_bit(later));
}

// One OBS source on two vertical scenes: letting go of it on the one off the
// air leaves the active one showing it, also to other threads.
TEST(CanvasAssign, SharedSourceStaysWithTheActiveScene)
{
	OBSSourceAutoRelease shared = canvastest::make_audio_source("shared-source");
	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.create_scene("Side"));
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "shared-source"));

	const std::function<void()> let_go[] = {
		[&] { EXPECT_TRUE(canvas.assign_scene_source("Side", "")); },
		[&] { EXPECT_FALSE(canvas.assign_scene_source("Side", "shared-missing")); },
		[&] { EXPECT_TRUE(canvas.remove_scene("Side")); },
	};
	for (const auto &step : let_go) {
		if (canvas.scene_names().size() < 2)
			ASSERT_TRUE(canvas.create_scene("Side"));
		ASSERT_TRUE(canvas.assign_scene_source("Side", "shared-source"));
		step();
		EXPECT_EQ(canvas.active_scene_source(), shared.Get());
		EXPECT_EQ(canvas.acquire_active_scene_source().Get(), shared.Get());
		EXPECT_TRUE(has_active_audio_bit(shared));
		EXPECT_TRUE(obs_source_showing(shared));
	}
}

// Shown while assigned (whether or not its vertical scene is on air), and no
// longer once the canvas lets go of it, whichever way.
TEST(CanvasAssign, AssignedSourceIsShownUntilLetGo)
{
	struct LetGoCase {
		const char *how;
		std::function<void(VerticalCanvas &, const std::string &)> let_go;
	};
	const LetGoCase ways[] = {
		{"cleared", [](VerticalCanvas &c, const std::string &s) { EXPECT_TRUE(c.assign_scene_source(s, "")); }},
		{"replaced",
		 [](VerticalCanvas &c, const std::string &s) { EXPECT_TRUE(c.assign_scene_source(s, "shown-other")); }},
		{"removed", [](VerticalCanvas &c, const std::string &s) { EXPECT_TRUE(c.remove_scene(s)); }},
		{"shut down", [](VerticalCanvas &c, const std::string &) { c.shutdown(); }},
	};

	canvastest::TestScene shown("shown-scene");
	OBSSourceAutoRelease content = make_color_source("shown-content", 640, 360);
	canvastest::add_at(shown, content, 0.0f, 0.0f);
	OBSSourceAutoRelease other = make_color_source("shown-other", 100, 100);
	obs_source_t *source = obs_scene_get_source(shown);

	for (const char *vertical : {"Scene 1", "Off air"}) {
		for (const LetGoCase &way : ways) {
			SCOPED_TRACE(std::string(vertical) + ", " + way.how);
			ASSERT_TRUE(nbtest::wait_until([&] { return !obs_source_showing(source); }, settle));
			VerticalCanvas canvas{CanvasConfig{}};
			ASSERT_TRUE(canvas.init());
			ASSERT_TRUE(canvas.create_scene("Off air"));
			ASSERT_TRUE(canvas.assign_scene_source(vertical, "shown-scene"));
			ASSERT_TRUE(canvas.assign_scene_source(vertical, "shown-scene"));
			EXPECT_TRUE(nbtest::wait_until([&] { return obs_source_showing(source); }, settle));
			// What the OBS scene holds is shown with it.
			EXPECT_TRUE(nbtest::wait_until([&] { return obs_source_showing(content); }, settle));

			way.let_go(canvas, vertical);
			EXPECT_TRUE(nbtest::wait_until([&] { return !obs_source_showing(source); }, settle));
			EXPECT_TRUE(nbtest::wait_until([&] { return !obs_source_showing(content); }, settle));
		}
	}
}

// The vertical scenes after a removed one move up in the canvas's list: each
// keeps its source shown, counted once, until the canvas lets go of it.
TEST(CanvasAssign, ScenesMovingUpAfterARemovalKeepTheirSourcesShownOnce)
{
	OBSSourceAutoRelease first = make_color_source("move-up-first", 100, 100);
	OBSSourceAutoRelease second = make_color_source("move-up-second", 100, 100);
	OBSSourceAutoRelease third = make_color_source("move-up-third", 100, 100);
	auto shown = [&] {
		return std::vector<bool>{obs_source_showing(first), obs_source_showing(second),
					 obs_source_showing(third)};
	};

	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.create_scene("Second"));
	ASSERT_TRUE(canvas.create_scene("Third"));
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "move-up-first"));
	ASSERT_TRUE(canvas.assign_scene_source("Second", "move-up-second"));
	ASSERT_TRUE(canvas.assign_scene_source("Third", "move-up-third"));
	EXPECT_TRUE(nbtest::wait_until([&] { return shown() == std::vector<bool>{true, true, true}; }, settle));

	const std::function<void()> let_go[] = {
		[&] { EXPECT_TRUE(canvas.remove_scene("Scene 1")); },
		[&] { EXPECT_TRUE(canvas.remove_scene("Second")); },
		[&] { canvas.shutdown(); },
	};
	const std::vector<bool> after[] = {{false, true, true}, {false, false, true}, {false, false, false}};
	for (size_t i = 0; i < std::size(let_go); i++) {
		SCOPED_TRACE("step " + std::to_string(i));
		let_go[i]();
		EXPECT_TRUE(nbtest::wait_until([&] { return shown() == after[i]; }, settle));
	}
}

// Mixer bit 5 across a run of operations, with the switch on and off. With it
// on, exactly the active vertical scene's source carries it; with it off, the
// canvas only ever clears it. A source the canvas never held keeps what it has.
TEST(CanvasAssign, AudioSwitchFollowsTheActiveScene)
{
	enum class Op { assign, activate, remove, shut_down };
	struct Step {
		Op op;
		const char *scene;
		const char *source; // "A", "B", "missing" or "" (assign only)
		bool a, b;          // bit 5 on source A and B afterwards
	};
	struct Run {
		bool use_audio;
		uint32_t initial_mixers; // given to both sources first
		std::vector<Step> steps;
	};
	const uint32_t set = ACTIVE_SCENE_AUDIO_MIXER;
	const Run runs[] = {
		{true,
		 0x03,
		 {
			 {Op::assign, "V1", "A", true, false},
			 {Op::assign, "V2", "B", true, false},
			 {Op::activate, "V2", "", false, true},
			 {Op::activate, "V1", "", true, false},
			 {Op::assign, "V1", "B", false, true},
			 {Op::assign, "V1", "A", true, false},
			 {Op::assign, "V1", "", false, false},
			 {Op::assign, "V1", "missing", false, false},
			 {Op::assign, "V1", "A", true, false},
			 {Op::remove, "V1", "", false, true},
			 {Op::shut_down, "", "", false, false},
		 }},
		{true,
		 0x03 | set,
		 {
			 // A is never assigned here; B is shared by both vertical scenes.
			 {Op::assign, "V2", "B", true, false},
			 {Op::assign, "V1", "B", true, true},
			 {Op::assign, "V2", "", true, true},
			 {Op::assign, "V2", "B", true, true},
			 {Op::assign, "V1", "", true, false},
			 {Op::activate, "V2", "", true, true},
			 {Op::shut_down, "", "", true, false},
		 }},
		{false,
		 0x03,
		 {
			 {Op::assign, "V1", "A", false, false},
			 {Op::assign, "V2", "B", false, false},
			 {Op::activate, "V2", "", false, false},
			 {Op::remove, "V1", "", false, false},
		 }},
		{false,
		 0x03 | set,
		 {
			 {Op::assign, "V1", "A", true, true},
			 {Op::assign, "V2", "B", true, true},
			 {Op::activate, "V2", "", true, true},
			 {Op::assign, "V1", "B", false, true},
			 {Op::remove, "V2", "", false, false},
			 {Op::shut_down, "", "", false, false},
		 }},
	};

	int run_index = 0;
	for (const Run &run : runs) {
		SCOPED_TRACE("run " + std::to_string(run_index));
		const std::string suffix = "-" + std::to_string(run_index++);
		const std::string name_a = "audio-a" + suffix, name_b = "audio-b" + suffix;
		OBSSourceAutoRelease a = canvastest::make_audio_source(name_a);
		OBSSourceAutoRelease b = canvastest::make_audio_source(name_b);
		obs_source_t *sa = a;
		obs_source_t *sb = b;
		obs_source_set_audio_mixers(sa, run.initial_mixers);
		obs_source_set_audio_mixers(sb, run.initial_mixers);

		CanvasConfig config;
		config.use_active_scene_audio = run.use_audio;
		VerticalCanvas canvas(config);
		ASSERT_TRUE(canvas.init());
		ASSERT_TRUE(canvas.rename_scene("Scene 1", "V1"));
		ASSERT_TRUE(canvas.create_scene("V2"));

		int step_index = 0;
		for (const Step &step : run.steps) {
			SCOPED_TRACE("step " + std::to_string(step_index++));
			const std::string key = step.source;
			const std::string source = key == "A"         ? name_a
						   : key == "B"       ? name_b
						   : key == "missing" ? "audio-missing" + suffix
								      : std::string();
			switch (step.op) {
			case Op::assign:
				EXPECT_EQ(canvas.assign_scene_source(step.scene, source), key != "missing");
				break;
			case Op::activate:
				EXPECT_TRUE(canvas.set_active_scene(step.scene));
				break;
			case Op::remove:
				EXPECT_TRUE(canvas.remove_scene(step.scene));
				break;
			case Op::shut_down:
				canvas.shutdown();
				break;
			}
			EXPECT_EQ(has_active_audio_bit(sa), step.a);
			EXPECT_EQ(has_active_audio_bit(sb), step.b);
			// The other tracks are never touched.
			EXPECT_EQ(obs_source_get_audio_mixers(sa) & ~ACTIVE_SCENE_AUDIO_MIXER, 0x03u);
			EXPECT_EQ(obs_source_get_audio_mixers(sb) & ~ACTIVE_SCENE_AUDIO_MIXER, 0x03u);
		}
		canvas.shutdown();
		obs_source_remove(sa);
		obs_source_remove(sb);
	}
}

} // namespace

// Switches between vertical scenes through the host's own transitions, read
// back from rendered frames of the view: a fade mixes the two pictures for
// its duration and ends on the next one, a cut (or a canvas without a mix)
// shows it at once, a switch during a fade ends on the scene asked for last
// and lets go of the one in between, and a scene collection let go of while
// a transition runs leaves nothing of it held.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <obs.h>
#include <obs.hpp>

#include "canvas-fixtures.hpp"
#include "canvas/vertical-canvas.hpp"
#include "canvas/vertical-transition.hpp"
#include "obs-host.hpp"
#include "process.hpp"

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr uint32_t green = 0xFF00FF00;

// What one pixel shows: one of the scenes' colours, a mix of two of them, or
// anything else (black: nothing shown).
enum class Look { red, green, blue, red_blue, red_green, green_blue, other };

const char *look_name(Look look)
{
	switch (look) {
	case Look::red:
		return "red";
	case Look::green:
		return "green";
	case Look::blue:
		return "blue";
	case Look::red_blue:
		return "red+blue";
	case Look::red_green:
		return "red+green";
	case Look::green_blue:
		return "green+blue";
	case Look::other:
		break;
	}
	return "other";
}

Look look_of(const uint8_t *rgba)
{
	const bool r = rgba[0] >= 40, g = rgba[1] >= 40, b = rgba[2] >= 40;
	if (rgba[0] > 215 && !g && !b)
		return Look::red;
	if (rgba[1] > 215 && !r && !b)
		return Look::green;
	if (rgba[2] > 215 && !r && !g)
		return Look::blue;
	if (r && b && !g)
		return Look::red_blue;
	if (r && g && !b)
		return Look::red_green;
	if (g && b && !r)
		return Look::green_blue;
	return Look::other;
}

struct Seen {
	Look look;
	milliseconds at; // since the switch
	uint8_t rgb[3];
};

std::string describe(const std::vector<Seen> &seen)
{
	std::string text;
	Look last = Look::other;
	for (size_t i = 0; i < seen.size(); i++)
		if (i == 0 || seen[i].look != last) {
			last = seen[i].look;
			text += std::string(look_name(last)) + "(" + std::to_string(seen[i].rgb[0]) + "," +
				std::to_string(seen[i].rgb[1]) + "," + std::to_string(seen[i].rgb[2]) + ")@" +
				std::to_string(seen[i].at.count()) + "ms ";
		}
	return text;
}

// A canvas with three vertical scenes, each showing a public colour source
// that covers the frame, "Red" active.
struct Rig {
	// Names of its own: the host keeps a removed source's name until the
	// source is destroyed.
	const std::string prefix = "transition-" + std::to_string(next_rig()) + "-";
	canvastest::UiQueue queue;
	VerticalCanvas canvas{CanvasConfig{}};
	OBSSourceAutoRelease red = canvastest::make_color_source(prefix + "red", 1080, 1920, canvastest::red);
	OBSSourceAutoRelease blue = canvastest::make_color_source(prefix + "blue", 1080, 1920, canvastest::blue);
	OBSSourceAutoRelease green_source = canvastest::make_color_source(prefix + "green", 1080, 1920, green);
	VerticalCanvas::VideoUse use;

	static int next_rig()
	{
		static int rigs = 0;
		return ++rigs;
	}

	Rig()
	{
		canvas.set_ui_poster(queue.poster());
		EXPECT_TRUE(canvas.init());
		for (auto [scene, source] : {std::pair{"Red", "red"}, {"Blue", "blue"}, {"Green", "green"}}) {
			EXPECT_TRUE(canvas.create_scene(scene));
			EXPECT_TRUE(canvas.assign_scene_source(scene, prefix + source));
		}
		// No mix yet: at once.
		EXPECT_TRUE(canvas.set_active_scene("Red"));
		// The host places a new item at its next frame.
		EXPECT_TRUE(shows(Look::red));
	}
	~Rig()
	{
		use.reset();
		canvas.shutdown();
		canvastest::discard(red);
		canvastest::discard(blue);
		canvastest::discard(green_source);
	}

	obs_source_t *transition() { return VerticalCanvasProbe::transition(canvas); }
	obs_source_t *scene_source(const std::string &name)
	{
		return obs_scene_get_source(VerticalCanvasProbe::private_scene(canvas, name));
	}

	// One frame, after the UI thread's tasks (the end of a transition).
	Look look(uint8_t *rgb = nullptr)
	{
		queue.drain();
		const canvastest::Frame frame = canvastest::render_view(VerticalCanvasProbe::view(canvas), 32, 32);
		if (!frame.width)
			return Look::other;
		if (rgb)
			std::copy(frame.pixel(16, 16), frame.pixel(16, 16) + 3, rgb);
		return look_of(frame.pixel(16, 16));
	}

	// Bounded: the host applies a new item's transform at its next frame.
	bool shows(Look wanted)
	{
		return nbtest::wait_until([&] { return look() == wanted; }, std::chrono::seconds(5));
	}

	// Frames from the switch on, until one shows `last` or `limit` passes.
	std::vector<Seen> watch_until(Look last, Clock::time_point since, milliseconds limit = milliseconds(5000))
	{
		std::vector<Seen> seen;
		for (;;) {
			Seen s = {};
			s.look = look(s.rgb);
			s.at = std::chrono::duration_cast<milliseconds>(Clock::now() - since);
			seen.push_back(s);
			const Look now = s.look;
			const auto at = s.at;
			if (now == last || at > limit)
				return seen;
		}
	}

	// The transition has ended (bounded wait) and shows `scene` alone.
	void expect_settled_on(const std::string &scene)
	{
		obs_source_t *tr = transition();
		ASSERT_NE(tr, nullptr);
		EXPECT_TRUE(nbtest::wait_until(
			[&] {
				look();
				return !obs_transition_is_active(tr);
			},
			std::chrono::seconds(5)))
			<< "the transition never ended";
		OBSSourceAutoRelease a = obs_transition_get_source(tr, OBS_TRANSITION_SOURCE_A);
		OBSSourceAutoRelease b = obs_transition_get_source(tr, OBS_TRANSITION_SOURCE_B);
		EXPECT_EQ(a.Get(), scene_source(scene));
		EXPECT_EQ(b.Get(), nullptr);
		EXPECT_EQ(canvastest::channel0_name(canvas), scene);
	}
};

bool has(const std::vector<Seen> &seen, Look look)
{
	for (const Seen &s : seen)
		if (s.look == look)
			return true;
	return false;
}

} // namespace

TEST(CanvasTransition, TheHostsKindsAreOfferedWithTheirNames)
{
	const std::vector<TransitionKind> kinds = transition_kinds();
	auto find = [&](const char *id) -> const TransitionKind * {
		for (const TransitionKind &kind : kinds)
			if (kind.id == id)
				return &kind;
		return nullptr;
	};
	for (const char *id : {"cut_transition", "fade_transition", "swipe_transition", "slide_transition",
			       "fade_to_color_transition", "wipe_transition"}) {
		SCOPED_TRACE(id);
		const TransitionKind *kind = find(id);
		ASSERT_NE(kind, nullptr);
		EXPECT_FALSE(kind->name.empty());
		EXPECT_NE(kind->name, kind->id) << "the host's display name";
	}
	EXPECT_EQ(find("obs_stinger_transition"), nullptr) << "needs a media file of its own";
	EXPECT_EQ(find("fade_transition")->name, "Fade");
	EXPECT_EQ(find("cut_transition")->name, "Cut");
}

// One switch from red to blue: what the frames show on the way.
TEST(CanvasTransition, ASwitchGoesThroughTheTransitionWhileTheMixExists)
{
	struct Case {
		const char *name;
		const char *kind;
		uint32_t duration_ms;
		bool mix;
		bool mixed; // frames of both scenes in between
	};
	const Case cases[] = {
		// Long enough that a look at the frame, slow on a loaded machine
		// (half a second seen), cannot step over the whole fade.
		{"fade", "fade_transition", 1500, true, true},
		{"cut", "cut_transition", 300, true, false},
		{"fade without a mix", "fade_transition", 300, false, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Rig rig;
		rig.canvas.set_transition({c.kind, c.duration_ms});
		ASSERT_NE(rig.transition(), nullptr);
		EXPECT_EQ(rig.canvas.transition().kind, c.kind);
		if (c.mix)
			rig.use = rig.canvas.use_video();

		const Clock::time_point start = Clock::now();
		ASSERT_TRUE(rig.canvas.set_active_scene("Blue"));
		const std::vector<Seen> seen = rig.watch_until(Look::blue, start);
		SCOPED_TRACE(describe(seen));
		ASSERT_EQ(seen.back().look, Look::blue);
		if (c.mixed) {
			EXPECT_TRUE(has(seen, Look::red_blue));
			// The fade takes its time (the host times it by its frames).
			EXPECT_GE(seen.back().at, milliseconds(c.duration_ms / 2));
			// Red, then the mix, then blue: never back.
			bool mixing = false;
			for (const Seen &s : seen) {
				if (s.look == Look::red_blue)
					mixing = true;
				else if (mixing)
					EXPECT_NE(s.look, Look::red) << s.at.count() << " ms";
			}
		} else {
			EXPECT_EQ(seen.size(), 1u) << "blue at the first frame";
		}
		rig.expect_settled_on("Blue");
		// Blue stays.
		for (int i = 0; i < 5; i++)
			EXPECT_EQ(rig.look(), Look::blue);
	}
}

// A third scene asked for while a fade runs: the host goes on from the scene
// asked for before (blue) to green, lets go of red and ends on green.
TEST(CanvasTransition, ASwitchDuringAFadeEndsOnTheSceneAskedForLast)
{
	Rig rig;
	rig.canvas.set_transition({"fade_transition", 1500});
	rig.use = rig.canvas.use_video();

	Clock::time_point start = Clock::now();
	ASSERT_TRUE(rig.canvas.set_active_scene("Blue"));
	const std::vector<Seen> first = rig.watch_until(Look::red_blue, start);
	ASSERT_EQ(first.back().look, Look::red_blue) << describe(first);
	ASSERT_TRUE(obs_transition_is_active(rig.transition()));

	start = Clock::now();
	ASSERT_TRUE(rig.canvas.set_active_scene("Green"));
	{
		OBSSourceAutoRelease b = obs_transition_get_source(rig.transition(), OBS_TRANSITION_SOURCE_B);
		EXPECT_EQ(b.Get(), rig.scene_source("Green"));
		OBSSourceAutoRelease a = obs_transition_get_source(rig.transition(), OBS_TRANSITION_SOURCE_A);
		EXPECT_EQ(a.Get(), rig.scene_source("Blue")) << "red is let go of";
	}
	const std::vector<Seen> second = rig.watch_until(Look::green, start);
	SCOPED_TRACE(describe(second));
	ASSERT_EQ(second.back().look, Look::green);
	// Red never again once the host has rendered the new transition (a
	// frame rendered beside the host's within the same tick may still show
	// what that tick had drawn).
	bool moved_on = false;
	for (const Seen &s : second) {
		moved_on = moved_on || s.look == Look::blue || s.look == Look::green_blue || s.look == Look::green;
		if (moved_on)
			EXPECT_TRUE(s.look == Look::blue || s.look == Look::green_blue || s.look == Look::green)
				<< look_name(s.look) << " at " << s.at.count() << " ms";
		EXPECT_NE(s.look, Look::red_green) << "no fade from red";
	}
	EXPECT_TRUE(has(second, Look::green_blue));
	rig.expect_settled_on("Green");
	EXPECT_EQ(rig.look(), Look::green);
}

// The host checks at a collection switch that nothing holds its sources: the
// transition in flight lets go of both scenes, and the collection's sources
// go once the host lets go of them. The active scene is shown again once the
// next collection has loaded.
TEST(CanvasTransition, ACollectionLetGoOfDuringATransitionLeavesNothingHeld)
{
	Rig rig;
	rig.canvas.set_transition({"fade_transition", 20000});
	rig.use = rig.canvas.use_video();
	const Clock::time_point start = Clock::now();
	ASSERT_TRUE(rig.canvas.set_active_scene("Blue"));
	const std::vector<Seen> seen = rig.watch_until(Look::red_blue, start);
	ASSERT_EQ(seen.back().look, Look::red_blue) << describe(seen);
	obs_source_t *tr = rig.transition();
	ASSERT_TRUE(obs_transition_is_active(tr));

	OBSWeakSourceAutoRelease weak_red = obs_source_get_weak_source(rig.red);
	OBSWeakSourceAutoRelease weak_blue = obs_source_get_weak_source(rig.blue);
	rig.canvas.detach_sources();
	EXPECT_FALSE(obs_transition_is_active(tr));
	for (auto target : {OBS_TRANSITION_SOURCE_A, OBS_TRANSITION_SOURCE_B}) {
		OBSSourceAutoRelease held = obs_transition_get_source(tr, target);
		EXPECT_EQ(held.Get(), nullptr);
	}
	EXPECT_EQ(rig.look(), Look::other) << "nothing shown";

	canvastest::discard(rig.red);
	canvastest::discard(rig.blue);
	for (obs_weak_source_t *weak : {weak_red.Get(), weak_blue.Get()})
		EXPECT_TRUE(nbtest::wait_until(
			[&] {
				OBSSourceAutoRelease alive = obs_weak_source_get_source(weak);
				return alive == nullptr;
			},
			std::chrono::seconds(10)));

	rig.canvas.attach_sources();
	EXPECT_EQ(canvastest::channel0_name(rig.canvas), "Blue");
	EXPECT_FALSE(obs_transition_is_active(tr));
	rig.canvas.set_transition({"fade_transition", 300});
	ASSERT_TRUE(rig.canvas.set_active_scene("Green"));
	const std::vector<Seen> after = rig.watch_until(Look::green, Clock::now());
	EXPECT_EQ(after.back().look, Look::green) << describe(after);
}

// A new kind is applied at once and keeps the scene shown; a kind the host
// does not have falls back to the default one, with one warning.
TEST(CanvasTransition, ANewKindKeepsTheSceneShown)
{
	Rig rig;
	rig.use = rig.canvas.use_video();
	obs_source_t *first = rig.transition();
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(obs_source_get_id(first), std::string(default_transition_kind));

	struct Case {
		const char *asked;
		const char *used;
	};
	const Case cases[] = {
		{"swipe_transition", "swipe_transition"},
		{"cut_transition", "cut_transition"},
		{"no_such_transition", "fade_transition"},
		{"slide_transition", "slide_transition"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.asked);
		const size_t mark = nbtest::HostLog::mark();
		rig.canvas.set_transition({c.asked, 400});
		ASSERT_NE(rig.transition(), nullptr);
		EXPECT_EQ(obs_source_get_id(rig.transition()), std::string(c.used));
		EXPECT_EQ(canvastest::channel0_name(rig.canvas), "Red");
		// The new transition went on the view sized: no empty frame.
		EXPECT_EQ(rig.look(), Look::red);
		EXPECT_EQ(nbtest::HostLog::count("is not available", mark), std::string(c.asked) == c.used ? 0u : 1u);
	}
}

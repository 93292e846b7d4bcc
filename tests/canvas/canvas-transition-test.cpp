// Switches between vertical scenes through the host's own transitions, read
// back from rendered frames of the view: a fade mixes the two pictures for
// its duration and ends on the next one, a cut (or a canvas without a mix)
// shows it at once, a switch during a fade ends on the scene asked for last
// and lets go of the one in between, and a scene collection let go of while
// a transition runs leaves nothing of it held.
//
// Every look at the view is one of the host's frames: rendered on the
// graphics thread between two of its frames, at the host's frame time, with
// the transition's time as the host reads it for that frame. What a frame
// shows is checked against that time, never against the wall clock, which a
// loaded machine or a sanitizer lets run far ahead of the host's frames.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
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

namespace {

constexpr uint32_t green = 0xFF00FF00;

// A small canvas (the smallest the settings take is 128 a side): a look
// renders both sides of a fade at the canvas's size, and the host renders
// the canvas's mix every frame, so a frame costs little even on a loaded
// machine. Only a 32 x 32 corner is read back.
constexpr uint32_t rig_width = 144;
constexpr uint32_t rig_height = 256;

// The fades whose frames are looked at. The host moves a fade on by whole
// frames (33 ms at the test host's rate), and a loaded machine makes a frame
// late, a few frames at most; the mixed middle of the fade (a fifth to four
// fifths of it) is 900 ms of the host's time.
constexpr uint32_t fade_ms = 1500;

// Safety bound for a watch: the host's frames come far sooner.
constexpr auto watch_bound = std::chrono::seconds(30);

// The stretch of a fade in which its frame is a mix of both pictures, however
// the host mixes them: from a fifth to four fifths of its time.
constexpr float mixed_from = 0.2f;
constexpr float mixed_until = 0.8f;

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

// One look at the view, as one of the host's frames.
struct Seen {
	Look look = Look::other;
	uint8_t rgb[3] = {};
	// The transition's time (0 to 1) as the host reads it, right before and
	// right after the frame was rendered.
	float t_before = 0.0f;
	float t_after = 0.0f;
	// The host's frame clock at the frame.
	uint64_t frame_time = 0;
	// The host's time since the switch, in ms.
	double host_ms = 0.0;

	bool in_the_middle() const { return t_before >= mixed_from && t_after <= mixed_until; }
};

std::string describe(const std::vector<Seen> &seen)
{
	std::string text;
	for (size_t i = 0; i < seen.size(); i++)
		if (i == 0 || seen[i].look != seen[i - 1].look || i + 1 == seen.size()) {
			char line[128];
			std::snprintf(line, sizeof(line), "%s(%u,%u,%u)@t=%.3f,%.0fms ", look_name(seen[i].look),
				      seen[i].rgb[0], seen[i].rgb[1], seen[i].rgb[2], seen[i].t_before,
				      seen[i].host_ms);
			text += line;
		}
	// How far the host's clock moved between two looks at most.
	double step = 0.0;
	for (size_t i = 1; i < seen.size(); i++)
		step = std::max(step, seen[i].host_ms - seen[i - 1].host_ms);
	text += "(" + std::to_string(seen.size()) + " frames, longest step " + std::to_string(int(step)) + " ms)";
	return text;
}

// A look rendered by the graphics thread between two of its frames: the
// host's frame clock and the transition's time stand still while it runs,
// and nothing of the host's own frame runs beside it. Handed back under a
// lock of its own, which does not rest on how the host's task queue wakes
// the thread that waits for it.
struct LookTask {
	obs_view_t *view = nullptr;
	obs_source_t *transition = nullptr;
	std::mutex mutex;
	Seen seen;
	bool rendered = false;

	static void run(void *param)
	{
		auto *task = static_cast<LookTask *>(param);
		std::lock_guard<std::mutex> lock(task->mutex);
		Seen &s = task->seen;
		s.frame_time = obs_get_video_frame_time();
		s.t_before = task->transition ? obs_transition_get_time(task->transition) : 1.0f;
		const canvastest::Frame frame = canvastest::render_view(task->view, 32, 32);
		s.t_after = task->transition ? obs_transition_get_time(task->transition) : 1.0f;
		task->rendered = frame.width != 0;
		if (task->rendered) {
			std::copy(frame.pixel(16, 16), frame.pixel(16, 16) + 3, s.rgb);
			s.look = look_of(frame.pixel(16, 16));
		}
	}
};

CanvasConfig rig_config()
{
	CanvasConfig config;
	config.width = rig_width;
	config.height = rig_height;
	return config;
}

// A canvas with three vertical scenes, each showing a public colour source
// that covers the frame, "Red" active.
struct Rig {
	// Names of its own: the host keeps a removed source's name until the
	// source is destroyed.
	const std::string prefix = "transition-" + std::to_string(next_rig()) + "-";
	canvastest::UiQueue queue;
	VerticalCanvas canvas{rig_config()};
	OBSSourceAutoRelease red =
		canvastest::make_color_source(prefix + "red", rig_width, rig_height, canvastest::red);
	OBSSourceAutoRelease blue =
		canvastest::make_color_source(prefix + "blue", rig_width, rig_height, canvastest::blue);
	OBSSourceAutoRelease green_source =
		canvastest::make_color_source(prefix + "green", rig_width, rig_height, green);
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

	// The next of the host's frames, after the UI thread's tasks (the end
	// of a transition). Waits for the graphics thread.
	Seen see()
	{
		queue.drain();
		LookTask task;
		task.view = VerticalCanvasProbe::view(canvas);
		task.transition = transition();
		obs_queue_task(OBS_TASK_GRAPHICS, LookTask::run, &task, true);
		std::lock_guard<std::mutex> lock(task.mutex);
		return task.seen;
	}
	Look look() { return see().look; }

	// Bounded: the host applies a new item's transform at its next frame.
	bool shows(Look wanted)
	{
		return nbtest::wait_until([&] { return look() == wanted; }, std::chrono::seconds(5));
	}

	// The host's frame clock now.
	static uint64_t host_now() { return obs_get_video_frame_time(); }

	// The host's frames from the switch (at the host's time `since`) on,
	// one by one, until one shows `last`.
	std::vector<Seen> watch_until(Look last, uint64_t since)
	{
		std::vector<Seen> seen;
		const auto bound = std::chrono::steady_clock::now() + watch_bound;
		for (;;) {
			Seen s = see();
			s.host_ms = (double(s.frame_time) - double(since)) / 1e6;
			seen.push_back(s);
			if (s.look == last || std::chrono::steady_clock::now() > bound)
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

// The host's clock through a watch: the transition's time never goes back.
void expect_time_goes_forward(const std::vector<Seen> &seen)
{
	for (size_t i = 1; i < seen.size(); i++) {
		EXPECT_GE(seen[i].frame_time, seen[i - 1].frame_time) << "frame " << i;
		EXPECT_GE(seen[i].t_before, seen[i - 1].t_after) << "frame " << i;
	}
}

// Every frame in the middle of the fade (by the host's time) shows `mix`,
// and the watch saw such a frame.
void expect_mixed_in_the_middle(const std::vector<Seen> &seen, Look mix)
{
	bool middle = false;
	for (const Seen &s : seen)
		if (s.in_the_middle()) {
			middle = true;
			EXPECT_EQ(s.look, mix) << "at t=" << s.t_before << ", " << s.host_ms << " ms";
		}
	EXPECT_TRUE(middle) << "no frame in the middle of the fade";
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
		{"fade", "fade_transition", fade_ms, true, true},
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

		const uint64_t start = Rig::host_now();
		ASSERT_TRUE(rig.canvas.set_active_scene("Blue"));
		const std::vector<Seen> seen = rig.watch_until(Look::blue, start);
		SCOPED_TRACE(describe(seen));
		ASSERT_EQ(seen.back().look, Look::blue);
		if (c.mixed) {
			expect_time_goes_forward(seen);
			// By the host's time: red while the fade has not moved yet,
			// the mix in its middle, and nothing but the two and their mix.
			for (const Seen &s : seen) {
				if (s.t_after <= 0.0f)
					EXPECT_EQ(s.look, Look::red) << "at " << s.host_ms << " ms";
				EXPECT_TRUE(s.look == Look::red || s.look == Look::red_blue || s.look == Look::blue)
					<< look_name(s.look) << " at t=" << s.t_before;
			}
			expect_mixed_in_the_middle(seen, Look::red_blue);
			EXPECT_TRUE(has(seen, Look::red_blue));
			// The fade takes its time: the host times it by its frames.
			EXPECT_GE(seen.back().frame_time - start, uint64_t(c.duration_ms / 2) * 1000000);
			// Red, then the mix, then blue: never back.
			bool mixing = false;
			for (const Seen &s : seen) {
				if (s.look == Look::red_blue)
					mixing = true;
				else if (mixing)
					EXPECT_NE(s.look, Look::red) << s.host_ms << " ms";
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
	rig.canvas.set_transition({"fade_transition", fade_ms});
	rig.use = rig.canvas.use_video();

	uint64_t start = Rig::host_now();
	ASSERT_TRUE(rig.canvas.set_active_scene("Blue"));
	const std::vector<Seen> first = rig.watch_until(Look::red_blue, start);
	ASSERT_EQ(first.back().look, Look::red_blue) << describe(first);
	ASSERT_TRUE(obs_transition_is_active(rig.transition()));

	start = Rig::host_now();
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
	// look in the frame of the switch, which the host had already
	// rendered, may still show what that frame had drawn).
	bool moved_on = false;
	for (const Seen &s : second) {
		moved_on = moved_on || s.look == Look::blue || s.look == Look::green_blue || s.look == Look::green;
		if (moved_on)
			EXPECT_TRUE(s.look == Look::blue || s.look == Look::green_blue || s.look == Look::green)
				<< look_name(s.look) << " at " << s.host_ms << " ms";
		EXPECT_NE(s.look, Look::red_green) << "no fade from red";
	}
	// A fade of its own from blue, timed by the host from the switch on.
	expect_time_goes_forward(second);
	expect_mixed_in_the_middle(second, Look::green_blue);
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
	const uint64_t start = Rig::host_now();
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
	const std::vector<Seen> after = rig.watch_until(Look::green, Rig::host_now());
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

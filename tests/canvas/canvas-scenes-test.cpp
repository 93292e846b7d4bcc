// The canvas's life cycle and its scene list, checked through the host: the
// view's video mix, channel 0, the private scenes' host names and the host's
// own scene list.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <media-io/video-io.h>
#include <obs.h>
#include <obs.hpp>

#include "canvas-fixtures.hpp"
#include "canvas/vertical-canvas.hpp"
#include "obs-host.hpp"
#include "process.hpp"

using canvastest::channel0_name;
using canvastest::host_scene_names;
using nbtest::HostLog;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

using Names = std::vector<std::string>;

bool in_host_list(const std::string &name)
{
	const Names names = host_scene_names();
	return std::find(names.begin(), names.end(), name) != names.end();
}

// Our own lines logged since `mark`.
size_t own_lines_since(size_t mark)
{
	return HostLog::count(tag, mark);
}

struct ConfigCase {
	CanvasConfig config;
	const char *info_line;
};

TEST(CanvasLifecycle, InitBuildsMixAtConfiguredSizeWithDefaultScene)
{
	CanvasConfig portrait_60;
	portrait_60.width = 720;
	portrait_60.height = 1280;
	portrait_60.fps_num = 60000;
	portrait_60.fps_den = 1001;
	const ConfigCase cases[] = {
		{CanvasConfig{}, "Canvas initialised: 1080x1920 @ 30/1 fps"},
		{portrait_60, "Canvas initialised: 720x1280 @ 60000/1001 fps"},
	};

	obs_video_info host = {};
	ASSERT_TRUE(obs_get_video_info(&host));

	for (const ConfigCase &c : cases) {
		SCOPED_TRACE(c.info_line);
		const size_t mark = HostLog::mark();
		VerticalCanvas canvas(c.config);
		EXPECT_FALSE(canvas.initialised());
		EXPECT_EQ(canvas.video(), nullptr);
		EXPECT_EQ(canvas.audio(), nullptr);
		EXPECT_EQ(VerticalCanvasProbe::view(canvas), nullptr);

		ASSERT_TRUE(canvas.init());
		EXPECT_TRUE(canvas.initialised());
		// No mix until something uses it.
		EXPECT_EQ(canvas.video(), nullptr);
		VerticalCanvas::VideoUse use = canvas.use_video();
		ASSERT_NE(canvas.video(), nullptr);
		EXPECT_EQ(use.video(), canvas.video());
		EXPECT_EQ(canvas.audio(), obs_get_audio());

		// The mix as the host reports it: our size and rate, the host's format.
		const video_output_info *info = video_output_get_info(canvas.video());
		ASSERT_NE(info, nullptr);
		EXPECT_EQ(video_output_get_width(canvas.video()), c.config.width);
		EXPECT_EQ(video_output_get_height(canvas.video()), c.config.height);
		EXPECT_EQ(info->fps_num, c.config.fps_num);
		EXPECT_EQ(info->fps_den, c.config.fps_den);
		EXPECT_EQ(info->format, host.output_format);
		EXPECT_EQ(info->colorspace, host.colorspace);
		EXPECT_EQ(info->range, host.range);

		EXPECT_EQ(canvas.scene_names(), Names{"Scene 1"});
		EXPECT_EQ(canvas.active_scene_name(), "Scene 1");
		EXPECT_EQ(channel0_name(canvas), "Scene 1");
		EXPECT_EQ(canvas.active_scene_source(), nullptr);
		EXPECT_TRUE(HostLog::contains(tag + "Scene created: Scene 1", mark));
		EXPECT_TRUE(HostLog::contains(tag + c.info_line, mark));
		EXPECT_EQ(canvas.config().width, c.config.width);
		EXPECT_EQ(canvas.config().fps_den, c.config.fps_den);
	}
}

TEST(CanvasLifecycle, InitTwiceWarnsAndShutdownTwiceIsSilent)
{
	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.create_scene("Second"));
	VerticalCanvas::VideoUse use = canvas.use_video();
	video_t *video = canvas.video();
	ASSERT_NE(video, nullptr);
	obs_view_t *view = VerticalCanvasProbe::view(canvas);

	size_t mark = HostLog::mark();
	EXPECT_TRUE(canvas.init());
	EXPECT_EQ(HostLog::count(tag + "VerticalCanvas already initialised", mark), 1u);
	EXPECT_EQ(own_lines_since(mark), 1u);
	EXPECT_EQ(canvas.video(), video);
	EXPECT_EQ(VerticalCanvasProbe::view(canvas), view);
	EXPECT_EQ(canvas.scene_names(), (Names{"Scene 1", "Second"}));

	mark = HostLog::mark();
	canvas.shutdown();
	EXPECT_EQ(HostLog::count(tag + "Canvas shut down", mark), 1u);
	EXPECT_FALSE(canvas.initialised());
	EXPECT_EQ(canvas.video(), nullptr);
	EXPECT_EQ(canvas.audio(), nullptr);
	EXPECT_EQ(VerticalCanvasProbe::view(canvas), nullptr);
	EXPECT_TRUE(canvas.scene_names().empty());
	EXPECT_EQ(canvas.active_scene_name(), "");

	mark = HostLog::mark();
	canvas.shutdown();
	EXPECT_EQ(own_lines_since(mark), 0u);

	// The same object comes up again with a fresh view and default scene,
	// and a mix for the use still held.
	ASSERT_TRUE(canvas.init());
	EXPECT_NE(canvas.video(), nullptr);
	EXPECT_EQ(canvas.scene_names(), Names{"Scene 1"});
	EXPECT_EQ(channel0_name(canvas), "Scene 1");
}

TEST(CanvasLifecycle, DestructorShutsDownAnInitialisedCanvas)
{
	OBSWeakSourceAutoRelease private_scene;
	size_t mark = HostLog::mark();
	{
		VerticalCanvas canvas{CanvasConfig{}};
		ASSERT_TRUE(canvas.init());
		private_scene = obs_source_get_weak_source(
			obs_scene_get_source(VerticalCanvasProbe::private_scene(canvas, "Scene 1")));
	}
	EXPECT_EQ(HostLog::count(tag + "Canvas shut down", mark), 1u);
	EXPECT_TRUE(nbtest::wait_until(
		[&] {
			OBSSourceAutoRelease alive = obs_weak_source_get_source(private_scene);
			return alive == nullptr;
		},
		std::chrono::seconds(10)));

	// A canvas never initialised goes without a host call or a line.
	mark = HostLog::mark();
	{
		VerticalCanvas canvas{CanvasConfig{}};
	}
	EXPECT_EQ(own_lines_since(mark), 0u);
}

// Scenes may be made before init (create_scene does not need the view): they
// must reach channel 0 once the view exists, and must not outlive the canvas
// when it never came up.
TEST(CanvasLifecycle, ScenesMadeBeforeInitAreShownLaterAndReleasedAnyway)
{
	{
		VerticalCanvas canvas{CanvasConfig{}};
		ASSERT_TRUE(canvas.create_scene("Early"));
		EXPECT_EQ(canvas.active_scene_name(), "Early");
		ASSERT_TRUE(canvas.init());
		EXPECT_EQ(canvas.scene_names(), (Names{"Early", "Scene 1"}));
		EXPECT_EQ(canvas.active_scene_name(), "Early");
		EXPECT_EQ(channel0_name(canvas), "Early");
	}

	OBSWeakSourceAutoRelease early;
	{
		VerticalCanvas canvas{CanvasConfig{}};
		ASSERT_TRUE(canvas.create_scene("Never initialised"));
		early = obs_source_get_weak_source(
			obs_scene_get_source(VerticalCanvasProbe::private_scene(canvas, "Never initialised")));
		ASSERT_NE(early.Get(), nullptr);
	}
	EXPECT_TRUE(nbtest::wait_until(
		[&] {
			OBSSourceAutoRelease alive = obs_weak_source_get_source(early);
			return alive == nullptr;
		},
		std::chrono::seconds(10)));
}

TEST(CanvasScenes, ActiveSceneFollowsCreateRemoveAndSwitch)
{
	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.create_scene("A"));
	ASSERT_TRUE(canvas.create_scene("B"));
	// A new scene never takes over from an active one.
	EXPECT_EQ(canvas.active_scene_name(), "Scene 1");
	EXPECT_EQ(canvas.scene_names(), (Names{"Scene 1", "A", "B"}));

	size_t mark = HostLog::mark();
	ASSERT_TRUE(canvas.set_active_scene("A"));
	EXPECT_TRUE(HostLog::contains(tag + "Active scene: A", mark));
	EXPECT_EQ(channel0_name(canvas), "A");

	mark = HostLog::mark();
	EXPECT_TRUE(canvas.set_active_scene("A"));
	EXPECT_EQ(own_lines_since(mark), 0u);

	// Removing the active second of three: the first takes over, silently.
	mark = HostLog::mark();
	ASSERT_TRUE(canvas.remove_scene("A"));
	EXPECT_TRUE(HostLog::contains(tag + "Scene removed: A", mark));
	EXPECT_FALSE(HostLog::contains(tag + "Active scene:", mark));
	EXPECT_EQ(canvas.scene_names(), (Names{"Scene 1", "B"}));
	EXPECT_EQ(canvas.active_scene_name(), "Scene 1");
	EXPECT_EQ(channel0_name(canvas), "Scene 1");

	// Removing one before the active one keeps the same scene active.
	ASSERT_TRUE(canvas.set_active_scene("B"));
	ASSERT_TRUE(canvas.remove_scene("Scene 1"));
	EXPECT_EQ(canvas.scene_names(), Names{"B"});
	EXPECT_EQ(canvas.active_scene_name(), "B");
	EXPECT_EQ(channel0_name(canvas), "B");

	// The last one: nothing active, channel 0 empty; the next one takes over.
	ASSERT_TRUE(canvas.remove_scene("B"));
	EXPECT_TRUE(canvas.scene_names().empty());
	EXPECT_EQ(canvas.active_scene_name(), "");
	EXPECT_EQ(channel0_name(canvas), "");
	EXPECT_EQ(canvas.active_scene_source(), nullptr);
	ASSERT_TRUE(canvas.create_scene("C"));
	EXPECT_EQ(canvas.active_scene_name(), "C");
	EXPECT_EQ(channel0_name(canvas), "C");
}

TEST(CanvasScenes, RenameChangesTheHostNameAndKeepsEverythingElse)
{
	OBSSourceAutoRelease landscape = canvastest::make_color_source("rename-landscape", 1920, 1080);
	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.create_scene("Other"));
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "rename-landscape"));
	const auto before = canvastest::scene_items(VerticalCanvasProbe::private_scene(canvas, "Scene 1"));
	ASSERT_EQ(before.size(), 1u);

	size_t mark = HostLog::mark();
	ASSERT_TRUE(canvas.rename_scene("Scene 1", "Main"));
	EXPECT_TRUE(HostLog::contains(tag + "Scene renamed: Scene 1 -> Main", mark));
	obs_scene_t *scene = VerticalCanvasProbe::private_scene(canvas, "Main");
	ASSERT_NE(scene, nullptr);
	EXPECT_STREQ(obs_source_get_name(obs_scene_get_source(scene)), "Main");
	// The same picture under the new name: one item, same source, same place.
	const auto after = canvastest::scene_items(scene);
	ASSERT_EQ(after.size(), 1u);
	EXPECT_EQ(after[0].source, landscape.Get());
	EXPECT_EQ(after[0].info.pos.x, before[0].info.pos.x);
	EXPECT_EQ(after[0].info.pos.y, before[0].info.pos.y);
	EXPECT_EQ(after[0].info.scale.x, before[0].info.scale.x);
	EXPECT_EQ(after[0].info.alignment, before[0].info.alignment);
	EXPECT_TRUE(obs_source_showing(landscape));
	EXPECT_EQ(canvas.scene_names(), (Names{"Main", "Other"}));
	EXPECT_EQ(canvas.scene_source("Other"), "");
	EXPECT_EQ(canvas.active_scene_name(), "Main");
	EXPECT_EQ(channel0_name(canvas), "Main");
	EXPECT_EQ(canvas.scene_source("Main"), "rename-landscape");
	EXPECT_EQ(canvas.scene_source("Scene 1"), "");
	EXPECT_EQ(canvas.active_scene_source(), landscape.Get());

	// A scene off the air renames the same way and stays off the air.
	ASSERT_TRUE(canvas.rename_scene("Other", "Side"));
	EXPECT_STREQ(obs_source_get_name(obs_scene_get_source(VerticalCanvasProbe::private_scene(canvas, "Side"))),
		     "Side");
	EXPECT_EQ(channel0_name(canvas), "Main");
	ASSERT_TRUE(canvas.set_active_scene("Side"));
	EXPECT_EQ(channel0_name(canvas), "Side");
	ASSERT_TRUE(canvas.set_active_scene("Main"));

	mark = HostLog::mark();
	EXPECT_TRUE(canvas.rename_scene("Main", "Main"));
	EXPECT_EQ(own_lines_since(mark), 0u);

	// Private: in none of the host's lists, under either name.
	for (const char *name : {"Scene 1", "Main", "Other", "Side"}) {
		SCOPED_TRACE(name);
		EXPECT_FALSE(in_host_list(name));
		OBSSourceAutoRelease found = obs_get_source_by_name(name);
		EXPECT_EQ(found.Get(), nullptr);
	}
}

TEST(CanvasScenes, NamesDifferingInCaseAreDistinct)
{
	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.create_scene("scene 1"));
	ASSERT_TRUE(canvas.create_scene("Scene 1 "));
	EXPECT_EQ(canvas.scene_names(), (Names{"Scene 1", "scene 1", "Scene 1 "}));
	ASSERT_TRUE(canvas.set_active_scene("scene 1"));
	EXPECT_EQ(channel0_name(canvas), "scene 1");
	EXPECT_FALSE(canvas.remove_scene("SCENE 1"));
	EXPECT_TRUE(canvas.rename_scene("Scene 1 ", "SCENE 1"));
	EXPECT_EQ(canvas.scene_names(), (Names{"Scene 1", "scene 1", "SCENE 1"}));
}

// Every refused request: false, its warning, and nothing changed as the host sees it.
TEST(CanvasScenes, RefusedRequestsWarnAndChangeNothing)
{
	OBSSourceAutoRelease shown = canvastest::make_color_source("refused-shown", 1920, 1080);
	OBSSourceAutoRelease spare = canvastest::make_color_source("refused-spare", 1080, 1920);

	struct RefusedCase {
		const char *what;
		std::function<bool(VerticalCanvas &)> request;
		std::string warning;
	};
	const RefusedCase cases[] = {
		{"remove unknown", [](VerticalCanvas &c) { return c.remove_scene("Nope"); },
		 "remove_scene — not found: Nope"},
		{"remove other case", [](VerticalCanvas &c) { return c.remove_scene("scene 1"); },
		 "remove_scene — not found: scene 1"},
		{"activate unknown", [](VerticalCanvas &c) { return c.set_active_scene("Nope"); },
		 "set_active_scene — not found: Nope"},
		{"rename unknown", [](VerticalCanvas &c) { return c.rename_scene("Nope", "Fresh"); },
		 "rename_scene — not found: Nope"},
		{"rename onto used", [](VerticalCanvas &c) { return c.rename_scene("Scene 1", "Side"); },
		 "rename_scene — name already in use: Side"},
		{"assign unknown", [](VerticalCanvas &c) { return c.assign_scene_source("Nope", "refused-spare"); },
		 "assign_scene_source — scene not found: Nope"},
		{"create duplicate", [](VerticalCanvas &c) { return c.create_scene("Side"); },
		 "Scene already exists: Side"},
	};

	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.create_scene("Side"));
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "refused-shown"));
	obs_scene_t *scene1 = VerticalCanvasProbe::private_scene(canvas, "Scene 1");

	for (const RefusedCase &c : cases) {
		SCOPED_TRACE(c.what);
		const size_t mark = HostLog::mark();
		EXPECT_FALSE(c.request(canvas));
		EXPECT_EQ(HostLog::count(tag + c.warning, mark), 1u);
		EXPECT_EQ(own_lines_since(mark), 1u);
		EXPECT_EQ(canvas.scene_names(), (Names{"Scene 1", "Side"}));
		EXPECT_EQ(canvas.active_scene_name(), "Scene 1");
		EXPECT_EQ(channel0_name(canvas), "Scene 1");
		EXPECT_EQ(canvas.scene_source("Scene 1"), "refused-shown");
		EXPECT_EQ(canvas.scene_source("Side"), "");
		EXPECT_EQ(canvas.active_scene_source(), shown.Get());
		const auto items = canvastest::scene_items(scene1);
		ASSERT_EQ(items.size(), 1u);
		EXPECT_EQ(items[0].source, shown.Get());
		EXPECT_STREQ(obs_source_get_name(obs_scene_get_source(scene1)), "Scene 1");
	}
	EXPECT_EQ(canvas.scene_source("Nope"), "");

	// On an empty canvas too.
	ASSERT_TRUE(canvas.remove_scene("Scene 1"));
	ASSERT_TRUE(canvas.remove_scene("Side"));
	const size_t mark = HostLog::mark();
	EXPECT_FALSE(canvas.remove_scene("Scene 1"));
	EXPECT_FALSE(canvas.set_active_scene("Scene 1"));
	EXPECT_TRUE(HostLog::contains(tag + "remove_scene — not found: Scene 1", mark));
	EXPECT_TRUE(HostLog::contains(tag + "set_active_scene — not found: Scene 1", mark));
	EXPECT_EQ(canvas.scene_source("Scene 1"), "");
	EXPECT_EQ(canvas.active_scene_name(), "");
}

} // namespace

// The host renders and converts every mix each frame whether anything reads
// it: the canvas has one only while a use is held.
TEST(CanvasLifecycle, TheMixExistsOnlyWhileSomethingUsesIt)
{
	VerticalCanvas canvas{CanvasConfig{}};
	EXPECT_FALSE(canvas.use_video().video()) << "no use before init";
	EXPECT_EQ(canvas.video_users(), 0u);
	ASSERT_TRUE(canvas.init());
	EXPECT_EQ(canvas.video(), nullptr);

	size_t mark = HostLog::mark();
	VerticalCanvas::VideoUse first = canvas.use_video();
	ASSERT_NE(first.video(), nullptr);
	EXPECT_TRUE(HostLog::contains(tag + "Vertical video mix in use: 1080x1920 @ 30/1 fps", mark));
	VerticalCanvas::VideoUse second = canvas.use_video();
	EXPECT_EQ(second.video(), first.video());
	EXPECT_EQ(canvas.video_users(), 2u);
	// A moved use is still one use.
	VerticalCanvas::VideoUse moved = std::move(second);
	EXPECT_EQ(second.video(), nullptr);
	EXPECT_EQ(canvas.video_users(), 2u);

	mark = HostLog::mark();
	first.reset();
	EXPECT_NE(canvas.video(), nullptr);
	EXPECT_FALSE(HostLog::contains(tag + "Vertical video mix idle", mark));
	moved.reset();
	EXPECT_EQ(canvas.video(), nullptr);
	EXPECT_EQ(canvas.video_users(), 0u);
	EXPECT_TRUE(HostLog::contains(tag + "Vertical video mix idle: nothing uses it", mark));
	// The view keeps its scene on air meanwhile, and a new use brings a new mix at once.
	EXPECT_EQ(channel0_name(canvas), "Scene 1");
	VerticalCanvas::VideoUse again = canvas.use_video();
	ASSERT_NE(again.video(), nullptr);
	EXPECT_EQ(video_output_get_width(again.video()), 1080u);

	// A use held across shutdown gives nothing back to a canvas that is gone.
	canvas.shutdown();
	EXPECT_EQ(again.video(), nullptr);
	again.reset();
	EXPECT_EQ(canvas.video_users(), 0u);
}

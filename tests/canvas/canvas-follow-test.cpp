// The canvas following the host: a scene collection let go of and bound again
// (by UUID, then name), an OBS scene renamed, removed and created again, each
// reported on other threads than the UI thread.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <obs.h>
#include <obs.hpp>

#include "canvas-fixtures.hpp"
#include "canvas/vertical-canvas.hpp"
#include "obs-host.hpp"
#include "process.hpp"

using canvastest::scene_items;
using canvastest::TestScene;
using nbtest::HostLog;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

// A canvas with the test's queue and a count of its change reports.
struct Followed {
	canvastest::UiQueue queue;
	std::atomic<int> changes{0};
	VerticalCanvas canvas{CanvasConfig{}};

	Followed()
	{
		canvas.set_ui_poster(queue.poster());
		canvas.set_change_listener([this] { changes++; });
	}
};

bool gone(obs_weak_source_t *weak)
{
	return nbtest::wait_until(
		[&] {
			OBSSourceAutoRelease alive = obs_weak_source_get_source(weak);
			return alive == nullptr;
		},
		std::chrono::seconds(10));
}

// Whether the centre of the view's frame (as the mix renders it) is red.
bool centre_is_red(VerticalCanvas &canvas)
{
	const canvastest::Frame frame = canvastest::render_view(VerticalCanvasProbe::view(canvas), 108, 192);
	if (frame.width == 0)
		return false;
	const uint8_t *p = frame.pixel(54, 96);
	return p[0] > 200 && p[1] < 40 && p[2] < 40;
}

std::string uuid_of(obs_source_t *source)
{
	return obs_source_get_uuid(source);
}

} // namespace

// Letting go of a collection releases every reference into it, so that the
// host can destroy its sources; the names stay, and binding again prefers the
// UUID over the name.
TEST(CanvasFollow, CollectionIsLetGoOfAndBoundAgainByUuidThenName)
{
	Followed f;
	ASSERT_TRUE(f.canvas.init());
	ASSERT_TRUE(f.canvas.create_scene("Side"));
	auto gameplay = std::make_unique<TestScene>("follow-gameplay");
	auto camera = std::make_unique<TestScene>("follow-camera");
	const std::string gameplay_uuid = uuid_of(gameplay->source());
	ASSERT_TRUE(f.canvas.assign_scene_source("Scene 1", "follow-gameplay"));
	ASSERT_TRUE(f.canvas.assign_scene_source("Side", "follow-camera"));
	EXPECT_EQ(f.canvas.scene_source_uuid("Scene 1"), gameplay_uuid);
	ASSERT_NE(f.canvas.acquire_active_scene_source(), nullptr);

	OBSWeakSourceAutoRelease weak_gameplay = obs_source_get_weak_source(gameplay->source());
	OBSWeakSourceAutoRelease weak_camera = obs_source_get_weak_source(camera->source());

	size_t mark = HostLog::mark();
	f.canvas.detach_sources();
	EXPECT_TRUE(HostLog::contains(tag + "Scene collection changing — released 2 OBS source(s), names kept", mark));
	EXPECT_TRUE(f.canvas.sources_detached());
	for (const char *name : {"Scene 1", "Side"}) {
		SCOPED_TRACE(name);
		EXPECT_TRUE(scene_items(VerticalCanvasProbe::private_scene(f.canvas, name)).empty());
		EXPECT_TRUE(f.canvas.scene_source_missing(name));
	}
	EXPECT_EQ(f.canvas.scene_source("Scene 1"), "follow-gameplay");
	EXPECT_EQ(f.canvas.scene_source_uuid("Scene 1"), gameplay_uuid);
	EXPECT_EQ(f.canvas.active_scene_source(), nullptr);
	EXPECT_FALSE(f.canvas.acquire_active_scene_source());
	// The channel still shows the (now empty) private scene: a stream goes on.
	EXPECT_EQ(canvastest::channel0_name(f.canvas), "Scene 1");

	// The host clears the collection: nothing of ours keeps a source alive,
	// and what the host reports meanwhile binds nothing.
	gameplay.reset();
	camera.reset();
	EXPECT_TRUE(gone(weak_gameplay));
	EXPECT_TRUE(gone(weak_camera));
	f.queue.drain();
	EXPECT_EQ(f.changes.load(), 0);

	// The next collection: "follow-camera" again (a new source of that
	// name), and the old gameplay scene's UUID on a scene of another name.
	OBSDataAutoRelease settings = obs_data_create();
	OBSDataAutoRelease saved = obs_data_create();
	obs_data_set_string(saved, "id", "scene");
	obs_data_set_string(saved, "name", "follow-gameplay-renamed");
	obs_data_set_string(saved, "uuid", gameplay_uuid.c_str());
	obs_data_set_obj(saved, "settings", settings);
	OBSSourceAutoRelease by_uuid = obs_load_source(saved);
	ASSERT_TRUE(by_uuid);
	ASSERT_EQ(uuid_of(by_uuid), gameplay_uuid);
	TestScene by_name_decoy("follow-gameplay");
	TestScene camera_again("follow-camera");
	f.queue.drain();
	EXPECT_TRUE(f.canvas.scene_source_missing("Side"));

	mark = HostLog::mark();
	f.canvas.attach_sources();
	EXPECT_TRUE(HostLog::contains(tag + "Scene collection loaded — 2 OBS source(s) bound, 0 missing", mark));
	EXPECT_FALSE(f.canvas.sources_detached());
	EXPECT_EQ(f.canvas.scene_source("Scene 1"), "follow-gameplay-renamed");
	EXPECT_EQ(f.canvas.scene_source("Side"), "follow-camera");
	EXPECT_EQ(f.canvas.scene_source_uuid("Side"), uuid_of(camera_again.source()));
	const auto items = scene_items(VerticalCanvasProbe::private_scene(f.canvas, "Scene 1"));
	ASSERT_EQ(items.size(), 1u);
	EXPECT_EQ(items[0].source, by_uuid.Get());
	EXPECT_EQ(f.canvas.acquire_active_scene_source().Get(), by_uuid.Get());

	f.canvas.shutdown();
	obs_source_remove(by_uuid);
}

// A collection with no source of the kept name: the vertical scene stays
// empty and missing; one made later is picked up.
TEST(CanvasFollow, MissingAfterASwitchIsPickedUpWhenCreated)
{
	Followed f;
	ASSERT_TRUE(f.canvas.init());
	{
		TestScene first("follow-later");
		ASSERT_TRUE(f.canvas.assign_scene_source("Scene 1", "follow-later"));
		f.canvas.detach_sources();
	}
	size_t mark = HostLog::mark();
	f.canvas.attach_sources();
	EXPECT_TRUE(HostLog::contains(
		tag + "Scene 'Scene 1': OBS source 'follow-later' not in this scene collection (missing)", mark));
	EXPECT_TRUE(HostLog::contains(tag + "Scene collection loaded — 0 OBS source(s) bound, 1 missing", mark));
	EXPECT_TRUE(f.canvas.scene_source_missing("Scene 1"));
	f.queue.drain();

	mark = HostLog::mark();
	TestScene later("follow-later");
	EXPECT_EQ(f.queue.pending(), 1u);
	EXPECT_EQ(f.queue.drain(), 1u);
	EXPECT_TRUE(HostLog::contains(tag + "Scene 'Scene 1': OBS source 'follow-later' found again", mark));
	EXPECT_FALSE(f.canvas.scene_source_missing("Scene 1"));
	EXPECT_EQ(f.changes.load(), 1);
	EXPECT_EQ(f.canvas.acquire_active_scene_source().Get(), later.source());
	f.canvas.shutdown();
}

// Rename, removal and creation again, each reported by the host on another
// thread and handled when the UI thread runs its queue: the stream (the
// private scene's item) and the preview (the handed-over source) agree.
TEST(CanvasFollow, RenameRemoveAndRecreateFromAnotherThread)
{
	Followed f;
	ASSERT_TRUE(f.canvas.init());
	auto scene = std::make_unique<TestScene>("follow-old");
	OBSSourceAutoRelease fill = canvastest::make_color_source("follow-fill", 1920, 1080, canvastest::red);
	obs_scene_add(*scene, fill);
	ASSERT_TRUE(f.canvas.assign_scene_source("Scene 1", "follow-old"));
	obs_scene_t *vertical = VerticalCanvasProbe::private_scene(f.canvas, "Scene 1");
	EXPECT_TRUE(centre_is_red(f.canvas));

	auto on_host_thread = [](const std::function<void()> &work) {
		std::thread thread(work);
		thread.join();
	};

	// Renamed: nothing happens until the UI thread runs the task.
	size_t mark = HostLog::mark();
	on_host_thread([&] { obs_source_set_name(scene->source(), "follow-new"); });
	EXPECT_EQ(f.canvas.scene_source("Scene 1"), "follow-old");
	f.queue.drain();
	EXPECT_TRUE(HostLog::contains(tag + "Scene 'Scene 1': OBS source renamed 'follow-old' → 'follow-new'", mark));
	EXPECT_EQ(f.canvas.scene_source("Scene 1"), "follow-new");
	EXPECT_EQ(scene_items(vertical).size(), 1u);
	EXPECT_EQ(f.changes.load(), 1);

	// Removed: the preview lets go at once, the rest on the UI thread.
	mark = HostLog::mark();
	OBSWeakSourceAutoRelease weak = obs_source_get_weak_source(scene->source());
	on_host_thread([&] { obs_source_remove(scene->source()); });
	EXPECT_FALSE(f.canvas.acquire_active_scene_source());
	f.queue.drain();
	EXPECT_TRUE(HostLog::contains(
		tag + "Scene 'Scene 1': OBS source 'follow-new' removed — vertical scene left empty", mark));
	EXPECT_TRUE(scene_items(vertical).empty());
	EXPECT_FALSE(centre_is_red(f.canvas));
	EXPECT_EQ(f.canvas.active_scene_source(), nullptr);
	EXPECT_TRUE(f.canvas.scene_source_missing("Scene 1"));
	EXPECT_EQ(f.canvas.scene_source("Scene 1"), "follow-new");
	EXPECT_EQ(f.changes.load(), 2);
	scene.reset();
	EXPECT_TRUE(gone(weak));

	// Created again under the kept name, on another thread.
	std::unique_ptr<TestScene> again;
	on_host_thread([&] { again = std::make_unique<TestScene>("follow-new"); });
	f.queue.drain();
	const auto items = scene_items(vertical);
	ASSERT_EQ(items.size(), 1u);
	EXPECT_EQ(items[0].source, again->source());
	EXPECT_EQ(f.canvas.acquire_active_scene_source().Get(), again->source());
	EXPECT_EQ(f.canvas.scene_source_uuid("Scene 1"), uuid_of(again->source()));
	EXPECT_EQ(f.changes.load(), 3);

	// Many reports in a row make one task.
	for (int i = 0; i < 20; i++) {
		OBSSourceAutoRelease noise = canvastest::make_color_source("follow-noise-" + std::to_string(i), 8, 8);
		obs_source_remove(noise);
	}
	EXPECT_EQ(f.queue.pending(), 1u);
	f.queue.drain();
	EXPECT_EQ(f.changes.load(), 3);
	f.canvas.shutdown();
	obs_source_remove(fill);
}

// The OBS scene a vertical scene follows keeps the link through a rename, by
// its UUID (learnt from the name when none was given), and the name while
// that scene is missing.
TEST(CanvasFollow, AFollowedSceneKeepsItsLinkThroughARename)
{
	Followed f;
	ASSERT_TRUE(f.canvas.init());
	ASSERT_TRUE(f.canvas.create_scene("Chat"));
	auto chatting = std::make_unique<TestScene>("follow-chatting");
	EXPECT_EQ(f.canvas.scene_follow("Chat"), "");
	EXPECT_EQ(f.canvas.scene_follow_uuid("Chat"), "");
	ASSERT_TRUE(f.canvas.set_scene_follow("Chat", "follow-chatting"));
	EXPECT_EQ(f.canvas.scene_follow("Chat"), "follow-chatting");
	EXPECT_EQ(f.canvas.scene_follow_uuid("Chat"), uuid_of(chatting->source()));
	EXPECT_FALSE(f.canvas.set_scene_follow("No such scene", "follow-chatting"));

	// Renamed on another thread: followed on the UI thread.
	size_t mark = HostLog::mark();
	std::thread([&] { obs_source_set_name(chatting->source(), "follow-talking"); }).join();
	f.queue.drain();
	EXPECT_TRUE(HostLog::contains(
		tag + "Scene 'Chat': followed OBS scene renamed 'follow-chatting' → 'follow-talking'", mark));
	EXPECT_EQ(f.canvas.scene_follow("Chat"), "follow-talking");
	EXPECT_EQ(f.canvas.scene_follow_uuid("Chat"), uuid_of(chatting->source()));
	EXPECT_EQ(f.changes.load(), 1);

	// Removed: name and UUID are kept.
	const std::string uuid = uuid_of(chatting->source());
	obs_source_remove(chatting->source());
	chatting.reset();
	f.queue.drain();
	EXPECT_EQ(f.canvas.scene_follow("Chat"), "follow-talking");
	EXPECT_EQ(f.canvas.scene_follow_uuid("Chat"), uuid);

	// Kept by name alone while missing; the UUID is learnt once it exists.
	ASSERT_TRUE(f.canvas.set_scene_follow("Scene 1", "follow-later"));
	EXPECT_EQ(f.canvas.scene_follow_uuid("Scene 1"), "");
	auto later = std::make_unique<TestScene>("follow-later");
	f.queue.drain();
	EXPECT_EQ(f.canvas.scene_follow("Scene 1"), "follow-later");
	EXPECT_EQ(f.canvas.scene_follow_uuid("Scene 1"), uuid_of(later->source()));

	// An empty name follows none.
	ASSERT_TRUE(f.canvas.set_scene_follow("Chat", "", "ignored"));
	EXPECT_EQ(f.canvas.scene_follow("Chat"), "");
	EXPECT_EQ(f.canvas.scene_follow_uuid("Chat"), "");
	f.canvas.shutdown();
}

// A task still queued when the canvas goes does nothing.
TEST(CanvasFollow, QueuedWorkOutlivingTheCanvasDoesNothing)
{
	canvastest::UiQueue queue;
	{
		VerticalCanvas canvas{CanvasConfig{}};
		canvas.set_ui_poster(queue.poster());
		ASSERT_TRUE(canvas.init());
		TestScene scene("follow-outlived");
		ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "follow-outlived"));
		obs_source_set_name(scene.source(), "follow-outlived-2");
		EXPECT_EQ(queue.pending(), 1u);
	}
	EXPECT_EQ(queue.drain(), 1u);
}

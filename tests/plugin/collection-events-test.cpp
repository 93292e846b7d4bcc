// The runtime and the host's scene collections, sources and video resets,
// through the frontend stand-in with a Qt application: the collection events
// (also at exit), the dock's list and the saved list following a renamed,
// removed and re-created OBS scene, UUIDs in the saved list, and a vertical
// stream into nginx-rtmp across a collection switch and after a video reset.

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>

#include <gtest/gtest.h>
#include <obs.hpp>

#include "canvas/vertical-canvas.hpp"
#include "config/config-store.hpp"
#include "plugin/scene-list-store.hpp"
#include "frontend-stub.hpp"
#include "media-probe.hpp"
#include "mux/mux-output.hpp"
#include "obs-host.hpp"
#include "output/vertical-output.hpp"
#include "plugin/canvas-offer.hpp"
#include "plugin/frontend-events.hpp"
#include "plugin/runtime-assembly.hpp"
#include "plugin/runtime.hpp"
#include "rtmp-server.hpp"
#include "runtime-fixture.hpp"
#include "ui/vertical-dock.hpp"

using nbtest::HostLog;
namespace frontend = nbtest::frontend;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

// A public OBS scene of the host's "collection", removed as the host's
// clean-up removes it.
struct HostScene {
	explicit HostScene(const std::string &name) : scene(obs_scene_create(name.c_str())) {}
	~HostScene() { remove(); }
	void remove()
	{
		if (scene)
			obs_source_remove(obs_scene_get_source(scene));
		scene = nullptr;
	}
	obs_source_t *source() const { return obs_scene_get_source(scene); }
	std::string uuid() const { return obs_source_get_uuid(source()); }
	OBSSceneAutoRelease scene;
};

// A colour source (0xAABBGGRR) filling a new host scene.
struct ColourScene : HostScene {
	ColourScene(const std::string &name, uint32_t abgr) : HostScene(name)
	{
		OBSDataAutoRelease settings = obs_data_create();
		obs_data_set_int(settings, "color", abgr);
		obs_data_set_int(settings, "width", 1280);
		obs_data_set_int(settings, "height", 720);
		fill = obs_source_create("color_source_v3", (name + " fill").c_str(), settings, nullptr);
		obs_scene_add(scene, fill);
	}
	~ColourScene()
	{
		remove();
		if (fill)
			obs_source_remove(fill);
	}
	OBSSourceAutoRelease fill;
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

void run_ui_queue()
{
	QCoreApplication::sendPostedEvents();
	QCoreApplication::processEvents();
}

class Collections : public RuntimeFixture {
protected:
	static void SetUpTestSuite()
	{
		register_vertical_mux_output();
		server = new nbtest::RtmpServer();
		ASSERT_TRUE(server->start());
	}
	static void TearDownTestSuite()
	{
		delete server;
		server = nullptr;
	}
	void SetUp() override
	{
		RuntimeFixture::SetUp();
		obs_frontend_add_event_callback(on_frontend_event, &runtime);
	}
	void TearDown() override
	{
		obs_frontend_remove_event_callback(on_frontend_event, &runtime);
		RuntimeFixture::TearDown();
		delete window;
		run_ui_queue();
	}

	std::string profile(const std::string &stream, const std::string &extra = "")
	{
		return "[VerticalCanvas]\ncanvaswidth=360\ncanvasheight=640\nvideobitrate=800\nencoderpreset=ultrafast\n"
		       "rtmpurl=" +
		       server->server_url() + "\nstreamkey=" + stream + "\n" + extra;
	}
	void video_reset_then_live(const std::string &stream, const std::string &extra);
	void save_scenes(const std::string &section)
	{
		ensure_parent_directory(global_path());
		ASSERT_TRUE(nbtest::write_file(global_path(), "[Scenes]\n" + section));
		reopen_global();
	}
	// As the host runs: the runtime from the profile, a main window, the
	// finished-loading event (restore, dock).
	void load(const std::string &profile_text)
	{
		use_profile(profile_text);
		{
			ASSERT_TRUE(create_runtime_from_current_profile(runtime));
		}
		window = new QMainWindow();
		window->resize(1280, 720);
		window->show();
		frontend::set_main_window(window);
		frontend::raise_event(OBS_FRONTEND_EVENT_FINISHED_LOADING);
		ASSERT_TRUE(runtime.vertical_dock);
	}
	VerticalCanvas &canvas() { return *runtime.vertical_canvas; }
	VerticalOutput &output() { return *runtime.vertical_output; }
	// The dock's rows as the user reads them.
	std::vector<std::string> dock_rows()
	{
		std::vector<std::string> rows;
		auto *list = runtime.vertical_dock->findChild<QListWidget *>();
		for (int i = 0; list && i < list->count(); i++)
			rows.push_back(list->item(i)->text().toStdString());
		return rows;
	}
	std::string saved(const std::string &key)
	{
		const std::string text = nbtest::read_file(global_path());
		const std::string needle = key + "=";
		const size_t at = text.find("\n" + needle);
		if (at == std::string::npos)
			return "(absent)";
		const size_t start = at + 1 + needle.size();
		return text.substr(start, text.find('\n', start) - start);
	}
	bool wait_inactive()
	{
		return nbtest::wait_until([&] { return !output().active(); }, std::chrono::seconds(120));
	}

	static nbtest::RtmpServer *server;
	QMainWindow *window = nullptr;
};

nbtest::RtmpServer *Collections::server = nullptr;

// Mean colour of a frame near the end of the newest recording of `stream`.
bool recent_colour(const std::string &stream, double &r, double &g, double &b, nbtest::RtmpServer &server)
{
	const auto files = server.recordings(stream);
	if (files.empty())
		return false;
	const nbtest::MediaInfo info = nbtest::probe_media(files.back());
	const nbtest::ProbedStream *video = info.first("video");
	if (!video)
		return false;
	int frames = 0;
	for (const auto &packet : nbtest::probe_packets(files.back()))
		frames += packet.stream_index == video->index;
	const nbtest::RgbFrame frame = nbtest::decode_frame_rgb(files.back(), std::max(0, frames - 10));
	if (frame.pixels.empty())
		return false;
	frame.mean(r, g, b);
	return true;
}

} // namespace

// The events around a switch: the canvas lets go at "changing" (once, also
// when "cleanup" follows), the host can then destroy every source of the old
// collection, and at "changed" the scenes are bound again by name and UUID,
// the dock and the saved list following.
TEST_F(Collections, SwitchLetsGoOfTheOldCollectionAndBindsTheNewOne)
{
	auto gameplay = std::make_unique<HostScene>("Gameplay");
	save_scenes("count=2\nactivescene=A\nscene_0_name=A\nscene_0_source=Gameplay\nscene_1_name=B\n"
		    "scene_1_source=Camera\n");
	ASSERT_NO_FATAL_FAILURE(load(profile("switch-stopped")));
	// An older list without UUIDs still loads; a scene not there is missing.
	EXPECT_EQ(dock_rows(), (std::vector<std::string>{"► A [Gameplay]", " B [Camera] (missing)"}));
	EXPECT_EQ(canvas().scene_source_uuid("A"), gameplay->uuid());

	OBSWeakSourceAutoRelease weak = obs_source_get_weak_source(gameplay->source());
	size_t mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING);
	EXPECT_TRUE(HostLog::contains(tag + "Scene collection changing — released 1 OBS source(s), names kept", mark));
	EXPECT_EQ(dock_rows(), (std::vector<std::string>{"► A [Gameplay] (missing)", " B [Camera] (missing)"}));
	// The host clears the old collection; at its clean-up event nothing is
	// left of ours to let go.
	gameplay->remove();
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP);
	run_ui_queue();
	EXPECT_EQ(HostLog::count(tag + "Scene collection changing", mark), 1u);
	gameplay.reset();
	EXPECT_TRUE(gone(weak));

	// The new collection has both names (new UUIDs).
	HostScene gameplay2("Gameplay");
	HostScene camera("Camera");
	run_ui_queue();
	EXPECT_EQ(dock_rows(), (std::vector<std::string>{"► A [Gameplay] (missing)", " B [Camera] (missing)"}));
	mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED);
	EXPECT_TRUE(HostLog::contains(tag + "Scene collection loaded — 2 OBS source(s) bound, 0 missing", mark));
	EXPECT_EQ(dock_rows(), (std::vector<std::string>{"► A [Gameplay]", " B [Camera]"}));
	EXPECT_EQ(saved("scene_0_source"), "Gameplay");
	EXPECT_EQ(saved("scene_0_source_uuid"), gameplay2.uuid());
	EXPECT_EQ(saved("scene_1_source_uuid"), camera.uuid());
	EXPECT_EQ(canvas().acquire_active_scene_source().Get(), gameplay2.source());
}

// The host clears a collection by removing each scene while it walks its
// list of them, and takes the next one from the scene it has just let go of:
// a scene whose last reference that was is destroyed under the walk, and
// once the host's destruction thread has freed it the walk ends early,
// leaving the rest of the collection with every source in it. From
// "changing" to "cleanup" each scene and source the walks visit is still
// alive when the walk moves on and when it is over; at "cleanup" they go.
TEST_F(Collections, EveryRemovedSceneOutlivesTheHostsWalkUntilTheCleanUp)
{
	// As a loaded collection holds them: each scene only on the host's main
	// canvas, each colour source only by its scene's item.
	std::vector<std::string> names{"Main", "Other", "Third"};
	std::vector<OBSWeakSourceAutoRelease> weak;
	for (const std::string &name : names) {
		ColourScene scene(name, 0xFF0000FF);
		weak.emplace_back(obs_source_get_weak_source(scene.source()));
		weak.emplace_back(obs_source_get_weak_source(scene.fill));
		scene.scene = nullptr;
		scene.fill = nullptr;
	}
	save_scenes("count=1\nactivescene=A\nscene_0_name=A\nscene_0_source=Main\n");
	ASSERT_NO_FATAL_FAILURE(load(profile("walk")));
	ASSERT_TRUE(canvas().acquire_active_scene_source());

	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING);
	EXPECT_FALSE(canvas().acquire_active_scene_source());

	// The host's walks, each noting a source it visited that was gone by
	// the time it moved on.
	struct Walk {
		std::vector<OBSWeakSourceAutoRelease> visited;
		std::vector<std::string> names;
		std::vector<std::string> gone_inside;
		void check()
		{
			for (size_t i = 0; i < visited.size(); i++) {
				OBSSourceAutoRelease alive = obs_weak_source_get_source(visited[i]);
				if (!alive &&
				    std::find(gone_inside.begin(), gone_inside.end(), names[i]) == gone_inside.end())
					gone_inside.push_back(names[i]);
			}
		}
	} walk;
	auto remove_visited = [](void *param, obs_source_t *source) {
		auto *w = static_cast<Walk *>(param);
		w->check();
		w->visited.emplace_back(obs_source_get_weak_source(source));
		w->names.emplace_back(obs_source_get_name(source));
		obs_source_remove(source);
		return true;
	};
	obs_enum_scenes(remove_visited, &walk);
	obs_enum_sources(remove_visited, &walk);
	walk.check();
	EXPECT_EQ(walk.names.size(), 6u);
	EXPECT_EQ(walk.gone_inside, std::vector<std::string>{});

	const size_t mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP);
	EXPECT_TRUE(HostLog::contains(tag + "OBS removed the scene collection — ", mark));
	run_ui_queue();
	for (const OBSWeakSourceAutoRelease &w : weak)
		EXPECT_TRUE(gone(w));
}

// At exit the host clears its scenes right after scripting shutdown: by then
// the canvas holds none of them; the names still reach the file at unload.
TEST_F(Collections, ScriptingShutdownLetsGoBeforeTheHostClearsItsScenes)
{
	auto gameplay = std::make_unique<HostScene>("Gameplay");
	save_scenes("count=1\nactivescene=A\nscene_0_name=A\nscene_0_source=Gameplay\n");
	ASSERT_NO_FATAL_FAILURE(load(profile("shutdown")));
	const std::string uuid = gameplay->uuid();
	OBSWeakSourceAutoRelease weak = obs_source_get_weak_source(gameplay->source());

	const size_t mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN);
	gameplay.reset();
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP);
	EXPECT_TRUE(gone(weak));
	frontend::raise_event(OBS_FRONTEND_EVENT_EXIT);
	run_ui_queue();
	EXPECT_EQ(HostLog::count(tag + "Scene collection changing — released 1 OBS source(s), names kept", mark), 1u);

	{
		destroy_runtime(runtime);
	}
	EXPECT_EQ(saved("scene_0_source"), "Gameplay");
	EXPECT_EQ(saved("scene_0_source_uuid"), uuid);
}

// Rename, removal and creation again, reported by the host on another thread:
// the dock's list and the saved list follow once the UI thread runs.
TEST_F(Collections, RenamedRemovedAndRecreatedSceneReachesTheDockAndTheFile)
{
	auto scene = std::make_unique<HostScene>("Gameplay");
	save_scenes("count=1\nactivescene=A\nscene_0_name=A\nscene_0_source=Gameplay\n");
	ASSERT_NO_FATAL_FAILURE(load(profile("rename")));

	std::thread([&] { obs_source_set_name(scene->source(), "Gameplay Renamed"); }).join();
	run_ui_queue();
	EXPECT_EQ(dock_rows(), (std::vector<std::string>{"► A [Gameplay Renamed]"}));
	EXPECT_EQ(saved("scene_0_source"), "Gameplay Renamed");
	EXPECT_EQ(saved("scene_0_source_uuid"), scene->uuid());

	std::thread([&] { scene->remove(); }).join();
	EXPECT_FALSE(canvas().acquire_active_scene_source());
	run_ui_queue();
	EXPECT_EQ(dock_rows(), (std::vector<std::string>{"► A [Gameplay Renamed] (missing)"}));
	EXPECT_EQ(saved("scene_0_source"), "Gameplay Renamed");
	scene.reset();

	HostScene again("Gameplay Renamed");
	run_ui_queue();
	EXPECT_EQ(dock_rows(), (std::vector<std::string>{"► A [Gameplay Renamed]"}));
	EXPECT_EQ(saved("scene_0_source_uuid"), again.uuid());
	EXPECT_EQ(canvas().acquire_active_scene_source().Get(), again.source());
}

// The [Scenes] section of a global file's text.
static std::string scene_list_of(const std::string &text)
{
	const size_t start = text.find("[Scenes]");
	if (start == std::string::npos)
		return std::string();
	const size_t end = text.find("\n[", start + 1);
	return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// At start-up the host clears its empty scene data and reports a loaded
// collection before it reports that it has finished loading: the saved list
// is not touched before it is restored, and the restore binds.
TEST_F(Collections, StartUpCollectionEventsBeforeTheRestoreKeepTheSavedList)
{
	HostScene gameplay("Gameplay");
	const std::string list = "count=1\nactivescene=A\nscene_0_name=A\nscene_0_source=Gameplay\n";
	save_scenes(list);
	use_profile(profile("startup"));
	{
		ASSERT_TRUE(create_runtime_from_current_profile(runtime));
	}
	const std::string before = nbtest::read_file(global_path());
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP);
	EXPECT_TRUE(canvas().sources_detached());
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED);
	run_ui_queue();
	EXPECT_EQ(scene_list_of(nbtest::read_file(global_path())), scene_list_of(before));
	for (auto event : {OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP, OBS_FRONTEND_EVENT_FINISHED_LOADING}) {
		const size_t mark = HostLog::mark();
		frontend::raise_event(event);
		if (event == OBS_FRONTEND_EVENT_FINISHED_LOADING)
			EXPECT_TRUE(HostLog::contains(tag + "Scene 'A': source assigned → 'Gameplay'", mark));
	}
	EXPECT_FALSE(canvas().sources_detached());
	EXPECT_EQ(canvas().scene_names(), (std::vector<std::string>{"A"}));
	EXPECT_EQ(canvas().acquire_active_scene_source().Get(), gameplay.source());
}

// The saved UUID wins over the name: the scene was renamed while the list
// was not saved.
TEST_F(Collections, SavedUuidIsPreferredOverTheName)
{
	HostScene renamed("Gameplay 2");
	HostScene decoy("Gameplay");
	save_scenes("count=1\nactivescene=A\nscene_0_name=A\nscene_0_source=Gameplay\nscene_0_source_uuid=" +
		    renamed.uuid() + "\n");
	ASSERT_NO_FATAL_FAILURE(load(profile("uuid")));
	EXPECT_EQ(canvas().scene_source("A"), "Gameplay 2");
	EXPECT_EQ(canvas().acquire_active_scene_source().Get(), renamed.source());
	EXPECT_EQ(dock_rows(), (std::vector<std::string>{"► A [Gameplay 2]"}));
}

// A vertical stream runs on across a switch: an empty frame while the
// collection loads, then the new collection's scene.
TEST_F(Collections, StreamRunsOnAcrossASwitchAndShowsTheNewScene)
{
	auto red = std::make_unique<ColourScene>("Main", 0xFF0000FF);
	save_scenes("count=1\nactivescene=A\nscene_0_name=A\nscene_0_source=Main\n");
	ASSERT_NO_FATAL_FAILURE(load(profile("switch-live")));
	ASSERT_TRUE(output().start());
	ASSERT_TRUE(server->wait_for_publish("switch-live", std::chrono::seconds(90)));
	ASSERT_TRUE(server->wait_for_recording("switch-live", 30000, std::chrono::seconds(90)));
	double r = 0, g = 0, b = 0;
	ASSERT_TRUE(recent_colour("switch-live", r, g, b, *server));
	EXPECT_GT(r, 150);
	EXPECT_LT(b, 90);

	// The host's load takes the canvas off its list (its encoders stay on
	// that canvas's frames), and the new collection has no saved copy.
	const std::string first_uuid = canvas().canvas_uuid();
	size_t mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING);
	red.reset();
	frontend::remove_all_canvases();
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP);
	ColourScene blue("Main", 0xFFFF0000);
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED);
	run_ui_queue();
	EXPECT_TRUE(output().active());
	EXPECT_TRUE(HostLog::contains(
		tag + "The vertical canvas the host let go of stays in use until its encoders stop", mark));
	ASSERT_EQ(frontend::canvases().size(), 1u);
	EXPECT_NE(canvas().canvas_uuid(), first_uuid);
	EXPECT_EQ(obs_canvas_get_uuid(frontend::canvases()[0]), canvas().canvas_uuid());

	// Bounded: the change reaches the recording after the encoder's delay.
	EXPECT_TRUE(
		nbtest::wait_until([&] { return recent_colour("switch-live", r, g, b, *server) && b > 150 && r < 90; },
				   std::chrono::seconds(90)))
		<< "rgb(" << r << ", " << g << ", " << b << ")";
	EXPECT_EQ(server->recordings("switch-live").size(), 1u);
	mark = HostLog::mark();
	output().stop();
	ASSERT_TRUE(wait_inactive());
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			run_ui_queue();
			return canvas().video_users() == 0;
		},
		std::chrono::seconds(30)));
	EXPECT_TRUE(HostLog::contains(tag + "The vertical canvas the host let go of is no longer used", mark));
	// The next stream runs on the canvas OBS lists: on a mix of its own
	// (none of OBS's features sends the listed canvas here, so that one has
	// none to render), its channel showing what the listed one shows.
	VerticalCanvas::VideoUse use = canvas().use_video();
	OBSCanvasAutoRelease listed = canvas().host_canvas();
	EXPECT_NE(use.video(), nullptr);
	EXPECT_FALSE(obs_canvas_has_video(listed));
}

// OBS lists the canvas (Enhanced Broadcasting's Additional Canvas, obs-websocket)
// and saves it with the scene collection. A load takes every canvas off the
// host's list: the canvas comes back as the one loaded from the collection
// (same UUID, given a mix) or as a new one, with the vertical scenes on it,
// and a profile that had picked it follows it.
TEST_F(Collections, TheCanvasStaysOnTheHostsListAcrossLoadsAndAPickFollowsIt)
{
	HostScene gameplay("Gameplay");
	save_scenes("count=2\nactivescene=A\nscene_0_name=A\nscene_0_source=Gameplay\nscene_1_name=B\n");
	ASSERT_NO_FATAL_FAILURE(load(profile("offer", "autostartwithmain=false\n")));
	auto scene_names_of = [](obs_canvas_t *canvas) {
		std::vector<std::string> names;
		obs_canvas_enum_scenes(
			canvas,
			[](void *param, obs_source_t *scene) {
				static_cast<std::vector<std::string> *>(param)->push_back(obs_source_get_name(scene));
				return true;
			},
			&names);
		std::sort(names.begin(), names.end());
		return names;
	};
	const std::vector<std::string> ours{"A", "B"};
	ASSERT_EQ(frontend::canvases().size(), 1u);
	obs_canvas_t *listed = frontend::canvases()[0];
	EXPECT_STREQ(obs_canvas_get_name(listed), "Nimbrel Vertical");
	EXPECT_EQ(obs_canvas_get_uuid(listed), canvas().canvas_uuid());
	EXPECT_EQ(obs_canvas_get_flags(listed) & EPHEMERAL, 0u);
	EXPECT_EQ(scene_names_of(listed), ours);
	// Nothing sends it: no mix for the host to render every frame.
	EXPECT_FALSE(obs_canvas_has_video(listed));

	// The host's own profile, whose Enhanced Broadcasting picked the canvas:
	// from the next look at the pick, a mix of its own at the profile's size.
	config_t *obs_profile = nullptr;
	ASSERT_EQ(config_open(&obs_profile, dir.file("basic.ini").c_str(), CONFIG_OPEN_ALWAYS), CONFIG_SUCCESS);
	config_set_bool(obs_profile, "Stream1", "EnableMultitrackVideo", true);
	config_set_string(obs_profile, "Stream1", "MultitrackExtraCanvas", canvas().canvas_uuid().c_str());
	frontend::set_profile_config(obs_profile);
	{
		follow_broadcast_pick(runtime);
	}
	obs_video_info info = {};
	ASSERT_TRUE(obs_canvas_get_video_info(listed, &info));
	EXPECT_EQ(info.base_width, 360u);
	EXPECT_EQ(info.base_height, 640u);
	auto picked = [&] {
		const char *uuid = config_get_string(obs_profile, "Stream1", "MultitrackExtraCanvas");
		return std::string(uuid ? uuid : "");
	};

	struct Case {
		const char *what;
		bool saved_copy;
	};
	for (const Case &c : {Case{"a collection that saved the canvas", true}, Case{"a collection without it", false},
			      Case{"that one again", false}}) {
		SCOPED_TRACE(c.what);
		// As an earlier session saved it with the collection.
		const std::string saved_uuid = "5a1d0c3e-0000-4000-8000-00000000c0de";
		frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING);
		frontend::remove_all_canvases();
		if (c.saved_copy)
			ASSERT_NE(frontend::load_saved_canvas("Nimbrel Vertical", saved_uuid), nullptr);
		frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED);
		run_ui_queue();

		ASSERT_EQ(frontend::canvases().size(), 1u);
		listed = frontend::canvases()[0];
		EXPECT_EQ(obs_canvas_get_uuid(listed), canvas().canvas_uuid());
		EXPECT_FALSE(obs_canvas_removed(listed));
		EXPECT_TRUE(obs_canvas_has_video(listed));
		EXPECT_EQ(c.saved_copy, canvas().canvas_uuid() == saved_uuid);
		EXPECT_STREQ(obs_canvas_get_name(listed), "Nimbrel Vertical");
		EXPECT_EQ(scene_names_of(listed), ours);
		EXPECT_EQ(dock_rows(), (std::vector<std::string>{"► A [Gameplay]", " B"}));
		EXPECT_EQ(picked(), canvas().canvas_uuid());
	}

	// The main stream starts with Enhanced Broadcasting sending the canvas:
	// its channel is filled (its frames are in use) until the stream stops,
	// and the dock says so. With another pick nothing of ours is used.
	auto note_shown = [&] {
		auto *note = runtime.vertical_dock->findChild<QLabel *>("nimbrelBroadcastNote");
		return note && !note->isHidden();
	};
	OBSCanvasAutoRelease host = canvas().host_canvas();
	for (const bool ours : {true, false}) {
		SCOPED_TRACE(ours ? "the canvas picked" : "another canvas picked");
		if (!ours)
			config_set_string(obs_profile, "Stream1", "MultitrackExtraCanvas", "another-canvas");
		frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STARTING);
		EXPECT_EQ(canvas().video_users(), ours ? 1u : 0u);
		OBSSourceAutoRelease shown = obs_canvas_get_channel(host, 0);
		EXPECT_EQ(shown.Get() != nullptr, ours);
		EXPECT_EQ(note_shown(), ours);
		frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STOPPED);
		EXPECT_EQ(canvas().video_users(), 0u);
		shown = obs_canvas_get_channel(host, 0);
		EXPECT_EQ(shown.Get(), nullptr);
		EXPECT_FALSE(note_shown());
	}
	frontend::set_profile_config(nullptr);
	config_close(obs_profile);
}

// After a host video reset the next start streams the canvas at its own
// size; between a reset on another thread and the UI thread's new mix, a
// start is refused.
void Collections::video_reset_then_live(const std::string &stream, const std::string &extra)
{
	ColourScene red("Main", 0xFF0000FF);
	save_scenes("count=1\nactivescene=A\nscene_0_name=A\nscene_0_source=Main\n");
	ASSERT_NO_FATAL_FAILURE(load(profile(stream, extra)));
	obs_video_info before = {};
	ASSERT_TRUE(obs_get_video_info(&before));
	// A stream before the reset leaves encoders on the mix the host frees.
	ASSERT_TRUE(output().start());
	ASSERT_TRUE(server->wait_for_publish(stream, std::chrono::seconds(90)));
	output().stop();
	ASSERT_TRUE(wait_inactive());
	// The ended stream keeps nothing on the mix: it goes, and the host renders none for us.
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			run_ui_queue();
			return canvas().video_users() == 0;
		},
		std::chrono::seconds(30)));
	EXPECT_EQ(canvas().video(), nullptr);

	auto reset_to = [](const obs_video_info &base, uint32_t width, uint32_t height) {
		obs_video_info ovi = base;
		ovi.base_width = ovi.output_width = width;
		ovi.base_height = ovi.output_height = height;
		return obs_reset_video(&ovi);
	};

	size_t mark = HostLog::mark();
	int result = -1;
	std::thread([&] { result = reset_to(before, 1280, 720); }).join();
	ASSERT_EQ(result, OBS_VIDEO_SUCCESS);
	EXPECT_EQ(canvas().video(), nullptr);
	EXPECT_FALSE(output().start());
	EXPECT_TRUE(
		HostLog::contains(tag + "Vertical output start failed: the vertical canvas has no video mix", mark));

	// Nothing uses the canvas nor sends the listed one: the UI thread gives
	// it no mix until the next use.
	run_ui_queue();
	EXPECT_TRUE(HostLog::contains(tag + "Video reset — the vertical canvas gets a mix at its next use", mark));
	EXPECT_EQ(canvas().video(), nullptr);

	// And once more on the UI thread itself.
	ASSERT_EQ(reset_to(before, before.base_width, before.base_height), OBS_VIDEO_SUCCESS);
	EXPECT_EQ(canvas().video(), nullptr);
	mark = HostLog::mark();

	// The server names its files by the second: a stream started within the
	// second of the previous one goes on in the same file.
	const auto before_files = server->recordings(stream);
	const size_t before_size = before_files.empty() ? 0 : nbtest::read_file(before_files.back()).size();
	ASSERT_TRUE(output().start());
	EXPECT_TRUE(HostLog::contains(tag + "Vertical video mix in use: 360x640 @ ", mark));
	ASSERT_TRUE(server->wait_for_publish(stream, std::chrono::seconds(90), 2));
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			const auto files = server->recordings(stream);
			if (files.empty())
				return false;
			const size_t size = nbtest::read_file(files.back()).size();
			return files.size() > before_files.size() ? size >= 30000 : size >= before_size + 30000;
		},
		std::chrono::seconds(90)));
	output().stop();
	ASSERT_TRUE(wait_inactive());
	const nbtest::MediaInfo info = nbtest::probe_media(server->recordings(stream).back());
	const nbtest::ProbedStream *video = info.first("video");
	ASSERT_NE(video, nullptr);
	EXPECT_EQ(video->width, 360);
	EXPECT_EQ(video->height, 640);
	double r = 0, g = 0, b = 0;
	ASSERT_TRUE(recent_colour(stream, r, g, b, *server));
	EXPECT_GT(r, 150);
}

TEST_F(Collections, VideoResetThenLive)
{
#if defined(__SANITIZE_THREAD__)
	// libobs destroys its mix lock during a reset while its own audio thread
	// may take it; the plain and AddressSanitizer trees run this.
	GTEST_SKIP() << "a host video reset races inside libobs";
#endif
	video_reset_then_live("after-reset", "");
}

// The same with a vertical rate below the host's: the encoders of the first
// stream read the freed mix through a frame-rate divisor of their own.
TEST_F(Collections, VideoResetThenLiveAtAFractionOfTheHostRate)
{
#if defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "a host video reset races inside libobs";
#endif
	video_reset_then_live("after-reset-15", "fpsnum=15\nfpsden=1\n");
}

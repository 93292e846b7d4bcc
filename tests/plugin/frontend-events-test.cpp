// The host's frontend events through the stand-in: finished loading, profile
// switches (and a failed rebuild), exit and the boxes it silences, dropped and
// unknown events.

#include <atomic>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QDockWidget>
#include <QEvent>
#include <QListWidget>
#include <QMainWindow>

#include <gtest/gtest.h>
#include <obs.hpp>

#include "canvas/vertical-canvas.hpp"
#include "config/config-store.hpp"
#include "frontend-stub.hpp"
#include "message-box-watcher.hpp"
#include "obs-host.hpp"
#include "output/stream-error-box.hpp"
#include "output/vertical-output.hpp"
#include "plugin/canvas-offer.hpp"
#include "plugin/frontend-events.hpp"
#include "plugin/runtime-assembly.hpp"
#include "plugin/runtime.hpp"
#include "runtime-fixture.hpp"
#include "ui/vertical-dock.hpp"

using nbtest::HostLog;
namespace frontend = nbtest::frontend;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

class Events : public RuntimeFixture {
protected:
	void SetUp() override
	{
		RuntimeFixture::SetUp();
		gameplay = obs_scene_create("Gameplay");
		obs_frontend_add_event_callback(on_frontend_event, &runtime);
	}
	void TearDown() override
	{
		obs_frontend_remove_event_callback(on_frontend_event, &runtime);
		RuntimeFixture::TearDown();
		delete window;
		obs_source_remove(obs_scene_get_source(gameplay));
	}

	// As load does: the profile file, then the runtime.
	void load(const std::string &profile)
	{
		use_profile(profile);
		ASSERT_TRUE(create_runtime_from_current_profile(runtime));
	}
	void with_main_window()
	{
		window = new QMainWindow();
		window->resize(1280, 720);
		window->show();
		frontend::set_main_window(window);
	}
	void save_scenes(const std::string &section)
	{
		ensure_parent_directory(global_path());
		ASSERT_TRUE(nbtest::write_file(global_path(), "[Scenes]\n" + section));
		reopen_global();
	}
	// The vertical scenes the dock lists, by name.
	std::vector<std::string> dock_list()
	{
		std::vector<std::string> names;
		VerticalDock *dock = runtime.vertical_dock;
		if (!dock)
			return names;
		auto *list = dock->findChild<QListWidget *>();
		for (int i = 0; list && i < list->count(); i++)
			names.push_back(list->item(i)->data(Qt::UserRole).toString().toStdString());
		return names;
	}
	VerticalCanvas *canvas() { return runtime.vertical_canvas.get(); }

	OBSSceneAutoRelease gameplay;
	QMainWindow *window = nullptr;
};

} // namespace

TEST_F(Events, FinishedLoadingRestoresTheScenesAndRegistersTheDockOnce)
{
	save_scenes("count=2\nactivescene=B\nscene_0_name=A\nscene_0_source=Gameplay\nscene_1_name=B\n");
	load("[VerticalCanvas]\n");
	with_main_window();

	size_t mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_FINISHED_LOADING);
	EXPECT_TRUE(logged_in_order({tag + "Restored 2 scene(s), active: B", tag + "Vertical Canvas dock registered"},
				    mark));
	EXPECT_EQ(canvas()->scene_names(), (std::vector<std::string>{"A", "B"}));
	EXPECT_EQ(canvas()->scene_source("A"), "Gameplay");
	EXPECT_EQ(canvas()->active_scene_name(), "B");

	const auto docks = frontend::docks();
	ASSERT_EQ(docks.size(), 1u);
	EXPECT_EQ(docks[0].id, "nimbrel-vertical-canvas");
	EXPECT_EQ(docks[0].title, "Vertical Canvas");
	ASSERT_TRUE(runtime.vertical_dock);
	EXPECT_EQ(docks[0].widget, static_cast<void *>(runtime.vertical_dock.data()));
	auto *frame = window->findChild<QDockWidget *>("nimbrel-vertical-canvas");
	ASSERT_NE(frame, nullptr);
	// Nothing stored yet: floating and visible.
	EXPECT_TRUE(frame->isFloating());
	EXPECT_TRUE(frame->isVisible());
	EXPECT_EQ(dock_list(), (std::vector<std::string>{"A", "B"}));

	// A later registration only refreshes the dock it already has.
	mark = HostLog::mark();
	{
		ASSERT_TRUE(canvas()->create_scene("C"));
		register_dock(runtime);
	}
	EXPECT_EQ(frontend::docks().size(), 1u);
	EXPECT_FALSE(HostLog::contains("dock registered", mark));
	EXPECT_EQ(dock_list(), (std::vector<std::string>{"A", "B", "C"}));

	// The dock reports a changed list to the module, which saves it.
	emit runtime.vertical_dock->sceneListChanged();
	EXPECT_STREQ(config_get_string(global_config(), scenes_section, scene_count_key), "3");
	EXPECT_STREQ(config_get_string(global_config(), scenes_section, scene_name_key(2).c_str()), "C");
}

// The main canvas's program switching scenes makes the vertical scene that
// follows the new one active, through the vertical transition; a scene no
// one follows changes nothing, nor does a switch while a collection loads.
TEST_F(Events, TheVerticalCanvasFollowsTheProgramScene)
{
	OBSSceneAutoRelease chatting = obs_scene_create("Just Chatting");
	OBSSceneAutoRelease brb = obs_scene_create("BRB");
	save_scenes("count=3\nactivescene=Chat\nscene_0_name=Chat\nscene_0_source=Just Chatting\n"
		    "scene_0_follow=Just Chatting\nscene_1_name=Play\nscene_1_source=Gameplay\n"
		    "scene_1_follow=Gameplay\nscene_2_name=Other\nscene_2_source=Gameplay\n"
		    "scene_2_follow=Gameplay\n");
	load("[VerticalCanvas]\n");
	with_main_window();

	// Before the saved list is restored, nothing follows.
	frontend::set_current_scene(obs_scene_get_source(gameplay));
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_CHANGED);
	frontend::raise_event(OBS_FRONTEND_EVENT_FINISHED_LOADING);
	ASSERT_EQ(canvas()->scene_names(), (std::vector<std::string>{"Chat", "Play", "Other"}));
	EXPECT_EQ(canvas()->active_scene_name(), "Chat");

	size_t mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_CHANGED);
	EXPECT_TRUE(HostLog::contains(
		tag + "Program scene 'Gameplay' — switching to the vertical scene that follows it: 'Play'", mark));
	EXPECT_TRUE(HostLog::contains(tag + "Active scene: Play", mark));
	EXPECT_EQ(canvas()->active_scene_name(), "Play");
	EXPECT_EQ(canvas()->active_scene_source(), obs_scene_get_source(gameplay));

	// A scene no one follows: the vertical canvas stays where it is.
	mark = HostLog::mark();
	frontend::set_current_scene(obs_scene_get_source(brb));
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_CHANGED);
	EXPECT_EQ(canvas()->active_scene_name(), "Play");
	EXPECT_FALSE(HostLog::contains("Program scene", mark));

	// Renamed, the followed scene is still followed.
	obs_source_set_name(obs_scene_get_source(chatting), "Chatting");
	QCoreApplication::sendPostedEvents();
	QCoreApplication::processEvents();
	EXPECT_EQ(canvas()->scene_follow("Chat"), "Chatting");
	frontend::set_current_scene(obs_scene_get_source(chatting));
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_CHANGED);
	EXPECT_EQ(canvas()->active_scene_name(), "Chat");

	// Back to the already active one's: nothing to switch.
	mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_CHANGED);
	EXPECT_FALSE(HostLog::contains("Active scene:", mark));

	// While a collection is cleared and loaded, no switch.
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING);
	frontend::set_current_scene(obs_scene_get_source(gameplay));
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_CHANGED);
	EXPECT_EQ(canvas()->active_scene_name(), "Chat");
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP);
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_CHANGED);
	EXPECT_EQ(canvas()->active_scene_name(), "Chat");
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED);
	QCoreApplication::sendPostedEvents();
	QCoreApplication::processEvents();
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_CHANGED);
	EXPECT_EQ(canvas()->active_scene_name(), "Play");

	// Without a vertical canvas (between a profile's runtimes), nothing.
	destroy_runtime(runtime);
	frontend::set_current_scene(obs_scene_get_source(chatting));
	frontend::raise_event(OBS_FRONTEND_EVENT_SCENE_CHANGED);
	EXPECT_EQ(runtime.vertical_canvas, nullptr);
	frontend::set_current_scene(nullptr);
	obs_source_remove(obs_scene_get_source(chatting));
	obs_source_remove(obs_scene_get_source(brb));
}

TEST_F(Events, WithoutAMainWindowNoDockIsMade)
{
	load("[VerticalCanvas]\n");
	const size_t mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_FINISHED_LOADING);
	EXPECT_TRUE(HostLog::contains(tag + "No saved scenes — keeping default Scene 1", mark));
	EXPECT_FALSE(HostLog::contains("dock registered", mark));
	EXPECT_TRUE(frontend::docks().empty());
	EXPECT_FALSE(runtime.vertical_dock);
}

TEST_F(Events, ProfileChangeRebuildsWithTheNewCanvasAndTheSameScenes)
{
	load("[VerticalCanvas]\n");
	with_main_window();
	frontend::raise_event(OBS_FRONTEND_EVENT_FINISHED_LOADING);
	{
		ASSERT_TRUE(canvas()->create_scene("Main"));
		ASSERT_TRUE(canvas()->assign_scene_source("Main", "Gameplay"));
		ASSERT_TRUE(canvas()->set_active_scene("Main"));
	}
	VerticalDock *dock = runtime.vertical_dock;

	frontend::set_profile_path(
		write_profile("second", "[VerticalCanvas]\ncanvaswidth=720\ncanvasheight=1280\nfpsnum=15\n"));
	const size_t mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_PROFILE_CHANGED);
	EXPECT_TRUE(logged_in_order(
		{tag + "OBS profile changed — rebuilding profile-specific runtime",
		 tag + "Profile change — rebuilding vertical runtime", tag + "Scene list saved (2 scene(s))",
		 tag + "VerticalOutput destroyed", tag + "Canvas shut down",
		 tag + "Profile config loaded from: " + dir.file("second"),
		 tag + "Runtime created: 720x1280 @ 15/1 fps", tag + "Restored 2 scene(s), active: Main",
		 tag + "Re-applying source 'Gameplay' → scene 'Main'"},
		mark));
	ASSERT_NE(canvas(), nullptr);
	EXPECT_EQ(canvas()->config().width, 720u);
	EXPECT_EQ(canvas()->scene_names(), (std::vector<std::string>{"Scene 1", "Main"}));
	EXPECT_EQ(canvas()->active_scene_name(), "Main");
	EXPECT_EQ(canvas()->scene_source("Main"), "Gameplay");
	// The same dock, showing the new runtime.
	EXPECT_EQ(runtime.vertical_dock.data(), dock);
	EXPECT_EQ(frontend::docks().size(), 1u);
	EXPECT_FALSE(HostLog::contains("dock registered", mark));
	EXPECT_EQ(dock_list(), (std::vector<std::string>{"Scene 1", "Main"}));
}

TEST_F(Events, AFailedRebuildShowsOneBoxAfterTheHandlerReturned)
{
	nbtest::MessageBoxWatcher watcher;
	load("[VerticalCanvas]\n");
	with_main_window();
	frontend::raise_event(OBS_FRONTEND_EVENT_FINISHED_LOADING);

	// No stored value makes a canvas the host refuses any more: this one is
	// made zero-wide on purpose.
	runtime.set_canvas_factory([](const CanvasConfig &config) {
		CanvasConfig zero = config;
		zero.width = 0;
		return std::make_unique<VerticalCanvas>(zero);
	});
	frontend::set_profile_path(write_profile("broken", "[VerticalCanvas]\n"));
	size_t mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_PROFILE_CHANGED);
	EXPECT_TRUE(logged_in_order(
		{tag + "Canvas init failed", tag + "Failed to rebuild vertical runtime after profile change"}, mark));
	// Queued, not shown from inside the handler.
	EXPECT_TRUE(watcher.boxes().empty());
	EXPECT_FALSE(runtime.vertical_canvas);
	EXPECT_FALSE(runtime.vertical_output);
	ASSERT_TRUE(nbtest::drain_posted_events());
	ASSERT_EQ(watcher.boxes().size(), 1u);
	const nbtest::SeenBox &box = watcher.boxes()[0];
	EXPECT_EQ(box.title, "Nimbrel Vertical Canvas");
	EXPECT_EQ(box.text, "Failed to rebuild the vertical canvas after profile switch.\n\nRestart OBS before using "
			    "the vertical output again.");
	EXPECT_EQ(box.icon, QMessageBox::Information);
	EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
	EXPECT_FALSE(box.has_parent);
	EXPECT_TRUE(box.on_ui_thread);
	// The dock stays, detached, with no scenes.
	EXPECT_TRUE(runtime.vertical_dock);
	EXPECT_TRUE(dock_list().empty());

	// Later events find no runtime and do nothing.
	mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STARTING);
	frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STOPPED);
	frontend::raise_event(OBS_FRONTEND_EVENT_EXIT);
	EXPECT_FALSE(HostLog::contains("vertical output", mark));

	// The next profile change tries again.
	runtime.set_canvas_factory({});
	frontend::set_profile_path(write_profile("good", "[VerticalCanvas]\n"));
	mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_PROFILE_CHANGED);
	EXPECT_TRUE(HostLog::contains(tag + "Runtime created: 1080x1920 @ 30/1 fps", mark));
	ASSERT_TRUE(nbtest::drain_posted_events());
	EXPECT_EQ(watcher.boxes().size(), 1u);
	EXPECT_EQ(dock_list(), (std::vector<std::string>{"Scene 1"}));
}

TEST_F(Events, ExitRecordsTheDockPlacement)
{
	load("[VerticalCanvas]\n");
	with_main_window();
	frontend::raise_event(OBS_FRONTEND_EVENT_FINISHED_LOADING);
	const size_t mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_EXIT);
	EXPECT_TRUE(HostLog::contains(tag + "Dock state saved (floating=yes, visible=yes)", mark));
	// Nothing runs, so nothing is stopped; the runtime goes before the host
	// shuts libobs down.
	EXPECT_FALSE(HostLog::contains("OBS exiting", mark));
	EXPECT_FALSE(runtime.vertical_output);
	EXPECT_FALSE(runtime.vertical_canvas);
}

TEST_F(Events, AnEventArrivingWhileAnotherIsHandledIsDropped)
{
	// The host raises its events on the UI thread: one that arrives while
	// another is handled comes from inside a host call of the handler's
	// (here the canvas being built for the new profile).
	load("[VerticalCanvas]\n");
	frontend::set_profile_path(write_profile("other", "[VerticalCanvas]\n"));
	const size_t mark = HostLog::mark();
	int raised_inside = 0;
	runtime.set_canvas_factory([&](const CanvasConfig &config) {
		if (raised_inside++ == 0)
			frontend::raise_event(OBS_FRONTEND_EVENT_PROFILE_CHANGED);
		auto made = std::make_unique<VerticalCanvas>(config);
		made->set_canvas_hooks(frontend_canvas_hooks(runtime));
		return made;
	});
	frontend::raise_event(OBS_FRONTEND_EVENT_PROFILE_CHANGED);
	runtime.set_canvas_factory({});
	EXPECT_EQ(raised_inside, 1);
	EXPECT_EQ(HostLog::count(tag + "OBS profile changed — rebuilding profile-specific runtime", mark), 1u);
	EXPECT_EQ(HostLog::count(tag + "Runtime created", mark), 1u);
	EXPECT_TRUE(canvas());
}

namespace {

// Raises an event from inside the handler: the main window gets the dock as
// a child while the finished-loading event is being handled.
class RaiseOnChild : public QObject {
public:
	bool eventFilter(QObject *watched, QEvent *event) override
	{
		if (event->type() == QEvent::ChildAdded && !raised) {
			raised = true;
			frontend::raise_event(OBS_FRONTEND_EVENT_PROFILE_CHANGED);
		}
		return QObject::eventFilter(watched, event);
	}
	bool raised = false;
};

} // namespace

TEST_F(Events, AnEventRaisedInsideAnotherOnTheSameThreadIsDropped)
{
	load("[VerticalCanvas]\n");
	with_main_window();
	frontend::set_profile_path(write_profile("nested", "[VerticalCanvas]\ncanvaswidth=720\n"));
	RaiseOnChild raiser;
	window->installEventFilter(&raiser);
	const size_t mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_FINISHED_LOADING);
	window->removeEventFilter(&raiser);
	EXPECT_TRUE(raiser.raised);
	EXPECT_TRUE(HostLog::contains(tag + "Vertical Canvas dock registered", mark));
	EXPECT_FALSE(HostLog::contains("OBS profile changed", mark));
	EXPECT_EQ(canvas()->config().width, 1080u);

	// Dropped, not replayed: the next event is handled as usual.
	frontend::raise_event(OBS_FRONTEND_EVENT_PROFILE_CHANGED);
	EXPECT_EQ(HostLog::count(tag + "OBS profile changed — rebuilding profile-specific runtime", mark), 1u);
	EXPECT_EQ(canvas()->config().width, 720u);
}

TEST_F(Events, UnknownEventsAreIgnored)
{
	load("[VerticalCanvas]\n");
	size_t mark = HostLog::mark();
	for (auto event : {OBS_FRONTEND_EVENT_STREAMING_STARTED, OBS_FRONTEND_EVENT_STREAMING_STOPPING,
			   OBS_FRONTEND_EVENT_RECORDING_STARTED, OBS_FRONTEND_EVENT_SCENE_CHANGED,
			   OBS_FRONTEND_EVENT_TRANSITION_CHANGED, OBS_FRONTEND_EVENT_CANVAS_ADDED,
			   OBS_FRONTEND_EVENT_CANVAS_REMOVED})
		frontend::raise_event(event);
	EXPECT_FALSE(HostLog::contains(tag, mark));

	// The guard and the lock were given back: the next event is handled.
	mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STARTING);
	EXPECT_TRUE(logged_in_order({tag + "Main stream starting — auto-starting vertical output",
				     tag + "Vertical output start failed: RTMP URL is empty. Configure it in Tools → "
					   "Nimbrel Vertical Streaming Settings."},
				    mark));
	EXPECT_FALSE(HostLog::contains("Trying vertical output encoder", mark));
}

TEST_F(Events, AProfileSwitchTearsDownBeforeTheSwitchAndRebuildsAfterIt)
{
	load("[VerticalCanvas]\n");
	with_main_window();
	frontend::raise_event(OBS_FRONTEND_EVENT_FINISHED_LOADING);
	{
		ASSERT_TRUE(canvas()->create_scene("Main"));
	}

	// Before the host switches (and resets its video), nothing of ours is left
	// on it; the dock is detached meanwhile.
	size_t mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_PROFILE_CHANGING);
	EXPECT_TRUE(logged_in_order({tag + "OBS profile changing — stopping the vertical runtime",
				     tag + "Scene list saved (2 scene(s))", tag + "VerticalOutput destroyed",
				     tag + "Canvas shut down"},
				    mark));
	EXPECT_FALSE(runtime.vertical_canvas);
	EXPECT_FALSE(runtime.vertical_output);
	EXPECT_TRUE(dock_list().empty());

	frontend::set_profile_path(write_profile("next", "[VerticalCanvas]\ncanvaswidth=720\ncanvasheight=1280\n"));
	mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_PROFILE_CHANGED);
	EXPECT_TRUE(logged_in_order({tag + "OBS profile changed — rebuilding profile-specific runtime",
				     tag + "Runtime created: 720x1280 @ 30/1 fps",
				     tag + "Restored 2 scene(s), active: Scene 1"},
				    mark));
	EXPECT_FALSE(HostLog::contains("Scene list saved", mark)) << "nothing left to save at the rebuild";
	EXPECT_FALSE(HostLog::contains("restarting vertical output", mark)) << "nothing ran";
	EXPECT_EQ(dock_list(), (std::vector<std::string>{"Scene 1", "Main"}));

	// The switch completed: the fallback queued at its start finds nothing to do.
	mark = HostLog::mark();
	ASSERT_TRUE(nbtest::drain_posted_events());
	EXPECT_FALSE(HostLog::contains("did not complete", mark));
	EXPECT_EQ(canvas()->config().width, 720u);
}

TEST_F(Events, AProfileSwitchTheHostGivesUpBringsTheRuntimeBack)
{
	load("[VerticalCanvas]\ncanvaswidth=720\ncanvasheight=1280\n");
	with_main_window();
	frontend::raise_event(OBS_FRONTEND_EVENT_FINISHED_LOADING);
	frontend::raise_event(OBS_FRONTEND_EVENT_PROFILE_CHANGING);
	ASSERT_FALSE(runtime.vertical_canvas);

	// No PROFILE_CHANGED follows: once the host's call is over, the current
	// profile's runtime is built again.
	const size_t mark = HostLog::mark();
	ASSERT_TRUE(nbtest::drain_posted_events());
	EXPECT_TRUE(logged_in_order({tag + "Profile change did not complete — rebuilding vertical runtime",
				     tag + "Runtime created: 720x1280 @ 30/1 fps"},
				    mark));
	ASSERT_TRUE(runtime.vertical_output);
	EXPECT_EQ(dock_list(), (std::vector<std::string>{"Scene 1"}));
}

TEST_F(Events, OnceTheHostIsExitingNoBoxOpensAndQueuedOnesAreDropped)
{
	for (auto exiting : {OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN, OBS_FRONTEND_EVENT_EXIT}) {
		SCOPED_TRACE(exiting);
		allow_message_boxes();
		nbtest::MessageBoxWatcher watcher;
		load("[VerticalCanvas]\n");

		// A failed rebuild (a canvas the host refuses) queues its box; the
		// host starts exiting before the UI thread gets to it.
		runtime.set_canvas_factory([](const CanvasConfig &config) {
			CanvasConfig zero = config;
			zero.width = 0;
			return std::make_unique<VerticalCanvas>(zero);
		});
		frontend::set_profile_path(write_profile("broken", "[VerticalCanvas]\n"));
		frontend::raise_event(OBS_FRONTEND_EVENT_PROFILE_CHANGED);
		runtime.set_canvas_factory({});
		ASSERT_FALSE(runtime.vertical_canvas);
		frontend::raise_event(exiting);
		EXPECT_TRUE(message_boxes_stopped());
		ASSERT_TRUE(nbtest::drain_posted_events());
		EXPECT_TRUE(watcher.boxes().empty());

		// Nor does a box that comes later, from any thread.
		const size_t mark = HostLog::mark();
		std::thread([]() {
			post_stream_error_box("Stream rejected — check server URL and stream key");
		}).join();
		ASSERT_TRUE(nbtest::drain_posted_events());
		EXPECT_TRUE(watcher.boxes().empty());
		EXPECT_TRUE(HostLog::contains(tag + "Stream error not shown (OBS is shutting down): Stream rejected — "
						    "check server URL and stream key",
					      mark));

		frontend::set_profile_path(dir.file("profile"));
	}
}

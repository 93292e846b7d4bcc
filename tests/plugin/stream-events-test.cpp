// The host's events with a real vertical stream into nginx-rtmp: auto-start
// with the main stream (on and off), stop with it, the stop before a profile
// switch and the restart after it, the stop at exit, and the runtime torn
// down while streaming.

#include <mutex>

#include <QMainWindow>

#include <gtest/gtest.h>

#include "config/config-store.hpp"
#include "frontend-stub.hpp"
#include "mux/mux-output.hpp"
#include "obs-host.hpp"
#include "output/vertical-output.hpp"
#include "plugin/frontend-events.hpp"
#include "plugin/runtime-assembly.hpp"
#include "plugin/runtime.hpp"
#include "message-box-watcher.hpp"
#include "output/stream-error-box.hpp"
#include "rtmp-server.hpp"
#include "runtime-fixture.hpp"
#include "silent-peer.hpp"

using nbtest::HostLog;
namespace frontend = nbtest::frontend;

namespace {

// Goes in front of the expected messages. Searched for on its own after a mark, it also shows
// whether the plugin logged anything at all since then.
const std::string tag = "[nimbrel-obs-vertical] ";

// One server is shared by the whole suite, while `runtime` belongs to the fixture and gets its
// events through the registered callback. Each stream has its own key, so waiting for a publish
// can't be satisfied by another test's stream.
class StreamEvents : public RuntimeFixture {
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
		// The callback gets the address of `runtime`, not a copy, so it follows the runtime
		// through being created, destroyed and created again within a test.
		obs_frontend_add_event_callback(on_frontend_event, &runtime);
	}
	void TearDown() override
	{
		// Takes the same function and pointer as the registration. It comes before the base
		// tear-down, so no event raised there can reach the handler.
		obs_frontend_remove_event_callback(on_frontend_event, &runtime);
		RuntimeFixture::TearDown();
		// Null in tests that open no window, where the delete does nothing.
		delete window;
	}

	// A small canvas keeps the encoder cheap; `extra` adds profile keys.
	std::string profile(const std::string &stream, const std::string &extra = "")
	{
		// `extra` comes last and so still falls in the [VerticalCanvas] section. Its keys each
		// need their own line end, as in "autostartwithmain=false\n".
		return "[VerticalCanvas]\ncanvaswidth=360\ncanvasheight=640\nvideobitrate=800\nencoderpreset=ultrafast\n"
		       "rtmpurl=" +
		       server->server_url() + "\nstreamkey=" + stream + "\n" + extra;
	}
	void load(const std::string &contents)
	{
		use_profile(contents);
		ASSERT_TRUE(create_runtime_from_current_profile(runtime));
	}
	// Valid only while a runtime is loaded. After an event or call that destroys it, tests check
	// the pointer itself instead.
	VerticalOutput &output() { return *runtime.vertical_output; }
	bool wait_inactive()
	{
		// A stop is only a request and the output may end later, so this polls. An output already
		// destroyed counts as inactive.
		return nbtest::wait_until(
			[&]() { return !runtime.vertical_output || !runtime.vertical_output->active(); },
			std::chrono::seconds(120));
	}

	static nbtest::RtmpServer *server;
	QMainWindow *window = nullptr;
};

nbtest::RtmpServer *StreamEvents::server = nullptr;

} // namespace

TEST_F(StreamEvents, AutoStartFollowsTheMainStream)
{
	load(profile("auto-on"));
	// Log checks given this mark look only at what was logged after it, so lines from loading the
	// profile don't count.
	size_t mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STARTING);
	EXPECT_TRUE(logged_in_order({tag + "Main stream starting — auto-starting vertical output",
				     tag + "Vertical output started with encoder: obs_x264"},
				    mark));
	ASSERT_TRUE(output().active());
	// This flag decides what the main stream's stop does: set, the vertical stream stops too;
	// clear, it keeps running.
	EXPECT_TRUE(output().started_with_main());
	// An active output may still be connecting; only the publish seen by the server proves that
	// the stream arrived.
	ASSERT_TRUE(server->wait_for_publish("auto-on", std::chrono::seconds(90)));

	// Already running: nothing logged, nothing changed.
	mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STARTING);
	EXPECT_FALSE(HostLog::contains(tag, mark));
	EXPECT_TRUE(output().active());

	mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STOPPED);
	EXPECT_TRUE(logged_in_order({tag + "Main stream stopped — stopping vertical output",
				     tag + "Vertical output stop requested (obs_x264)"},
				    mark));
	// Without this wait the second stop event could meet a stream that is still ending, not one
	// that has stopped.
	ASSERT_TRUE(wait_inactive());
	// Stopped already: the next stop event does nothing.
	mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STOPPED);
	EXPECT_FALSE(HostLog::contains(tag, mark));
	// Mark 0 searches the log from its beginning, so loading, connecting and stopping are covered
	// as well.
	EXPECT_FALSE(HostLog::contains("auto-on", 0)) << "the stream key reached the log";
}

TEST_F(StreamEvents, AStreamStartedByHandRunsUntilItIsStoppedByHand)
{
	const struct {
		const char *name;
		const char *extra;
		bool main_starts_first;
	} cases[] = {
		// Auto-start off: the main stream's start does nothing.
		{"auto-off", "autostartwithmain=false\n", true},
		// Auto-start on, the vertical stream already running by hand: the
		// main stream's start finds it running and leaves it as it is.
		{"by-hand-first", "", false},
	};
	// The case name doubles as the stream key, which ties each wait for a publish to its own turn.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		load(profile(c.name, c.extra));
		size_t mark = HostLog::mark();
		if (c.main_starts_first) {
			frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STARTING);
			EXPECT_FALSE(HostLog::contains(tag, mark));
			EXPECT_FALSE(output().active());
		}
		// Started by hand, as the dock, a hotkey or a request does.
		ASSERT_TRUE(output().start());
		EXPECT_FALSE(output().started_with_main());
		ASSERT_TRUE(server->wait_for_publish(c.name, std::chrono::seconds(90)));
		if (!c.main_starts_first)
			frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STARTING);
		// In the second case the start event has just been raised on a running stream. If it set
		// the flag, the stop event below would end a stream started by hand.
		EXPECT_FALSE(output().started_with_main());

		mark = HostLog::mark();
		frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STOPPED);
		EXPECT_TRUE(HostLog::contains(
			tag + "Main stream stopped — the vertical stream was started by hand and keeps running", mark));
		EXPECT_FALSE(HostLog::contains("Vertical output stop requested", mark));
		EXPECT_TRUE(output().active());

		output().stop();
		ASSERT_TRUE(wait_inactive());
		// The next turn loads its own profile into a fresh runtime.
		destroy_runtime(runtime);
	}
}

TEST_F(StreamEvents, AProfileSwitchStopsTheStreamFirstLetsTheHostResetItsVideoAndRestartsIt)
{
	load(profile("before-change"));
	frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STARTING);
	ASSERT_TRUE(server->wait_for_publish("before-change", std::chrono::seconds(90)));
	// Makes the later check meaningful: video must be active now for its being inactive after the
	// event to prove anything.
	ASSERT_TRUE(obs_video_active());

	size_t mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_PROFILE_CHANGING);
	EXPECT_TRUE(logged_in_order({tag + "OBS profile changing — stopping the vertical runtime (the stream "
					   "restarts with the new profile)",
				     tag + "Vertical output stop requested (obs_x264)",
				     tag + "VerticalOutput destroyed", tag + "Canvas shut down"},
				    mark));
	EXPECT_FALSE(runtime.vertical_output);

	// What the host does between the two events: our encoders no longer keep
	// its video busy, so the new profile's canvas size takes effect.
	EXPECT_FALSE(obs_video_active());
	obs_video_info before = {};
	ASSERT_TRUE(obs_get_video_info(&before));
	obs_video_info next = before;
	next.base_width = next.output_width = 1280;
	next.base_height = next.output_height = 720;
	// libobs refuses a video reset while video is active, so success here depends on the encoders
	// having been released.
	ASSERT_EQ(obs_reset_video(&next), OBS_VIDEO_SUCCESS);

	// The path changes between the two events, so the runtime is torn down under the old profile
	// and built from the new one.
	frontend::set_profile_path(write_profile("next", profile("after-change")));
	mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_PROFILE_CHANGED);
	// The size comes from the vertical profile, not from the 1280x720 just given to the host.
	EXPECT_TRUE(logged_in_order({tag + "Runtime created: 360x640 @ 30/1 fps",
				     tag + "Profile change — restarting vertical output",
				     tag + "Vertical output started with encoder: obs_x264"},
				    mark));
	ASSERT_TRUE(server->wait_for_publish("after-change", std::chrono::seconds(90)));
	EXPECT_TRUE(output().active());

	{
		// The restarted stream keeps video active again, so it has to go before the old settings
		// can be restored.
		destroy_runtime(runtime);
	}
	ASSERT_EQ(obs_reset_video(&before), OBS_VIDEO_SUCCESS);
}

TEST_F(StreamEvents, AfterAProfileSwitchTheStreamRunsAgainWhenItRanOrTheMainStreamRunsWithAutoStart)
{
	// The rule is runs_after = was_live || (main_live && auto-start in the new profile). "by-hand"
	// restarts with auto-start off because it was live; "main-no-auto" gives false || (true &&
	// false), so it stays stopped. An empty `next_extra` leaves auto-start on.
	const struct {
		const char *name;
		bool was_live;
		bool main_live;
		const char *next_extra;
		bool runs_after;
	} cases[] = {
		{"by-hand", true, false, "autostartwithmain=false\n", true},
		{"with-main", false, true, "", true},
		{"main-no-auto", false, true, "autostartwithmain=false\n", false},
		{"idle", false, false, "", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Separate keys, such as "by-hand-before" and "by-hand-after", keep the first publish from
		// passing for the restarted one.
		const std::string before = std::string(c.name) + "-before", after = std::string(c.name) + "-after";
		// The turn before left the path on its "-after" profile.
		frontend::set_profile_path(dir.file("profile"));
		load(profile(before));
		// Sets only the state the host reports and raises no event, so in "with-main" the vertical
		// stream isn't running before the switch.
		frontend::set_streaming_active(c.main_live);
		if (c.was_live) {
			ASSERT_TRUE(output().start());
			ASSERT_TRUE(server->wait_for_publish(before, std::chrono::seconds(90)));
		}

		frontend::raise_event(OBS_FRONTEND_EVENT_PROFILE_CHANGING);
		frontend::set_profile_path(write_profile(after, profile(after, c.next_extra)));
		const size_t mark = HostLog::mark();
		frontend::raise_event(OBS_FRONTEND_EVENT_PROFILE_CHANGED);
		EXPECT_EQ(output().active(), c.runs_after);
		// Checked both ways: the restart line must also be absent when the stream stays stopped.
		EXPECT_EQ(HostLog::contains(tag + "Profile change — restarting vertical output", mark), c.runs_after);
		if (c.runs_after)
			EXPECT_TRUE(server->wait_for_publish(after, std::chrono::seconds(90)));

		destroy_runtime(runtime);
	}
}

TEST_F(StreamEvents, ExitRecordsThePlacementThenStopsTheStream)
{
	load(profile("at-exit"));
	window = new QMainWindow();
	window->show();
	// The window is shown and known to the host before loading finishes, and the placement logged
	// at exit is that of a visible dock.
	frontend::set_main_window(window);
	frontend::raise_event(OBS_FRONTEND_EVENT_FINISHED_LOADING);
	frontend::raise_event(OBS_FRONTEND_EVENT_STREAMING_STARTING);
	ASSERT_TRUE(server->wait_for_publish("at-exit", std::chrono::seconds(90)));

	const size_t mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_EXIT);
	EXPECT_TRUE(logged_in_order({tag + "Dock state saved (floating=yes, visible=yes)",
				     tag + "OBS exiting — stopping vertical output",
				     tag + "Vertical output stop requested (obs_x264)"},
				    mark));
	// The runtime goes before the host shuts libobs down, the stream first.
	EXPECT_FALSE(runtime.vertical_output);
	EXPECT_FALSE(runtime.vertical_canvas);
}

TEST_F(StreamEvents, ExitWhileConnectingToAPeerThatNeverAnswersEndsQuicklyWithoutABox)
{
	// Watches from before the stream starts, so a box from any stage of the attempt is caught.
	nbtest::MessageBoxWatcher watcher;
	nbtest::SilentTcpListener silent;
	ASSERT_TRUE(silent.listening());
	// Written out because profile() always points at the real server; here the URL needs the
	// silent listener's port.
	load("[VerticalCanvas]\ncanvaswidth=360\ncanvasheight=640\nvideobitrate=800\nencoderpreset=ultrafast\n"
	     "rtmpurl=rtmp://127.0.0.1:" +
	     std::to_string(silent.port()) + "/live\nstreamkey=silent\n");
	ASSERT_TRUE(output().start());
	// The first packets open the connection, which hangs in the handshake.
	ASSERT_TRUE(silent.wait_for_connection(std::chrono::seconds(90)));

	// The host's shutdown as it comes: its first event stops the stream, the
	// exit finds nothing left to stop.
	const auto exiting = std::chrono::steady_clock::now();
	const size_t mark = HostLog::mark();
	frontend::raise_event(OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN);
	EXPECT_TRUE(logged_in_order({tag + "OBS shutting down — stopping vertical output",
				     tag + "Vertical output stop requested (obs_x264)"},
				    mark));
	ASSERT_TRUE(wait_inactive());
	frontend::raise_event(OBS_FRONTEND_EVENT_EXIT);
	// The mark is from before the shutdown event, so neither event may have logged this line.
	EXPECT_FALSE(HostLog::contains("OBS exiting", mark));
	{
		destroy_runtime(runtime); // what unload does next
	}
	const auto took =
		std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - exiting);
	std::cout << "shutdown, exit and tear-down while connecting took " << took.count() << " ms\n";
	// Covers both events, the wait for the output to end and the tear-down. wait_inactive() alone
	// would allow 120 seconds, so this is the check that demands speed: 4999 ms passes, 5000 ms
	// fails.
	EXPECT_LT(took, std::chrono::seconds(5));
	// A box may be opened through a posted event, so the queue is emptied before concluding that
	// there was none.
	ASSERT_TRUE(nbtest::drain_posted_events());
	EXPECT_TRUE(watcher.boxes().empty());
}

TEST_F(StreamEvents, DestroyingTheRuntimeStopsARunningStreamFirst)
{
	load(profile("torn-down"));
	ASSERT_TRUE(output().start());
	ASSERT_TRUE(server->wait_for_publish("torn-down", std::chrono::seconds(90)));
	const size_t mark = HostLog::mark();
	{
		destroy_runtime(runtime);
	}
	// The scenes are saved while the canvas still exists, and the output goes before the canvas.
	EXPECT_TRUE(logged_in_order({tag + "Scene list saved (1 scene(s))",
				     tag + "Vertical output stop requested (obs_x264)",
				     tag + "VerticalOutput destroyed", tag + "Canvas shut down"},
				    mark));
	EXPECT_FALSE(runtime.vertical_output);
	EXPECT_FALSE(runtime.vertical_canvas);
}

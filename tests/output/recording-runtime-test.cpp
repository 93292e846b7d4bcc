// The vertical recording in the runtime: its settings from the profile (the
// main recording's folder and pattern where it has none), starting and
// stopping with the host's recording, the hotkeys and the requests.

#include <map>
#include <mutex>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>
#include <obs.hpp>
#include <util/config-file.h>

#include "config/config-store.hpp"
#include "control/control-center.hpp"
#include "frontend-stub.hpp"
#include "media-probe.hpp"
#include "message-box-watcher.hpp"
#include "obs-host.hpp"
#include "output/vertical-recording.hpp"
#include "plugin/control-wiring.hpp"
#include "plugin/frontend-events.hpp"
#include "plugin/runtime-assembly.hpp"
#include "plugin/runtime.hpp"
#include "plugin/scene-list-store.hpp"
#include "runtime-fixture.hpp"
#include "ui/vertical-dock.hpp"

using namespace std::chrono_literals;
using nbtest::HostLog;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

// Gives each test a host profile whose simple-mode recordings go to a temporary folder, a global
// file listing one vertical scene, and the frontend callback that drives `runtime`. No runtime
// exists until the test calls build() with the profile lines it wants, so a test can also read
// settings without one.
class RecordingRuntime : public RuntimeFixture {
protected:
	void SetUp() override
	{
		RuntimeFixture::SetUp();
		scene = obs_scene_create("Gameplay");
		ensure_parent_directory(global_path());
		ASSERT_TRUE(nbtest::write_file(global_path(), "[Scenes]\ncount=1\nactivescene=Tall\nscene_0_name=Tall\n"
							      "scene_0_source=Gameplay\n"));
		reopen_global();
		// The host's own profile: its recordings go to `main_folder`.
		ASSERT_EQ(config_open(&main_profile, dir.file("basic.ini").c_str(), CONFIG_OPEN_ALWAYS),
			  CONFIG_SUCCESS);
		// Simple mode makes SimpleOutput/FilePath the main recording's folder. The AdvOut path is
		// a decoy that must not turn up until a test switches the mode to Advanced.
		config_set_string(main_profile, "Output", "Mode", "Simple");
		config_set_string(main_profile, "SimpleOutput", "FilePath", main_folder.path().c_str());
		config_set_string(main_profile, "AdvOut", "RecFilePath", "/not/this/one");
		config_set_string(main_profile, "Output", "FilenameFormatting", "main-take");
		nbtest::frontend::set_profile_config(main_profile);
		obs_frontend_add_event_callback(on_frontend_event, &runtime);
	}
	void TearDown() override
	{
		// Unhooked first, with the same function and data pointer it was added with, so that no
		// frontend event reaches the runtime while it is taken down. The profile handed to the
		// frontend stub is closed only after the base teardown.
		obs_frontend_remove_event_callback(on_frontend_event, &runtime);
		end_remote_control(runtime);
		RuntimeFixture::TearDown();
		config_close(main_profile);
		if (scene)
			obs_source_remove(obs_scene_get_source(scene));
	}

	// The given lines land in the [VerticalCanvas] section, since its header comes last. The small
	// canvas is the frame size the recorded file is checked against. A failed ASSERT here returns
	// from build() alone; the calling test goes on.
	void build(const std::string &profile)
	{
		use_profile("[VerticalCanvas]\ncanvaswidth=360\ncanvasheight=640\n" + profile);
		ASSERT_TRUE(create_runtime_from_current_profile(runtime));
		restore_scene_list(runtime);
	}
	// Needs a built runtime: the pointer is null before build() and between the two events of a
	// profile switch.
	VerticalRecording &recording() { return *runtime.vertical_recording; }
	bool recording_active() { return recording().active(); }
	// Stopping takes time to finish; the file is looked at only once the recording has let go of
	// its host output. False means 60 seconds went by.
	bool wait_released()
	{
		return nbtest::pump_until([&] { return !recording().host_output(); }, 60s);
	}
	bool wait_frames(int frames)
	{
		return nbtest::pump_until(
			[&] {
				// A fresh reference on each poll, given back when the lambda returns, so that
				// waiting does not keep the output alive. No output yet counts as not enough
				// frames.
				OBSOutputAutoRelease host = recording().host_output();
				return host && obs_output_get_total_frames(host) >= frames;
			},
			60s);
	}

	config_t *main_profile = nullptr;
	nbtest::TempDir main_folder{"nimbrel-main-recordings"};
	OBSSceneAutoRelease scene;
};

} // namespace

TEST_F(RecordingRuntime, SettingsComeFromTheProfileOrTheMainRecording)
{
	const struct {
		const char *name;
		std::string profile;
		bool own_folder;
		const char *pattern;
		RecordingContainer container;
		uint32_t replay_seconds;
		const char *warning; // a damaged value, reported once
	} cases[] = {
		{"defaults", "", false, "main-take-vertical", RecordingContainer::mkv, 30, nullptr},
		{"own", "recfolder=OWN\nrecpattern=mine\nreccontainer=mov\nreplayseconds=90\n", true, "mine",
		 RecordingContainer::mov, 90, nullptr},
		{"damaged", "reccontainer=avi\nreplayseconds=0\n", false, "main-take-vertical", RecordingContainer::mkv,
		 30, "Profile setting 'reccontainer' holds 'avi' — using mkv"},
		{"too long", "replayseconds=999999\n", false, "main-take-vertical", RecordingContainer::mkv, 21600,
		 "Profile setting 'replayseconds' holds '999999' — using 21600"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		nbtest::TempDir own("nimbrel-own-recordings");
		std::string profile = c.profile;
		// The table is written before the case's folder exists, so OWN stands in for its path and
		// is swapped here; 3 is the length of that word. Rows without it stay as they are.
		const size_t at = profile.find("OWN");
		if (at != std::string::npos)
			profile.replace(at, 3, own.path());
		const size_t mark = HostLog::mark();
		use_profile("[VerticalCanvas]\n" + profile);
		const RecordingConfig config = recording_config_from_profile();
		EXPECT_EQ(config.folder, c.own_folder ? own.path() : main_folder.path());
		EXPECT_EQ(config.pattern, c.pattern);
		EXPECT_EQ(config.container, c.container);
		// Out-of-range values are treated differently at each end: 0 gives 30, the same as no
		// setting, while 999999 is cut to 21600 seconds, which is six hours.
		EXPECT_EQ(config.replay_seconds, c.replay_seconds);
		// Read a second time on purpose: the warning must still be counted once.
		recording_config_from_profile();
		if (c.warning)
			EXPECT_EQ(HostLog::count(tag + c.warning, mark), 1u);
		else
			EXPECT_FALSE(HostLog::contains(tag + "Profile setting", mark));
	}
	// The advanced output mode has a folder of its own.
	config_set_string(main_profile, "Output", "Mode", "Advanced");
	// The last row's profile is still in place and names no folder, so the main recording's folder
	// is the one that shows.
	EXPECT_EQ(recording_config_from_profile().folder, "/not/this/one");
}

TEST_F(RecordingRuntime, TheVerticalFileIsWrittenBesideTheMainRecording)
{
	build("recwithmain=true\n");
	size_t mark = HostLog::mark();
	nbtest::frontend::raise_event(OBS_FRONTEND_EVENT_RECORDING_STARTING);
	// Checked with no waiting in between: the recording starts inside the event callback.
	ASSERT_TRUE(recording_active());
	EXPECT_TRUE(HostLog::contains(tag + "Main recording starting — starting the vertical recording", mark));
	const std::string file = recording().status().path;
	EXPECT_EQ(file, main_folder.file("main-take-vertical.mkv"));
	ASSERT_TRUE(wait_frames(20));
	nbtest::frontend::raise_event(OBS_FRONTEND_EVENT_RECORDING_STOPPING);
	EXPECT_TRUE(HostLog::contains(tag + "Main recording stopping — stopping the vertical recording", mark));
	ASSERT_TRUE(wait_released());
	const nbtest::MediaInfo info = nbtest::probe_media(file);
	ASSERT_TRUE(info.ok);
	// A fatal check, since the lines below read through this pointer.
	ASSERT_NE(info.first("video"), nullptr);
	EXPECT_EQ(info.first("video")->width, 360);
	EXPECT_EQ(info.first("video")->height, 640);
	EXPECT_EQ(nbtest::decode_errors(file), "");

	// Started by hand, it does not stop with the main recording.
	{
		ASSERT_TRUE(recording().start());
	}
	// The first file is still in the folder, so the new one gets a number instead of overwriting
	// it.
	EXPECT_EQ(recording().status().path, main_folder.file("main-take-vertical (2).mkv"));
	// A new mark is needed: the log already holds the line from the first stop, which the check
	// below would otherwise find.
	mark = HostLog::mark();
	nbtest::frontend::raise_event(OBS_FRONTEND_EVENT_RECORDING_STOPPING);
	EXPECT_TRUE(recording_active());
	EXPECT_FALSE(HostLog::contains("stopping the vertical recording", mark));
	{
		recording().stop();
	}
	ASSERT_TRUE(wait_released());
}

// A profile switch takes the runtime down before the host resets its video
// and builds it again after: the recording (in a new file) and the replay
// buffer that ran go on in the new profile, started as they were.
TEST_F(RecordingRuntime, AProfileSwitchCarriesTheRecordingAndTheReplayBufferOver)
{
	build("recwithmain=true\n");
	nbtest::frontend::raise_event(OBS_FRONTEND_EVENT_RECORDING_STARTING);
	ASSERT_TRUE(recording_active());
	const std::string first = recording().status().path;
	{
		ASSERT_TRUE(runtime.vertical_replay->start());
	}
	ASSERT_TRUE(wait_frames(20));

	size_t mark = HostLog::mark();
	nbtest::frontend::raise_event(OBS_FRONTEND_EVENT_PROFILE_CHANGING);
	EXPECT_TRUE(HostLog::contains(tag + "OBS profile changing — stopping the vertical runtime (the recording and "
					    "replay buffer restart with the new profile)",
				      mark));
	// The runtime is already down when the event call returns, as the host needs before it resets
	// its video. recording() must not be called until the next event.
	EXPECT_FALSE(runtime.vertical_recording);
	// Switched between the two events, as in the host: the second one builds the runtime from
	// whatever profile is then current.
	nbtest::frontend::set_profile_path(
		write_profile("next", "[VerticalCanvas]\ncanvaswidth=360\ncanvasheight=640\nrecwithmain=true\n"));
	nbtest::frontend::raise_event(OBS_FRONTEND_EVENT_PROFILE_CHANGED);
	EXPECT_TRUE(logged_in_order({tag + "Profile change — restarting the vertical recording",
				     tag + "Profile change — restarting the vertical replay buffer"},
				    mark));
	ASSERT_TRUE(recording_active());
	{
		EXPECT_TRUE(runtime.vertical_replay->active());
		EXPECT_EQ(recording().status().path, main_folder.file("main-take-vertical (2).mkv"));
	}
	// Polled rather than probed once, because the first file may still be being finished when the
	// new runtime is up.
	EXPECT_TRUE(nbtest::pump_until([&] { return nbtest::probe_media(first).ok; }, 60s))
		<< "the first file is whole";

	// It started with the main recording, and still stops with it.
	ASSERT_TRUE(wait_frames(10));
	// No starting event was raised since the switch, so stopping here shows that the link to the
	// main recording was carried over with it.
	mark = HostLog::mark();
	nbtest::frontend::raise_event(OBS_FRONTEND_EVENT_RECORDING_STOPPING);
	EXPECT_TRUE(HostLog::contains(tag + "Main recording stopping — stopping the vertical recording", mark));
	ASSERT_TRUE(wait_released());
	{
		runtime.vertical_replay->stop();
	}
	EXPECT_TRUE(nbtest::probe_media(main_folder.file("main-take-vertical (2).mkv")).ok);
}

TEST_F(RecordingRuntime, WithoutTheSwitchTheMainRecordingStartsNothing)
{
	build("");
	const size_t mark = HostLog::mark();
	nbtest::frontend::raise_event(OBS_FRONTEND_EVENT_RECORDING_STARTING);
	EXPECT_FALSE(recording_active());
	// The text searched for is part of both the start and the stop line, so neither may appear.
	EXPECT_FALSE(HostLog::contains("vertical recording", mark));
}

TEST_F(RecordingRuntime, HotkeysStartAndStopTheRecordingAndAskForAReplay)
{
	build("");
	// Without rerouting, libobs ignores obs_hotkey_trigger_routed_callback. The setting holds for
	// the whole host, so it is turned off again at the end of the test.
	obs_hotkey_enable_callback_rerouting(true);
	start_remote_control(runtime);
	std::map<std::string, obs_hotkey_id> hotkeys;
	ASSERT_TRUE(nbtest::pump_until(
		[&] {
			hotkeys.clear();
			// A C callback cannot capture, so the map travels through the data pointer; returning
			// true keeps the enumeration going. The map is cleared before each pass so that only
			// ids registered now are in it.
			obs_enum_hotkeys(
				[](void *data, obs_hotkey_id id, obs_hotkey_t *key) {
					(*static_cast<std::map<std::string, obs_hotkey_id> *>(
						data))[obs_hotkey_get_name(key)] = id;
					return true;
				},
				&hotkeys);
			return hotkeys.count(start_recording_hotkey_name) &&
			       hotkeys.count(stop_recording_hotkey_name) && hotkeys.count(save_replay_hotkey_name);
		},
		60s));
	// A full key tap, press and then release. The names are present by now, as the wait above saw
	// all three; at() would throw otherwise.
	auto fire = [&](const char *name) {
		obs_hotkey_trigger_routed_callback(hotkeys.at(name), true);
		obs_hotkey_trigger_routed_callback(hotkeys.at(name), false);
	};
	size_t mark = HostLog::mark();
	fire(start_recording_hotkey_name);
	ASSERT_TRUE(nbtest::pump_until([&] { return recording_active(); }, 60s));
	EXPECT_TRUE(HostLog::contains(tag + "Vertical recording start requested by hotkey", mark));
	ASSERT_TRUE(wait_frames(10));
	fire(stop_recording_hotkey_name);
	ASSERT_TRUE(wait_released());
	EXPECT_TRUE(HostLog::contains(tag + "Vertical recording stop requested by hotkey", mark));
	// No replay buffer runs: asked, nothing is saved.
	mark = HostLog::mark();
	fire(save_replay_hotkey_name);
	ASSERT_TRUE(nbtest::pump_until(
		[&] { return HostLog::contains(tag + "Vertical replay save requested by hotkey", mark); }, 60s));
	obs_hotkey_enable_callback_rerouting(false);
}

TEST_F(RecordingRuntime, TheDocksRecordButtonStartsAndStopsWithItsStateAndTime)
{
	build("");
	Runtime &state = runtime;
	auto dock = std::make_unique<VerticalDock>(state.vertical_canvas.get(), state.vertical_output.get());
	auto *record = dock->findChild<QPushButton *>("record_button");
	auto *replay = dock->findChild<QPushButton *>("replay_button");
	auto *save = dock->findChild<QPushButton *>("save_replay_button");
	auto *line = dock->findChild<QLabel *>("recording_status");
	ASSERT_TRUE(record && replay && save && line);
	// Without recorders nothing can be pressed.
	EXPECT_FALSE(record->isEnabled());
	EXPECT_FALSE(replay->isEnabled());
	// The dock gets plain pointers while the runtime keeps ownership, so they are taken away again
	// at the end, before the fixture ends the runtime.
	dock->setRecorders(state.vertical_recording.get(), state.vertical_replay.get());
	EXPECT_TRUE(record->isEnabled());
	EXPECT_EQ(record->text(), "Record");
	EXPECT_FALSE(save->isEnabled());
	EXPECT_EQ(line->text(), "Not recording");

	record->click();
	ASSERT_TRUE(recording_active());
	EXPECT_EQ(record->text(), "Stop Recording");
	// Only the start of the time is fixed, so 0:00 to 0:09 all pass on a slow machine.
	EXPECT_TRUE(line->text().startsWith(QString::fromUtf8("Recording — 0:0"))) << line->text().toStdString();
	ASSERT_TRUE(wait_frames(15));
	record->click();
	// Between the click and the release of the output the button is off, which keeps a second
	// press from reaching a recording that is still ending.
	EXPECT_FALSE(record->isEnabled()) << "stopping";
	ASSERT_TRUE(wait_released());
	ASSERT_TRUE(nbtest::pump_until([&] { return record->isEnabled(); }, 60s));
	EXPECT_EQ(record->text(), "Record");
	EXPECT_EQ(line->text(), "Not recording");
	const std::string file = recording().status().last_file;
	EXPECT_EQ(file, main_folder.file("main-take-vertical.mkv"));
	EXPECT_TRUE(nbtest::probe_media(file).ok);

	// The replay buffer: on, Save enabled, off again.
	replay->click();
	EXPECT_EQ(replay->text(), "Stop Replay");
	EXPECT_TRUE(save->isEnabled());
	EXPECT_TRUE(line->text().startsWith(QString::fromUtf8("Replay buffer on — "))) << line->text().toStdString();
	replay->click();
	ASSERT_TRUE(nbtest::pump_until([&] { return !state.vertical_replay->host_output(); }, 60s));
	ASSERT_TRUE(nbtest::pump_until([&] { return replay->text() == "Replay Buffer"; }, 60s));
	dock->setRecorders(nullptr, nullptr);
	EXPECT_FALSE(record->isEnabled());
}

TEST(RecordingRequests, StartStopSaveAndTheStatus)
{
	// The requests against stand-in hooks: what reaches the recording, and
	// what the reply says.
	RecordingStatus recording;
	RecordingStatus replay;
	std::vector<std::string> calls;
	// The hooks hold this flag and both statuses by reference, so changing them between requests
	// changes what the next request meets.
	bool start_works = true;
	ControlHooks hooks;
	hooks.read_stream = []() -> std::optional<OutputReading> {
		return OutputReading{};
	};
	hooks.active_scene = [] {
		return std::string();
	};
	hooks.start_recording = [&] {
		calls.push_back("start");
		if (!start_works) {
			recording.phase = RecordingPhase::failed;
			recording.error = "Not started — no folder set";
			return false;
		}
		recording.phase = RecordingPhase::active;
		recording.path = "/v/take-vertical.mkv";
		return true;
	};
	hooks.stop_recording = [&] {
		calls.push_back("stop");
		recording.phase = RecordingPhase::stopping;
	};
	hooks.read_recording = [&]() -> std::optional<RecordingStatus> {
		return recording;
	};
	hooks.save_replay = [&] {
		calls.push_back("save");
		return replay.phase == RecordingPhase::active;
	};
	hooks.read_replay = [&]() -> std::optional<RecordingStatus> {
		return replay;
	};
	ControlCenter center(hooks);

	// Sends a request with empty data and parses the JSON reply. The caller owns the result, and
	// objects read out of it need holders of their own.
	auto reply_of = [&](const char *request) {
		OBSDataAutoRelease data = obs_data_create();
		return OBSDataAutoRelease(obs_data_create_from_json(center.handle_request(request, data).c_str()));
	};
	OBSDataAutoRelease started = reply_of("StartRecord");
	EXPECT_TRUE(obs_data_get_bool(started, "recordStarted"));
	OBSDataAutoRelease started_recording = obs_data_get_obj(started, "recording");
	EXPECT_STREQ(obs_data_get_string(started_recording, "state"), "recording");
	EXPECT_STREQ(obs_data_get_string(started_recording, "path"), "/v/take-vertical.mkv");
	// Already recording: no second start.
	reply_of("StartRecord");
	OBSDataAutoRelease stopped = reply_of("StopRecord");
	OBSDataAutoRelease stopped_recording = obs_data_get_obj(stopped, "recording");
	EXPECT_STREQ(obs_data_get_string(stopped_recording, "state"), "stopping");
	// The exact list matters: two StartRecord requests left one "start", so the second was
	// answered without reaching the hook.
	EXPECT_EQ(calls, (std::vector<std::string>{"start", "stop"}));

	// A start that cannot happen is refused with its reason.
	recording = RecordingStatus();
	// The status was reset just above, since a recording left in the stopping phase would not show
	// a plain failed start.
	start_works = false;
	OBSDataAutoRelease refused = reply_of("StartRecord");
	EXPECT_STREQ(obs_data_get_string(refused, "error"), "Not started — no folder set");

	// SaveReplay needs a running replay buffer.
	calls.clear();
	OBSDataAutoRelease no_replay = reply_of("SaveReplay");
	EXPECT_STREQ(obs_data_get_string(no_replay, "error"),
		     "The vertical replay buffer is not running — start it in the dock first");
	// The request was refused from the replay's status alone; the save hook was not even asked.
	EXPECT_TRUE(calls.empty());
	replay.phase = RecordingPhase::active;
	replay.saved_replays = 2;
	replay.last_file = "/v/Replay take-vertical.mkv";
	OBSDataAutoRelease saved = reply_of("SaveReplay");
	EXPECT_TRUE(obs_data_get_bool(saved, "saveRequested"));
	EXPECT_EQ(calls, (std::vector<std::string>{"save"}));
	OBSDataAutoRelease status = reply_of("GetStatus");
	OBSDataAutoRelease buffer = obs_data_get_obj(status, "replayBuffer");
	EXPECT_STREQ(obs_data_get_string(buffer, "state"), "buffering");
	EXPECT_EQ(obs_data_get_int(buffer, "savedReplays"), 2);
	EXPECT_STREQ(obs_data_get_string(buffer, "lastFile"), "/v/Replay take-vertical.mkv");
	// Still the failed start from above: the reason comes under "problem" in a status, but under
	// "error" in the refusal itself.
	OBSDataAutoRelease status_recording = obs_data_get_obj(status, "recording");
	EXPECT_STREQ(obs_data_get_string(status_recording, "state"), "failed");
	EXPECT_STREQ(obs_data_get_string(status_recording, "problem"), "Not started — no folder set");
}

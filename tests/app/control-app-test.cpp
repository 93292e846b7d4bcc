// The real OBS application with the module, remote-controlled: the
// obs-websocket vendor "nimbrel-vertical" starts, stops, toggles, switches and
// reports the vertical stream into nginx-rtmp, refuses bad arguments, sends
// its events to a subscribed client, and the module's hotkeys, fired through
// obs-websocket, start and stop the stream and switch scenes. Saved bindings
// come back after a restart.

#include <sstream>

#include <gtest/gtest.h>

#include "media-probe.hpp"
#include "obs-app.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"

using namespace std::chrono_literals;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";
// The vendor's line once every request of its table is registered.
const std::string vendor_registered = tag + "obs-websocket vendor nimbrel-vertical registered with 16 requests";

std::string env_or_empty(const char *name)
{
	const char *value = getenv(name);
	return value ? value : "";
}

// Kept after the run: every request with its reply, and the events seen.
std::string artefact_dir()
{
	const std::string dir = env_or_empty("NIMBREL_BINARY_DIR") + "/test-artefacts/control-app";
	nbtest::run_command({"mkdir", "-p", dir}, 10s);
	return dir;
}

std::string transcript;

// A vendor request through obs-websocket's CallVendorRequest: the vendor's
// response data as JSON text.
std::string vendor(int port, const std::string &request, const std::string &data = "{}")
{
	bool ok = false;
	const std::string out =
		nbtest::ObsApp::websocket_request(port, "CallVendorRequest",
						  R"({"vendorName": "nimbrel-vertical", "requestType": ")" + request +
							  R"(", "requestData": )" + data + "}",
						  &ok);
	EXPECT_TRUE(ok) << request << ": " << out;
	transcript += request + " " + data + "\n  " + out + "\n";
	return out;
}

bool has(const std::string &text, const std::string &needle)
{
	return text.find(needle) != std::string::npos;
}

// A text as the websocket client prints it inside JSON (dashes escaped).
std::string as_printed(std::string text)
{
	for (const auto &[raw, escaped] : {std::pair<std::string, std::string>{"\u2013", "\\u2013"},
					   std::pair<std::string, std::string>{"\u2014", "\\u2014"}}) {
		for (size_t at = text.find(raw); at != std::string::npos; at = text.find(raw, at + escaped.size()))
			text.replace(at, raw.size(), escaped);
	}
	return text;
}

// Waits until GetStatus reports `state`.
bool wait_for_state(int port, const std::string &state, std::chrono::milliseconds timeout)
{
	return nbtest::wait_until([&]() { return has(vendor(port, "GetStatus"), "\"state\": \"" + state + "\""); },
				  timeout);
}

// The module's lines of the application's log, to explain a failure.
std::string module_lines(const nbtest::ObsApp &app)
{
	std::istringstream in(app.log());
	std::string line, lines;
	while (std::getline(in, line))
		if (has(line, tag) || has(line, "obs-websocket"))
			lines += line + "\n";
	return lines;
}

struct ControlRig {
	nbtest::RtmpServer server;
	nbtest::ObsApp app;
	int ws_port = 0;

	bool start(const std::string &global_ini)
	{
		if (!server.start())
			return false;
		ws_port = nbtest::free_tcp_port();
		options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=" + server.server_url() +
					     "\nstreamkey=vkey-ctl\nvideobitrate=1500\nencoderpreset=ultrafast\n"
					     "autostartwithmain=false\n";
		options.extra_args = {"--websocket_port", std::to_string(ws_port)};
		app.enable_websocket(ws_port);
		nbtest::run_command({"mkdir", "-p", app.module_config_dir()}, 10s);
		nbtest::write_file(app.module_config_dir() + "/settings-global.ini", global_ini);
		return app.start(options) && app.wait_for_log(tag + "Vertical Canvas dock registered", 240s);
	}

	// The same home again, with what the last run saved.
	bool restart()
	{
		return app.start(options) &&
		       nbtest::wait_until(
			       [&]() { return app.count_in_log(tag + "Vertical Canvas dock registered") == 2; }, 240s);
	}

	nbtest::ObsApp::Options options;
};

const std::string two_scenes = "[Scenes]\ncount=2\nactivescene=Tall\nscene_0_name=Tall\nscene_0_source=Scene\n"
			       "scene_1_name=Spare\n";

} // namespace

TEST(ControlApp, VendorRequestsEventsAndHotkeysDriveTheVerticalStream)
{
	ControlRig rig;
	ASSERT_TRUE(rig.start(two_scenes)) << rig.app.log();
	const int port = rig.ws_port;
	EXPECT_TRUE(rig.app.wait_for_log(vendor_registered, 30s));
	EXPECT_EQ(rig.app.count_in_log(tag + "Vertical stream hotkeys registered"), 1u);

	// A client subscribed to vendor events.
	nbtest::TempDir work("nimbrel-control");
	const std::string events = work.file("events.jsonl");
	nbtest::ChildProcess listener;
	ASSERT_TRUE(listener.start({"python3", env_or_empty("NIMBREL_SOURCE_DIR") + "/tests/app/ws-events.py", "--port",
				    std::to_string(port), "--out", events, "--seconds", "600"},
				   work.file("listener.log")));
	ASSERT_TRUE(nbtest::wait_for_text(events, "ready", 60s)) << nbtest::read_file(work.file("listener.log"));

	// Report while stopped: the destination masked, never the key.
	std::string status = vendor(port, "GetStatus");
	EXPECT_TRUE(has(status, "\"state\": \"stopped\"")) << status;
	EXPECT_TRUE(has(status, "\"ok\": true")) << status;
	EXPECT_TRUE(has(status, "\"destination\": \"" + rig.server.server_url() + "/")) << status;
	EXPECT_FALSE(has(status, "vkey-ctl")) << status;
	EXPECT_TRUE(has(status, "\"activeScene\": \"Tall\"")) << status;

	// Start: the server gets the stream, the state goes connecting → live
	// with a bitrate.
	status = vendor(port, "StartStream");
	EXPECT_TRUE(has(status, "\"started\": true")) << status;
	ASSERT_TRUE(rig.server.wait_for_publish("vkey-ctl", 120s)) << rig.server.error_log();
	ASSERT_TRUE(wait_for_state(port, "live", 60s));
	ASSERT_TRUE(nbtest::wait_until([&]() { return !has(vendor(port, "GetStatus"), "\"kbps\": 0,"); }, 30s));
	status = vendor(port, "GetStatus");
	EXPECT_TRUE(has(status, "\"reconnects\": 0")) << status;
	EXPECT_TRUE(has(status, "\"durationSeconds\": ")) << status;
	EXPECT_TRUE(has(status, "\"droppedFrames\": ")) << status;
	EXPECT_TRUE(nbtest::wait_for_text(events, R"("state": "live")", 30s)) << nbtest::read_file(events);
	EXPECT_TRUE(nbtest::file_contains(events, R"("eventType": "StreamStateChanged")"));
	EXPECT_TRUE(
		nbtest::file_contains(events, R"("previousState": "stopped", "reconnects": 0, "state": "connecting")"))
		<< nbtest::read_file(events);
	ASSERT_TRUE(rig.server.wait_for_recording("vkey-ctl", 100000, 60s));

	// The server goes away and comes back: reconnecting, then live again,
	// one reconnect counted.
	const std::vector<std::string> first_recordings = rig.server.recordings("vkey-ctl");
	rig.server.kill();
	ASSERT_TRUE(wait_for_state(port, "reconnecting", 60s)) << vendor(port, "GetStatus");
	EXPECT_TRUE(nbtest::wait_for_text(events,
					  R"("previousState": "live", "reconnects": 1, "state": "reconnecting")", 30s))
		<< nbtest::read_file(events);
	ASSERT_TRUE(rig.server.start());
	ASSERT_TRUE(rig.server.wait_for_publish("vkey-ctl", 120s)) << rig.server.error_log();
	ASSERT_TRUE(wait_for_state(port, "live", 60s));
	EXPECT_TRUE(nbtest::wait_for_text(events,
					  R"("previousState": "reconnecting", "reconnects": 1, "state": "live")", 30s))
		<< nbtest::read_file(events);
	EXPECT_TRUE(has(vendor(port, "GetStatus"), "\"reconnects\": 1")) << vendor(port, "GetStatus");

	// Scenes: listed, switched by name, the switch announced.
	std::string scenes = vendor(port, "GetScenes");
	EXPECT_TRUE(has(scenes, R"("sceneName": "Tall")")) << scenes;
	EXPECT_TRUE(has(scenes, R"("sceneName": "Spare")")) << scenes;
	std::string switched = vendor(port, "SetActiveScene", R"({"sceneName": "Spare"})");
	EXPECT_TRUE(has(switched, R"("activeScene": "Spare")")) << switched;
	EXPECT_TRUE(nbtest::wait_for_text(
		events,
		R"("eventData": {"previousSceneName": "Tall", "sceneName": "Spare"}, "eventType": "ActiveSceneChanged")",
		30s))
		<< nbtest::read_file(events);

	// Bad arguments: a clear error in the reply and in the log, nothing changed.
	struct Refusal {
		const char *request;
		const char *data;
		const char *error;
	};
	const Refusal refusals[] = {
		{"SetActiveScene", R"({"sceneName": "Nope"})", "No vertical scene named 'Nope'"},
		{"SetActiveScene", R"({})", "SetActiveScene needs sceneName: the name of a vertical scene"},
		{"SetActiveScene", R"({"sceneName": 5})",
		 "SetActiveScene needs sceneName: the name of a vertical scene"},
		{"SetSettings", R"({"videoBitrate": 99})",
		 "videoBitrate must be a whole number (100\u201351000) (got 99)"},
		{"SetSettings", R"({"streamKey": "x"})", "'streamKey' cannot be read or set through obs-websocket"},
		{"SetSettings", R"({"canvasWidth": 1081, "videoBitrate": 2000})",
		 "canvasWidth must be a whole number (even, 128\u20134096) (got 1081)"},
	};
	for (const Refusal &refusal : refusals) {
		const std::string reply = vendor(port, refusal.request, refusal.data);
		EXPECT_TRUE(has(reply, "\"error\": \"" + as_printed(refusal.error) + "\"")) << reply;
		EXPECT_TRUE(has(reply, "\"ok\": false")) << reply;
		EXPECT_TRUE(rig.app.wait_for_log(
			tag + "obs-websocket request " + refusal.request + " refused: " + refusal.error, 10s));
	}
	EXPECT_TRUE(has(vendor(port, "GetStatus"), R"("activeScene": "Spare")"));

	// Settings: read without the key, one changed and stored in the profile.
	std::string settings = vendor(port, "GetSettings");
	EXPECT_TRUE(has(settings, "\"videoBitrate\": 1500")) << settings;
	EXPECT_TRUE(has(settings, "\"hasStreamKey\": true")) << settings;
	EXPECT_FALSE(has(settings, "vkey-ctl")) << settings;
	std::string changed = vendor(port, "SetSettings", R"({"videoBitrate": 2000, "encoderPreset": "superfast"})");
	EXPECT_TRUE(has(changed, R"("changed": "videoBitrate, encoderPreset")")) << changed;
	EXPECT_TRUE(has(vendor(port, "GetSettings"), "\"videoBitrate\": 2000"));
	const std::string profile_ini = nbtest::read_file(rig.app.profile_dir() + "/nimbrel-vertical-canvas.ini");
	EXPECT_TRUE(has(profile_ini, "videobitrate=2000")) << profile_ini;
	EXPECT_TRUE(has(profile_ini, "encoderpreset=superfast")) << profile_ini;

	// Stop, then toggle on and off.
	status = vendor(port, "StopStream");
	EXPECT_TRUE(has(status, R"("state": "stopping")") || has(status, R"("state": "stopped")")) << status;
	ASSERT_TRUE(wait_for_state(port, "stopped", 60s));
	EXPECT_TRUE(
		nbtest::wait_for_text(events, R"("previousState": "live", "reconnects": 1, "state": "stopped")", 30s))
		<< nbtest::read_file(events);
	status = vendor(port, "ToggleStream");
	EXPECT_TRUE(has(status, "\"started\": true")) << status;
	ASSERT_TRUE(rig.server.wait_for_publish("vkey-ctl", 120s, 2));
	ASSERT_TRUE(wait_for_state(port, "live", 60s));
	status = vendor(port, "ToggleStream");
	EXPECT_TRUE(has(status, "\"started\": false")) << status;
	ASSERT_TRUE(wait_for_state(port, "stopped", 60s));

	// Hotkeys fired through obs-websocket: the pair starts and stops, the
	// scene hotkeys switch.
	bool ok = false;
	nbtest::ObsApp::websocket_request(port, "TriggerHotkeyByName",
					  R"({"hotkeyName": "NimbrelVertical.StartStream"})", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(rig.server.wait_for_publish("vkey-ctl", 120s, 3));
	ASSERT_TRUE(wait_for_state(port, "live", 60s));
	EXPECT_TRUE(rig.app.wait_for_log(tag + "Vertical stream start requested by hotkey", 10s));
	nbtest::ObsApp::websocket_request(port, "TriggerHotkeyByName",
					  R"({"hotkeyName": "NimbrelVertical.StopStream"})", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(wait_for_state(port, "stopped", 60s));
	struct SceneKey {
		const char *hotkey;
		const char *active;
	};
	const SceneKey keys[] = {
		{"NimbrelVertical.Scene.Tall", "Tall"},
		{"NimbrelVertical.NextScene", "Spare"},
		{"NimbrelVertical.NextScene", "Tall"},
		{"NimbrelVertical.PreviousScene", "Spare"},
	};
	for (const SceneKey &key : keys) {
		nbtest::ObsApp::websocket_request(port, "TriggerHotkeyByName",
						  std::string(R"({"hotkeyName": ")") + key.hotkey + "\"}", &ok);
		ASSERT_TRUE(ok) << key.hotkey;
		EXPECT_TRUE(nbtest::wait_until(
			[&]() {
				return has(vendor(port, "GetStatus"),
					   std::string(R"("activeScene": ")") + key.active + "\"");
			},
			20s))
			<< key.hotkey;
	}

	// What reached the server is the vertical canvas.
	const auto files = rig.server.recordings("vkey-ctl");
	ASSERT_FALSE(files.empty());
	ASSERT_FALSE(first_recordings.empty());
	const nbtest::MediaInfo info = nbtest::probe_media(first_recordings.front());
	ASSERT_TRUE(info.ok);
	const nbtest::ProbedStream *video = info.first("video");
	ASSERT_NE(video, nullptr);
	EXPECT_EQ(video->width, 1080);
	EXPECT_EQ(video->height, 1920);

	ASSERT_TRUE(rig.app.quit(120s)) << "OBS did not quit";
	listener.stop();
	nbtest::write_file(artefact_dir() + "/vendor-requests.txt", transcript);
	nbtest::write_file(artefact_dir() + "/vendor-events.jsonl", nbtest::read_file(events));
	const std::string log = rig.app.log();
	EXPECT_FALSE(has(log, "vkey-ctl")) << "a stream key reached the log";
	EXPECT_TRUE(has(log, tag + "obs-websocket vendor nimbrel-vertical requests unregistered"));
	EXPECT_TRUE(has(log, tag + "Unloaded"));
}

TEST(ControlApp, SavedBindingsComeBackAndDamagedOnesMeanNoBinding)
{
	const std::string f9 = R"({"bindings":[{"key":"OBS_KEY_F9","shift":true}]})";
	ControlRig rig;
	ASSERT_TRUE(rig.start(two_scenes + "\n[Hotkeys]\nstart_stream=" + f9 + "\nnext_scene={not json\nscenes=" +
			      R"({"Spare":[{"key":"OBS_KEY_F10"}],"Gone":[{"key":"OBS_KEY_F11"}]})" + "\n"))
		<< rig.app.log();
	EXPECT_TRUE(rig.app.wait_for_log(
		tag + "Saved hotkey bindings 'next_scene' are damaged — that hotkey starts with no binding", 30s));
	// The host lists the hotkeys, one per vertical scene, from the restored list on.
	EXPECT_TRUE(rig.app.wait_for_log(tag + "Vertical scene hotkeys registered: 2", 30s));
	const std::string list = nbtest::ObsApp::websocket_request(rig.ws_port, "GetHotkeyList");
	for (const char *name :
	     {"NimbrelVertical.StartStream", "NimbrelVertical.StopStream", "NimbrelVertical.NextScene",
	      "NimbrelVertical.PreviousScene", "NimbrelVertical.Scene.Tall", "NimbrelVertical.Scene.Spare"})
		EXPECT_TRUE(has(list, name)) << name << " in " << list;
	EXPECT_FALSE(has(list, "NimbrelVertical.Scene.Gone"));
	EXPECT_EQ(rig.app.count_in_log(tag + "Hotkey bindings restored: start 1, stop 0, next 0, previous 0"), 1u);
	ASSERT_TRUE(rig.app.quit(120s));

	// A second run in the same home (its log follows the first one's) reads
	// what the first one saved.
	ASSERT_TRUE(rig.restart()) << rig.app.log();
	ASSERT_EQ(rig.app.count_in_log(tag + "Vertical Canvas dock registered"), 2u);
	EXPECT_EQ(rig.app.count_in_log(tag + "Hotkey bindings restored: start 1, stop 0, next 0, previous 0"), 2u)
		<< module_lines(rig.app);
	EXPECT_EQ(rig.app.count_in_log("are damaged"), 1u);
	ASSERT_TRUE(rig.app.quit(120s));

	// Saved again at exit from what the host holds: the loaded bindings made it
	// through, the damaged one is empty now, a scene that is gone is dropped.
	const std::string global = nbtest::read_file(rig.app.module_config_dir() + "/settings-global.ini");
	EXPECT_TRUE(has(global, "start_stream={\"bindings\": [{\"shift\": true, \"key\": \"OBS_KEY_F9\"}]}") ||
		    has(global, "start_stream={\"bindings\":[{\"shift\":true,\"key\":\"OBS_KEY_F9\"}]}") ||
		    (has(global, "start_stream=") && has(global, "OBS_KEY_F9")))
		<< global;
	EXPECT_TRUE(has(global, "Spare") && has(global, "OBS_KEY_F10")) << global << module_lines(rig.app);
	EXPECT_FALSE(has(global, "OBS_KEY_F11")) << global;
	EXPECT_FALSE(has(global, "{not json")) << global;
}

// Request data no vendor request takes — nested thousands deep, past what
// the host can write as text — is refused with a reason and a log line, for
// every request, and OBS carries on answering.
TEST(ControlApp, DeeplyNestedRequestDataIsRefusedAndObsCarriesOn)
{
	ControlRig rig;
	ASSERT_TRUE(rig.start(two_scenes)) << rig.app.log();
	const int port = rig.ws_port;
	ASSERT_TRUE(rig.app.wait_for_log(vendor_registered, 30s));
	auto nested = [](size_t levels) {
		std::string text;
		for (size_t i = 0; i < levels; i++)
			text += "{\"a\": ";
		return text + "1" + std::string(levels, '}');
	};
	// The host's own conversion of a request's data costs seconds at 5000
	// levels, before the vendor sees it: the deepest goes to a few
	// requests (one path serves them all), 2000 levels to every one.
	const std::string deep = nested(5000), deeper_than_allowed = nested(2000);
	size_t refused = 0;
	for (const char *request : {"GetStatus", "SetActiveScene", "SetSettings"}) {
		SCOPED_TRACE(request);
		bool ok = false;
		const std::string out = nbtest::ObsApp::websocket_request(
			port, "CallVendorRequest",
			R"({"vendorName": "nimbrel-vertical", "requestType": ")" + std::string(request) +
				R"(", "requestData": )" + deep + "}",
			&ok);
		EXPECT_TRUE(ok) << out;
		EXPECT_TRUE(has(out, R"("error": "The request data)")) << out;
		refused++;
	}
	for (const char *request :
	     {"GetStatus", "StartStream", "StopStream", "ToggleStream", "GetScenes", "SetActiveScene", "GetSettings",
	      "SetSettings", "StartRecord", "StopRecord", "SaveReplay", "StartReplayBuffer", "StopReplayBuffer"}) {
		SCOPED_TRACE(request);
		const std::string out = vendor(port, request, deeper_than_allowed);
		EXPECT_TRUE(has(out, R"("error": "The request data is nested more than 16 levels deep")")) << out;
		refused++;
	}
	// Still there, and nothing was started by the refused requests.
	const std::string version = nbtest::ObsApp::websocket_request(port, "GetVersion");
	EXPECT_TRUE(has(version, "obsVersion")) << version;
	EXPECT_TRUE(has(vendor(port, "GetStatus"), "\"state\": \"stopped\""));
	EXPECT_EQ(rig.app.count_in_log(tag + "obs-websocket request "), refused) << module_lines(rig.app);
	EXPECT_EQ(rig.app.count_in_log("refused: The request data"), refused);
	ASSERT_TRUE(rig.app.quit(120s)) << "OBS did not quit on SIGINT";
}

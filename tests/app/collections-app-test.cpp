// The real OBS application with the module, driven through obs-websocket: the
// vertical canvas across scene-collection switches (stopped and streaming),
// a change of the host's video settings followed by a stream, and the OBS
// scene it shows renamed, removed and created again while live, across a
// restart. What the vertical stream shows is read back from nginx-rtmp's
// recording with ffmpeg.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "media-probe.hpp"
#include "obs-app.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"
#include "x-desktop.hpp"

using namespace std::chrono_literals;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

// One obs-websocket request; its response data as JSON text, or empty with
// `ok` false.
std::string ws_request(int port, const std::string &request, const std::string &data = "{}", bool *ok = nullptr)
{
	return nbtest::ObsApp::websocket_request(port, request, data, ok);
}

// How long one request takes to be answered (printed, not judged: a loaded
// machine answers late without anything being wrong).
std::chrono::milliseconds answer_time(int port, const std::string &request, bool *ok)
{
	const auto start = std::chrono::steady_clock::now();
	ws_request(port, request, "{}", ok);
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// The windows shown other than the main window and the dock: a box of ours
// or of the host's, which would hold the user up.
std::string boxes_shown(const nbtest::ObsApp &app)
{
	std::string boxes;
	for (const std::string &title : nbtest::desktop::shown_titles(app))
		if (title.rfind("OBS ", 0) != 0 && title != "Vertical Canvas")
			boxes += "\"" + title + "\" ";
	return boxes;
}

// Whether no output of the host's is active (GetOutputList): the host's
// video may be reset only then.
bool no_output_active(int port)
{
	bool ok = false;
	const std::string list = ws_request(port, "GetOutputList", "{}", &ok);
	return ok && list.find("\"outputActive\": true") == std::string::npos;
}

// A collection of two scenes: "Main" holding a full-frame colour source, and
// "Other". Each collection has sources of its own (own UUIDs).
std::string collection_json(const std::string &name, const std::string &uuid_prefix, uint32_t abgr)
{
	const std::string color = uuid_prefix + "-0000-4000-8000-000000000001";
	const std::string main = uuid_prefix + "-0000-4000-8000-000000000002";
	const std::string other = uuid_prefix + "-0000-4000-8000-000000000003";
	std::ostringstream json;
	json << R"({"name": ")" << name << R"(", "current_scene": "Other", "current_program_scene": "Other",
  "scene_order": [{"name": "Main"}, {"name": "Other"}],
  "sources": [
    {"id": "color_source_v3", "versioned_id": "color_source_v3", "name": "Fill )"
	     << name << R"(", "uuid": ")" << color << R"(",
     "settings": {"color": )"
	     << abgr << R"(, "width": 1280, "height": 720}, "mixers": 0, "enabled": true},
    {"id": "scene", "versioned_id": "scene", "name": "Main", "uuid": ")"
	     << main << R"(",
     "settings": {"items": [{"name": "Fill )"
	     << name << R"(", "source_uuid": ")" << color << R"(", "visible": true, "locked": false,
       "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}, "align": 5, "bounds_type": 0, "id": 1}],
       "id_counter": 1, "custom_size": false}, "mixers": 0, "enabled": true},
    {"id": "scene", "versioned_id": "scene", "name": "Other", "uuid": ")"
	     << other << R"(",
     "settings": {"items": [], "id_counter": 0, "custom_size": false}, "mixers": 0, "enabled": true}
  ],
  "groups": [], "transitions": [], "current_transition": "Fade", "transition_duration": 300})";
	return json.str();
}

constexpr uint32_t red = 0xFF0000FF;
constexpr uint32_t blue = 0xFFFF0000;
constexpr uint32_t green = 0xFF00FF00;

struct Colour {
	double r = -1, g = -1, b = -1;
	bool is_red() const { return r > 150 && g < 90 && b < 90; }
	bool is_blue() const { return b > 150 && r < 90 && g < 90; }
	bool is_green() const { return g > 150 && r < 90 && b < 90; }
	bool is_black() const { return r >= 0 && r < 40 && g < 40 && b < 40; }
};

std::ostream &operator<<(std::ostream &out, const Colour &c)
{
	return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The mean colour of a frame near the end of the newest recording of `stream`
// (a few frames before the end: the tail of a file still being written may
// be incomplete).
Colour recent_colour(const nbtest::RtmpServer &server, const std::string &stream)
{
	Colour colour;
	const auto files = server.recordings(stream);
	if (files.empty())
		return colour;
	const std::string path = files.back();
	const nbtest::MediaInfo info = nbtest::probe_media(path);
	const nbtest::ProbedStream *video = info.first("video");
	if (!video)
		return colour;
	int frames = 0;
	for (const auto &packet : nbtest::probe_packets(path))
		frames += packet.stream_index == video->index;
	const nbtest::RgbFrame frame = nbtest::decode_frame_rgb(path, std::max(0, frames - 20));
	if (frame.pixels.empty())
		return colour;
	frame.mean(colour.r, colour.g, colour.b);
	return colour;
}

// Waits (bounded) until frames near the end of the stream show `wanted`: the
// change reaches the recording after the encoder's and the server's delay.
bool wait_for_colour(const nbtest::RtmpServer &server, const std::string &stream, bool (Colour::*wanted)() const,
		     Colour &seen)
{
	if (nbtest::wait_until(
		    [&] {
			    seen = recent_colour(server, stream);
			    return (seen.*wanted)();
		    },
		    120s))
		return true;
	// Kept beside the build for a look at what the stream showed.
	const auto files = server.recordings(stream);
	const char *build = getenv("NIMBREL_BINARY_DIR");
	if (!files.empty() && build)
		nbtest::run_command({"cp", files.back(), std::string(build) + "/collections-app-last.flv"}, 30s);
	return false;
}

// SIGINT as a user closing the window; when OBS has not unloaded the module
// in time, a screenshot beside the build shows what held it.
bool quit(nbtest::ObsApp &app)
{
	const size_t unloaded = app.count_in_log(tag + "Unloaded");
	kill(app.pid(), SIGINT);
	if (!nbtest::wait_until([&] { return app.count_in_log(tag + "Unloaded") > unloaded || !app.running(); },
				120s)) {
		const char *build = getenv("NIMBREL_BINARY_DIR");
		if (build)
			app.screenshot(std::string(build) + "/collections-app-quit.png");
	}
	return app.quit(60s);
}

class CollectionsApp : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(server.start());
		ws_port = nbtest::free_tcp_port();
		options.collection = "Alpha";
		options.collection_json = collection_json("Alpha", "a1a1a1a1", red);
		options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=" + server.server_url() +
					     "\nstreamkey=vkey\nvideobitrate=1500\nencoderpreset=ultrafast\n";
		options.profile_ini_extra =
			"\n[Output]\nMode=Simple\n\n[SimpleOutput]\nVBitrate=800\nPreset=ultrafast\n";
		options.extra_args = {"--websocket_port", std::to_string(ws_port)};

		const std::string websocket_dir = app.config_dir() + "/plugin_config/obs-websocket";
		for (const auto &dir : {app.config_dir() + "/basic/scenes", app.module_config_dir(), websocket_dir,
					app.config_dir() + "/basic/profiles/" + options.profile})
			nbtest::run_command({"mkdir", "-p", dir}, 10s);
		nbtest::write_file(websocket_dir + "/config.json",
				   "{\"first_load\": false, \"server_enabled\": true, \"server_port\": " +
					   std::to_string(ws_port) +
					   ", \"alerts_enabled\": false, \"auth_required\": false, "
					   "\"server_password\": \"\"}\n");
		nbtest::write_file(app.config_dir() + "/basic/scenes/Beta.json",
				   collection_json("Beta", "b2b2b2b2", blue));
		nbtest::write_file(app.config_dir() + "/basic/profiles/" + options.profile + "/service.json",
				   "{\"type\":\"rtmp_custom\",\"settings\":{\"server\":\"" + server.server_url() +
					   "\",\"key\":\"main\",\"use_auth\":false}}\n");
		nbtest::write_file(app.module_config_dir() + "/settings-global.ini",
				   "[Scenes]\ncount=2\nactivescene=Tall\nscene_0_name=Tall\nscene_0_source=Main\n"
				   "scene_1_name=Spare\n");
	}

	void start()
	{
		ASSERT_TRUE(app.start(options));
		ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();
	}
	void switch_collection(const std::string &name, size_t loaded_before)
	{
		bool ok = false;
		ws_request(ws_port, "SetCurrentSceneCollection", "{\"sceneCollectionName\": \"" + name + "\"}", &ok);
		ASSERT_TRUE(ok) << app.log();
		ASSERT_TRUE(nbtest::wait_until(
			[&] {
				return app.count_in_log(tag +
							"Scene collection loaded — 1 OBS source(s) bound, 0 missing") >
					       loaded_before ||
				       !app.running();
			},
			120s))
			<< app.log();
		ASSERT_TRUE(app.running());
		// The host goes on answering, and no box opened over the switch.
		const auto answered = answer_time(ws_port, "GetSceneList", &ok);
		EXPECT_TRUE(ok);
		printf("[ figures  ] GetSceneList answered %lld ms after the switch to %s\n",
		       static_cast<long long>(answered.count()), name.c_str());
		EXPECT_EQ(boxes_shown(app), "");
		EXPECT_EQ(app.count_in_log(tag + "Message box shown"), 0u);
	}
	// Both streams off and wound down: the host asks for confirmation when
	// it is closed with an output still active.
	void stop_streams()
	{
		const size_t stops = app.count_in_log(tag + "Vertical output stop requested");
		bool ok = false;
		ws_request(ws_port, "StopStream", "{}", &ok);
		ASSERT_TRUE(ok);
		ASSERT_TRUE(nbtest::wait_until(
			[&] { return app.count_in_log(tag + "Vertical output stop requested") > stops; }, 60s));
		ASSERT_TRUE(nbtest::wait_until(
			[&] {
				return ws_request(ws_port, "GetStreamStatus").find("\"outputActive\": false") !=
				       std::string::npos;
			},
			60s));
	}
	std::string global_ini() const { return nbtest::read_file(app.module_config_dir() + "/settings-global.ini"); }
	void expect_clean_log(const std::string &log)
	{
		EXPECT_EQ(log.find("Not all sources were cleared"), std::string::npos) << log;
		EXPECT_EQ(log.find("SourceLeak"), std::string::npos);
		EXPECT_EQ(log.find("error: " + tag), std::string::npos) << "the module logged at error level";
	}

	nbtest::RtmpServer server;
	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	int ws_port = 0;
};

} // namespace

TEST_F(CollectionsApp, SwitchesCollectionsStoppedAndStreamingAndFollowsTheScene)
{
	ASSERT_NO_FATAL_FAILURE(start());
	EXPECT_TRUE(app.count_in_log(tag + "Scene 'Tall': source assigned → 'Main'") >= 1u) << app.log();

	// Stopped: Alpha → Beta → Alpha; each time the vertical scene is bound
	// to the collection's own "Main".
	ASSERT_NO_FATAL_FAILURE(switch_collection("Beta", 0));
	EXPECT_EQ(app.count_in_log(tag + "Scene collection changing — released 1 OBS source(s), names kept"), 1u);
	ASSERT_NO_FATAL_FAILURE(switch_collection("Alpha", 1));

	// Streaming: the main stream starts the vertical one, which runs on
	// across the switches and shows each collection's scene.
	bool ok = false;
	ws_request(ws_port, "StartStream", "{}", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(server.wait_for_publish("vkey", 120s)) << server.error_log();
	ASSERT_TRUE(server.wait_for_recording("vkey", 100000, 120s));
	Colour first;
	EXPECT_TRUE(wait_for_colour(server, "vkey", &Colour::is_red, first)) << first;

	ASSERT_NO_FATAL_FAILURE(switch_collection("Beta", 2));
	Colour second;
	EXPECT_TRUE(wait_for_colour(server, "vkey", &Colour::is_blue, second)) << second;
	ASSERT_NO_FATAL_FAILURE(switch_collection("Alpha", 3));
	Colour third;
	EXPECT_TRUE(wait_for_colour(server, "vkey", &Colour::is_red, third)) << third;

	// One vertical stream all along: never stopped or published again.
	EXPECT_EQ(app.count_in_log(tag + "Vertical output started with encoder:"), 1u);
	EXPECT_EQ(app.count_in_log(tag + "Vertical output stop requested"), 0u);
	EXPECT_EQ(server.recordings("vkey").size(), 1u);

	ASSERT_NO_FATAL_FAILURE(stop_streams());

	// The list is intact, with the UUID of Alpha's "Main" beside its name.
	const std::string global = global_ini();
	for (const char *line : {"count=2", "scene_0_name=Tall", "scene_0_source=Main",
				 "scene_0_source_uuid=a1a1a1a1-0000-4000-8000-000000000002", "scene_1_name=Spare"})
		EXPECT_NE(global.find(line), std::string::npos) << line << " in\n" << global;

	// Quit: the host clears its scenes after scripting shutdown; the canvas
	// has let go of them by then.
	ASSERT_TRUE(quit(app)) << "OBS did not quit";
	const std::string log = app.log();
	expect_clean_log(log);
	EXPECT_EQ(app.count_in_log(tag + "Scene collection changing — released 1 OBS source(s), names kept"), 5u);
	EXPECT_NE(log.find("All scene data cleared"), std::string::npos);
	EXPECT_NE(log.find(tag + "Unloaded"), std::string::npos);
}

TEST_F(CollectionsApp, VideoSettingsChangedThenLive)
{
	ASSERT_NO_FATAL_FAILURE(start());
	bool ok = false;
	// A stream first: its encoders stay on the mix that the reset frees.
	ws_request(ws_port, "StartStream", "{}", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(server.wait_for_publish("vkey", 120s)) << server.error_log();
	ASSERT_NO_FATAL_FAILURE(stop_streams());

	// The host's canvas changes while idle: the view's mix, if any, is freed,
	// and the next stream makes one. The host refuses a reset while an
	// output is active: every output has wound down first.
	const std::string reset_line =
		tag + "Video reset — the vertical canvas follows the host's video: 1080x1920 @ 30/1 fps";
	ASSERT_TRUE(nbtest::wait_until([&] { return no_output_active(ws_port); }, 120s))
		<< ws_request(ws_port, "GetOutputList");
	const std::string answer = ws_request(ws_port, "SetVideoSettings",
					      "{\"baseWidth\": 1920, \"baseHeight\": 1080, \"outputWidth\": 960, "
					      "\"outputHeight\": 540}",
					      &ok);
	ASSERT_TRUE(ok) << answer << ws_request(ws_port, "GetOutputList");
	ASSERT_TRUE(app.wait_for_log(reset_line, 120s)) << app.log();
	EXPECT_NE(app.log().find("base resolution:   1920x1080"), std::string::npos);

	// nginx names a recording by the second it began: the next one could
	// reuse the first stream's file. Once the server has closed that file,
	// it is set aside and the next stream's file is alone.
	ASSERT_TRUE(server.wait_for_publishers_gone("vkey", 120s)) << server.error_log();
	ASSERT_TRUE(server.set_recordings_aside());
	ws_request(ws_port, "StartStream", "{}", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(server.wait_for_publish("vkey", 120s, 2)) << server.error_log();
	ASSERT_TRUE(server.wait_for_recording("vkey", 200000, 120s))
		<< server.error_log() << ws_request(ws_port, "GetOutputList");
	ASSERT_TRUE(app.running());
	Colour colour;
	EXPECT_TRUE(wait_for_colour(server, "vkey", &Colour::is_red, colour)) << colour;

	ASSERT_NO_FATAL_FAILURE(stop_streams());
	const auto files = server.recordings("vkey");
	ASSERT_FALSE(files.empty());
	const nbtest::MediaInfo info = nbtest::probe_media(files.back());
	const nbtest::ProbedStream *video = info.first("video");
	ASSERT_NE(video, nullptr);
	EXPECT_EQ(video->width, 1080);
	EXPECT_EQ(video->height, 1920);

	ASSERT_TRUE(quit(app)) << app.log();
	expect_clean_log(app.log());
}

TEST_F(CollectionsApp, RenameRemoveAndRecreateWhileLiveAcrossARestart)
{
	ASSERT_NO_FATAL_FAILURE(start());
	bool ok = false;
	ws_request(ws_port, "StartStream", "{}", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(server.wait_for_publish("vkey", 120s)) << server.error_log();
	ASSERT_TRUE(server.wait_for_recording("vkey", 100000, 120s));

	// Renamed: the binding stays, the saved list follows.
	ws_request(ws_port, "SetSceneName", "{\"sceneName\": \"Main\", \"newSceneName\": \"Renamed\"}", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(app.wait_for_log(tag + "Scene 'Tall': OBS source renamed 'Main' → 'Renamed'", 30s)) << app.log();
	ASSERT_TRUE(nbtest::wait_until([&] { return global_ini().find("scene_0_source=Renamed") != std::string::npos; },
				       30s))
		<< global_ini();
	Colour renamed;
	EXPECT_TRUE(wait_for_colour(server, "vkey", &Colour::is_red, renamed)) << renamed;

	// Removed: the vertical scene is empty (black), the name kept.
	ws_request(ws_port, "RemoveScene", "{\"sceneName\": \"Renamed\"}", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(
		app.wait_for_log(tag + "Scene 'Tall': OBS source 'Renamed' removed — vertical scene left empty", 30s))
		<< app.log();
	Colour removed;
	EXPECT_TRUE(wait_for_colour(server, "vkey", &Colour::is_black, removed)) << removed;
	EXPECT_NE(global_ini().find("scene_0_source=Renamed"), std::string::npos);

	// Created again under that name: picked up, live.
	ws_request(ws_port, "CreateScene", "{\"sceneName\": \"Renamed\"}", &ok);
	ASSERT_TRUE(ok);
	ws_request(ws_port, "CreateInput",
		   "{\"sceneName\": \"Renamed\", \"inputName\": \"Fill Green\", \"inputKind\": \"color_source_v3\", "
		   "\"inputSettings\": {\"color\": " +
			   std::to_string(green) + ", \"width\": 1280, \"height\": 720}}",
		   &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(app.wait_for_log(tag + "Scene 'Tall': OBS source 'Renamed' found again", 30s)) << app.log();
	Colour recreated;
	EXPECT_TRUE(wait_for_colour(server, "vkey", &Colour::is_green, recreated)) << recreated;
	EXPECT_EQ(server.recordings("vkey").size(), 1u);

	ASSERT_NO_FATAL_FAILURE(stop_streams());
	// The host's clean-up at quit walks the main canvas's scenes while it
	// removes them, and reads each scene's successor after letting go of it:
	// when the scene before "Renamed" ("Other", the program scene) is
	// destroyed during that walk, the walk ends there, "Renamed" is never
	// removed and keeps "Fill Green" alive ("Not all sources were cleared"),
	// whatever the module holds. With "Renamed" alone in the collection
	// nothing comes after a scene destroyed during the walk.
	ws_request(ws_port, "RemoveScene", "{\"sceneName\": \"Other\"}", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(app.wait_for_log("User Removed scene 'Other'", 30s)) << app.log();
	ASSERT_TRUE(quit(app)) << app.log();
	expect_clean_log(app.log());

	// Saved with the new scene's UUID; after a restart the vertical scene is
	// bound to it at once.
	const std::string global = global_ini();
	EXPECT_NE(global.find("scene_0_source=Renamed"), std::string::npos) << global;
	EXPECT_NE(global.find("scene_0_source_uuid="), std::string::npos) << global;
	EXPECT_EQ(global.find("scene_0_source_uuid=a1a1a1a1-0000-4000-8000-000000000002"), std::string::npos) << global;

	// The same home: the collection OBS saved at quit, the module's files.
	nbtest::ObsApp::Options restart = options;
	restart.collection_json = nbtest::read_file(app.config_dir() + "/basic/scenes/Alpha.json");
	ASSERT_FALSE(restart.collection_json.empty());
	ASSERT_NE(restart.collection_json.find("Fill Green"), std::string::npos);
	ASSERT_TRUE(app.start(restart));
	// The log of the first run stays in front of this one.
	ASSERT_TRUE(nbtest::wait_until(
		[&] { return app.count_in_log(tag + "Vertical Canvas dock registered") >= 2 || !app.running(); },
		240s));
	ASSERT_EQ(app.count_in_log(tag + "Vertical Canvas dock registered"), 2u) << app.log();
	EXPECT_TRUE(app.count_in_log(tag + "Scene 'Tall': source assigned → 'Renamed'") >= 1u) << app.log();
	EXPECT_EQ(app.count_in_log("OBS source not found"), 0u);

	ws_request(ws_port, "StartStream", "{}", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(server.wait_for_publish("vkey", 120s, 2)) << server.error_log();
	ASSERT_TRUE(server.wait_for_recording("vkey", 150000, 120s, 2));
	Colour restarted;
	EXPECT_TRUE(wait_for_colour(server, "vkey", &Colour::is_green, restarted)) << restarted;
	ASSERT_NO_FATAL_FAILURE(stop_streams());
	ASSERT_TRUE(quit(app)) << app.log();
	expect_clean_log(app.log());
}

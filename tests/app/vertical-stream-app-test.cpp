// The real OBS application with the module, driven through obs-websocket:
// the vertical stream follows the main stream into nginx-rtmp, a profile
// switch rebuilds the runtime with the new canvas and the same vertical
// scenes, and quitting saves the scene list and unloads cleanly.

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "media-probe.hpp"
#include "obs-app.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"

using namespace std::chrono_literals;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

// One obs-websocket request; its response data as JSON text, or empty with
// `ok` false.
std::string ws_request(int port, const std::string &request, const std::string &data = "{}", bool *ok = nullptr)
{
	return nbtest::ObsApp::websocket_request(port, request, data, ok);
}

// The application's log lines of obs-websocket, to explain a failed request.
std::string websocket_lines(const nbtest::ObsApp &app)
{
	std::istringstream in(app.log());
	std::string line, lines;
	while (std::getline(in, line))
		if (line.find("obs-websocket") != std::string::npos)
			lines += line + "\n";
	return lines;
}

std::string profile_files(const std::string &server, const std::string &module_ini, const std::string &dir)
{
	nbtest::write_file(dir + "/service.json", "{\"type\":\"rtmp_custom\",\"settings\":{\"server\":\"" + server +
							  "\",\"key\":\"main\",\"use_auth\":false}}\n");
	nbtest::write_file(dir + "/nimbrel-vertical-canvas.ini", module_ini);
	return dir;
}

} // namespace

TEST(VerticalStreamApp, FollowsTheMainStreamSurvivesAProfileSwitchAndQuitsCleanly)
{
	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	const int ws_port = nbtest::free_tcp_port();

	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	options.profile = "NimbrelFirst";
	options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=" + server.server_url() +
				     "\nstreamkey=vkey-first\nvideobitrate=1500\nencoderpreset=ultrafast\n";
	options.profile_ini_extra = "\n[Output]\nMode=Simple\n\n[SimpleOutput]\nVBitrate=1000\nPreset=ultrafast\n";
	options.extra_args = {"--websocket_port", std::to_string(ws_port)};

	// Both profiles, the scene list and the main stream's destination exist
	// before OBS starts.
	const std::string profiles = app.config_dir() + "/basic/profiles";
	const std::string first = profiles + "/NimbrelFirst", second = profiles + "/NimbrelSecond";
	const std::string websocket_dir = app.config_dir() + "/plugin_config/obs-websocket";
	for (const auto &dir : {first, second, app.module_config_dir(), websocket_dir})
		nbtest::run_command({"mkdir", "-p", dir}, 10s);
	// obs-websocket on, without a password (the port comes from the command line).
	nbtest::write_file(
		websocket_dir + "/config.json",
		"{\"first_load\": false, \"server_enabled\": true, \"server_port\": " + std::to_string(ws_port) +
			", \"alerts_enabled\": false, \"auth_required\": false, \"server_password\": \"\"}\n");
	profile_files(server.server_url(), options.module_profile_ini, first);
	profile_files(server.server_url(),
		      "[VerticalCanvas]\nrtmpurl=" + server.server_url() +
			      "\nstreamkey=vkey-second\ncanvaswidth=720\ncanvasheight=1280\nencoderpreset=ultrafast\n",
		      second);
	nbtest::write_file(second + "/basic.ini", "[General]\nName=NimbrelSecond\n\n[Video]\nBaseCX=1280\nBaseCY=720\n"
						  "OutputCX=1280\nOutputCY=720\nFPSType=1\nFPSInt=30\n" +
							  options.profile_ini_extra);
	nbtest::write_file(app.module_config_dir() + "/settings-global.ini",
			   "[Scenes]\ncount=2\nactivescene=Tall\nscene_0_name=Tall\nscene_0_source=Scene\n"
			   "scene_1_name=Spare\n");

	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();
	EXPECT_EQ(app.count_in_log(tag + "Restored 2 scene(s), active: Tall"), 1u);

	// Main stream on: the vertical stream starts with it.
	bool ok = false;
	ws_request(ws_port, "StartStream", "{}", &ok);
	ASSERT_TRUE(ok) << websocket_lines(app);
	ASSERT_TRUE(server.wait_for_publish("vkey-first", 120s)) << server.error_log();
	EXPECT_TRUE(server.wait_for_publish("main", 60s));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical output started with encoder: obs_x264", 30s));
	ASSERT_TRUE(server.wait_for_recording("vkey-first", 200000, 120s));

	// Main stream off: the vertical stream stops with it.
	ws_request(ws_port, "StopStream", "{}", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(app.wait_for_log(tag + "Main stream stopped — stopping vertical output", 60s));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical output stop requested (obs_x264)", 30s));

	// A profile switch rebuilds the runtime with the new canvas and the same scenes.
	ASSERT_TRUE(nbtest::wait_until(
		[&]() {
			return ws_request(ws_port, "GetStreamStatus").find("\"outputActive\": false") !=
			       std::string::npos;
		},
		60s));
	ws_request(ws_port, "SetCurrentProfile", "{\"profileName\": \"NimbrelSecond\"}", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(app.wait_for_log(tag + "Runtime created: 720x1280 @ 30/1 fps", 120s)) << app.log();
	ASSERT_TRUE(app.wait_for_log(tag + "Restored 2 scene(s), active: Tall", 30s));
	EXPECT_EQ(app.count_in_log(tag + "Restored 2 scene(s), active: Tall"), 2u);
	EXPECT_EQ(app.count_in_log(tag + "Failed to rebuild vertical runtime"), 0u);

	// Quit: the scene list is saved and the log ends with the unload lines.
	ASSERT_TRUE(app.quit(120s)) << "OBS did not quit";
	const std::string log = app.log();
	const size_t unloading = log.find(tag + "Unloading");
	const size_t unloaded = log.find(tag + "Unloaded");
	ASSERT_NE(unloading, std::string::npos) << log;
	ASSERT_NE(unloaded, std::string::npos);
	EXPECT_LT(unloading, unloaded);
	EXPECT_EQ(log.find("error: " + tag), std::string::npos) << "the module logged at error level";
	EXPECT_EQ(log.find("vkey-"), std::string::npos) << "a stream key reached the log";
	const std::string global = nbtest::read_file(app.module_config_dir() + "/settings-global.ini");
	for (const char *line :
	     {"count=2", "activescene=Tall", "scene_0_name=Tall", "scene_0_source=Scene", "scene_1_name=Spare"})
		EXPECT_NE(global.find(line), std::string::npos) << line << " in\n" << global;

	// What reached the server is the vertical canvas.
	const auto files = server.recordings("vkey-first");
	ASSERT_FALSE(files.empty());
	const nbtest::MediaInfo info = nbtest::probe_media(files.back());
	ASSERT_TRUE(info.ok);
	const nbtest::ProbedStream *video = info.first("video");
	ASSERT_NE(video, nullptr);
	EXPECT_EQ(video->codec_name, "h264");
	EXPECT_EQ(video->width, 1080);
	EXPECT_EQ(video->height, 1920);
	EXPECT_NE(info.first("audio"), nullptr);
}

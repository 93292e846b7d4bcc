// The real OBS application with the module, driven through obs-websocket: a
// profile switch while the main and the vertical stream run leaves both
// live; with only the vertical stream live (started from the dock) the main
// canvas takes the new profile's size and the stream comes back; quitting (SIGINT) ends OBS within seconds, files saved and no box
// opened, while the vertical stream connects to a peer that never answers and
// while it runs.

#include <chrono>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "media-probe.hpp"
#include "obs-app.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"
#include "silent-peer.hpp"
#include "x-desktop.hpp"

using namespace std::chrono_literals;

namespace {

// Drives a real OBS against a local RTMP server and judges the module by three outside signs: its
// log lines, the recordings the server writes, and the files left on disk. Each test writes its
// profiles and scene list before the start, waits until the streams have reached the state it
// needs, then switches the profile or quits. The helpers that check the log's unload section and
// the saved scene list need a finished process, so they run after quit() has succeeded. The stream
// keys tell apart which profile a vertical stream at the server belongs to.
const std::string tag = "[nimbrel-obs-vertical] ";

// Main stream to nginx through the profile's custom RTMP service.
void write_service(const std::string &profile_dir, const std::string &server)
{
	// The key "main" is also the stream name under which the tests look for the main stream's
	// publish and recordings at the server.
	nbtest::write_file(profile_dir + "/service.json", "{\"type\":\"rtmp_custom\",\"settings\":{\"server\":\"" +
								  server +
								  "\",\"key\":\"main\",\"use_auth\":false}}\n");
}

// Opens with a newline because it is appended to other ini text and its section header must start
// a line of its own. The first test gives it to both profiles, so the switch leaves the main
// output's mode and bitrate as they were.
const char *const simple_output = "\n[Output]\nMode=Simple\n\n[SimpleOutput]\nVBitrate=1000\nPreset=ultrafast\n";

// A failed stat gives -1, which keeps a missing file apart from an empty one of size 0.
off_t file_size(const std::string &path)
{
	struct stat st{};
	return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The newest recording of `stream` grows by `bytes` within `timeout`.
bool recording_grows(const nbtest::RtmpServer &server, const std::string &stream, off_t bytes,
		     std::chrono::milliseconds timeout)
{
	// The list is taken once and the path kept, so growth is measured on one file even if another
	// recording begins during the wait. With no recording yet the answer is false at once, without
	// waiting, so the stream must already have been recorded.
	const auto files = server.recordings(stream);
	if (files.empty())
		return false;
	const std::string newest = files.back();
	// Growth counts from the size at the call: a file of 200000 bytes asked to grow by 50000 has
	// to reach 250000.
	const off_t start = file_size(newest);
	return nbtest::wait_until([&] { return file_size(newest) >= start + bytes; }, timeout);
}

// The scene list in the global file, as written at the start.
const char *const scene_list = "[Scenes]\ncount=2\nactivescene=Tall\nscene_0_name=Tall\nscene_0_source=Scene\n"
			       "scene_1_name=Spare\n";

// The global file was written at exit: the scene list is intact and the dock
// placement, recorded at exit, is there.
void expect_scene_list_saved(const nbtest::ObsApp &app)
{
	// Meaningful only after OBS has quit, because the dock placement is written at exit. For
	// dockgeometry only the key is looked for, since its value depends on the desktop.
	const std::string global = nbtest::read_file(app.module_config_dir() + "/settings-global.ini");
	for (const char *line : {"count=2", "activescene=Tall", "scene_0_name=Tall", "scene_0_source=Scene",
				 "scene_1_name=Spare", "dockgeometry="})
		EXPECT_NE(global.find(line), std::string::npos) << line << " in\n" << global;
}

// Takes the log of an OBS that has ended. A failed ASSERT here leaves only this helper; the
// calling test goes on with its next check.
void expect_clean_unload(const std::string &log)
{
	const size_t unloading = log.find(tag + "Unloading");
	const size_t unloaded = log.find(tag + "Unloaded");
	// Both positions must be real before the substr below, which would throw on npos.
	ASSERT_NE(unloading, std::string::npos) << log;
	ASSERT_NE(unloaded, std::string::npos) << log;
	EXPECT_LT(unloading, unloaded);
	// After the exit event the host has no frontend callbacks left to remove.
	EXPECT_EQ(log.substr(unloading, unloaded - unloading).find("Tried to call obs_frontend"), std::string::npos)
		<< log.substr(unloading, unloaded - unloading);
	EXPECT_EQ(log.find(tag + "Message box shown"), std::string::npos) << "a box opened";
	// The vertical keys in these tests all begin with "vkey-", so one search covers vkey-first,
	// vkey-second and vkey-quit.
	EXPECT_EQ(log.find("vkey-"), std::string::npos) << "a stream key reached the log";
}

} // namespace

// The profiles differ in vertical key and canvas, 360x640 against 720x1280, so a publish, a log
// line or a recorded frame size shows which profile it came from.
TEST(ProfileShutdownApp, AProfileSwitchWhileBothStreamsRunLeavesBothLive)
{
	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	const int ws_port = nbtest::free_tcp_port();

	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	options.profile = "NimbrelFirst";
	options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=" + server.server_url() +
				     "\nstreamkey=vkey-first\nvideobitrate=1000\nencoderpreset=ultrafast\n"
				     "canvaswidth=360\ncanvasheight=640\n";
	options.profile_ini_extra = simple_output;
	options.user_general_extra = "ConfirmOnExit=false\n";
	options.extra_args = {"--websocket_port", std::to_string(ws_port)};

	const std::string profiles = app.config_dir() + "/basic/profiles";
	const std::string first = profiles + "/NimbrelFirst", second = profiles + "/NimbrelSecond";
	for (const auto &dir : {first, second, app.module_config_dir()})
		nbtest::run_command({"mkdir", "-p", dir}, 10s);
	app.enable_websocket(ws_port);
	write_service(first, server.server_url());
	write_service(second, server.server_url());
	// The second profile is not the one OBS starts in, so its files are written by hand and must
	// exist before the switch reads them.
	nbtest::write_file(second + "/nimbrel-vertical-canvas.ini",
			   "[VerticalCanvas]\nrtmpurl=" + server.server_url() +
				   "\nstreamkey=vkey-second\nvideobitrate=1000\nencoderpreset=ultrafast\n"
				   "canvaswidth=720\ncanvasheight=1280\n");
	// FPSInt=30 is the rate expected later in the "720x1280 @ 30/1 fps" log line.
	nbtest::write_file(second + "/basic.ini", "[General]\nName=NimbrelSecond\n\n[Video]\nBaseCX=1280\nBaseCY=720\n"
						  "OutputCX=1280\nOutputCY=720\nFPSType=1\nFPSInt=30\n" +
							  std::string(simple_output));
	nbtest::write_file(app.module_config_dir() + "/settings-global.ini", scene_list);

	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();

	bool ok = false;
	app.websocket_request(ws_port, "StartStream", "{}", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(server.wait_for_publish("main", 120s)) << server.error_log();
	ASSERT_TRUE(server.wait_for_publish("vkey-first", 120s)) << server.error_log();
	// Waiting for recorded data, not just the publish, makes the switch meet a stream that is
	// already delivering.
	ASSERT_TRUE(server.wait_for_recording("vkey-first", 100000, 120s));

	// obs-websocket lets a profile be switched while streaming.
	app.websocket_request(ws_port, "SetCurrentProfile", "{\"profileName\": \"NimbrelSecond\"}", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(app.wait_for_log(tag + "Runtime created: 720x1280 @ 30/1 fps", 120s)) << app.log();
	ASSERT_TRUE(app.wait_for_log(tag + "Profile change — restarting vertical output", 30s)) << app.log();

	// Both are live afterwards: the vertical one with the new profile's key
	// and canvas, the main one still writing.
	ASSERT_TRUE(server.wait_for_publish("vkey-second", 120s)) << server.error_log();
	ASSERT_TRUE(server.wait_for_recording("vkey-second", 100000, 120s));
	// The main stream keeps its key across the switch, so a plain size threshold could be met by
	// data from before it. Only growth from now on shows that it is still live.
	EXPECT_TRUE(recording_grows(server, "main", 50000, 60s));
	EXPECT_NE(app.websocket_request(ws_port, "GetStreamStatus").find("\"outputActive\": true"), std::string::npos);
	EXPECT_EQ(app.count_in_log(tag + "Failed to rebuild vertical runtime"), 0u);
	// Once at the start and once for the runtime built after the switch: the scene list lives in
	// the global file, so both profiles restore the same two scenes.
	EXPECT_EQ(app.count_in_log(tag + "Restored 2 scene(s), active: Tall"), 2u);

	app.websocket_request(ws_port, "StopStream", "{}", &ok);
	// The module stops the vertical output in answer to the main stream's stop; waiting for that
	// keeps this quit apart from quitting while live, which the last test covers.
	ASSERT_TRUE(app.wait_for_log(tag + "Main stream stopped — stopping vertical output", 60s));
	ASSERT_TRUE(app.quit(60s)) << "OBS did not quit";
	expect_clean_unload(app.log());
	expect_scene_list_saved(app);

	const auto files = server.recordings("vkey-second");
	ASSERT_FALSE(files.empty());
	const nbtest::MediaInfo info = nbtest::probe_media(files.back());
	ASSERT_TRUE(info.ok);
	const nbtest::ProbedStream *video = info.first("video");
	ASSERT_NE(video, nullptr);
	EXPECT_EQ(video->width, 720);
	EXPECT_EQ(video->height, 1280);
}

// Both profiles have the same 360x640 vertical canvas, so the main canvas is what changes size.
// libobs refuses to reset video while it is in use, so reaching 960x540 needs the vertical output
// stopped first and started again afterwards.
TEST(ProfileShutdownApp, WithOnlyTheVerticalStreamLiveAProfileSwitchResizesTheMainCanvas)
{
	namespace desktop = nbtest::desktop;
	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	const int ws_port = nbtest::free_tcp_port();

	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	options.profile = "NimbrelFirst";
	options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=" + server.server_url() +
				     "\nstreamkey=vkey-first\nvideobitrate=1000\nencoderpreset=ultrafast\n"
				     "canvaswidth=360\ncanvasheight=640\n";
	options.profile_ini_extra = simple_output;
	options.extra_args = {"--websocket_port", std::to_string(ws_port)};
	// No service.json is written for either profile, as the main stream is never started here.
	const std::string second = app.config_dir() + "/basic/profiles/NimbrelSecond";
	for (const auto &dir : {second, app.module_config_dir()})
		nbtest::run_command({"mkdir", "-p", dir}, 10s);
	app.enable_websocket(ws_port);
	nbtest::write_file(second + "/nimbrel-vertical-canvas.ini",
			   "[VerticalCanvas]\nrtmpurl=" + server.server_url() +
				   "\nstreamkey=vkey-second\nvideobitrate=1000\nencoderpreset=ultrafast\n"
				   "canvaswidth=360\ncanvasheight=640\n");
	nbtest::write_file(second + "/basic.ini", "[General]\nName=NimbrelSecond\n\n[Video]\nBaseCX=960\nBaseCY=540\n"
						  "OutputCX=960\nOutputCY=540\nFPSType=1\nFPSInt=30\n" +
							  std::string(simple_output));
	nbtest::write_file(app.module_config_dir() + "/settings-global.ini", scene_list);

	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();
	ASSERT_TRUE(app.wait_for_log("==== Startup complete", 120s));

	// The dock floats on a first start; its Start button starts the vertical
	// stream alone.
	std::string dock_window;
	// The predicate also stores the window it finds, so dock_window is set once the wait succeeds.
	ASSERT_TRUE(nbtest::wait_until(
		[&] { return !(dock_window = desktop::find_window(app, "Vertical Canvas")).empty(); }, 30s));
	std::string why;
	ASSERT_TRUE(desktop::wait_for_dock_stopped(app)) << app.log();
	// Taken before the click, so that only a "Connecting" status logged after this point counts as
	// the click having been heard.
	const size_t mark = app.log().size();
	ASSERT_TRUE(desktop::click_dock_button(
		app, dock_window, &desktop::DockButtons::start,
		[&] { return app.logged_since(mark, tag + "Dock status: Connecting"); }, &why))
		<< why << app.log();
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical output started with encoder: obs_x264", 60s)) << app.log();
	ASSERT_TRUE(server.wait_for_publish("vkey-first", 60s)) << server.error_log();
	// Confirms the premise of the test: the main output is idle while the vertical stream is live.
	EXPECT_NE(app.websocket_request(ws_port, "GetStreamStatus").find("\"outputActive\": false"), std::string::npos);

	bool ok = false;
	app.websocket_request(ws_port, "SetCurrentProfile", "{\"profileName\": \"NimbrelSecond\"}", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(app.wait_for_log(tag + "Profile change — restarting vertical output", 120s)) << app.log();
	ASSERT_TRUE(server.wait_for_publish("vkey-second", 120s)) << server.error_log();
	// Asked only after the second key is published, when the switch and the restart are both over.
	const std::string video = app.websocket_request(ws_port, "GetVideoSettings", "{}", &ok);
	ASSERT_TRUE(ok);
	EXPECT_NE(video.find("\"baseWidth\": 960"), std::string::npos) << video;
	EXPECT_NE(video.find("\"baseHeight\": 540"), std::string::npos) << video;

	ASSERT_TRUE(app.quit(60s)) << "OBS did not quit";
	expect_clean_unload(app.log());
	expect_scene_list_saved(app);
}

// Each case gets a fresh OBS and websocket port, while the server and the silent listener serve
// both. The main stream goes to the real server in both cases; only the vertical destination
// differs.
TEST(ProfileShutdownApp, QuittingEndsWithinSecondsWhileTheVerticalStreamConnectsOrRuns)
{
	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	nbtest::SilentTcpListener silent;
	ASSERT_TRUE(silent.listening());

	const struct {
		const char *name;
		std::string vertical_server;
	} cases[] = {
		{"connecting to a peer that never answers",
		 "rtmp://127.0.0.1:" + std::to_string(silent.port()) + "/live"},
		{"live", server.server_url()},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const int ws_port = nbtest::free_tcp_port();
		nbtest::ObsApp app;
		nbtest::ObsApp::Options options;
		options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=" + c.vertical_server +
					     "\nstreamkey=vkey-quit\nvideobitrate=1000\nencoderpreset=ultrafast\n"
					     "canvaswidth=360\ncanvasheight=640\n";
		options.profile_ini_extra = simple_output;
		// A live main stream would otherwise make OBS ask before quitting.
		options.user_general_extra = "ConfirmOnExit=false\n";
		options.extra_args = {"--websocket_port", std::to_string(ws_port)};
		nbtest::run_command({"mkdir", "-p", app.profile_dir(), app.module_config_dir()}, 10s);
		app.enable_websocket(ws_port);
		write_service(app.profile_dir(), server.server_url());
		nbtest::write_file(app.module_config_dir() + "/settings-global.ini", scene_list);

		ASSERT_TRUE(app.start(options));
		ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();
		bool ok = false;
		app.websocket_request(ws_port, "StartStream", "{}", &ok);
		ASSERT_TRUE(ok);
		// This line is awaited in both cases, also for the peer that never answers, so it does not
		// prove a live stream. The wait after it tells the two states apart.
		ASSERT_TRUE(app.wait_for_log(tag + "Vertical output started with encoder: obs_x264", 120s))
			<< app.log();
		if (c.vertical_server == server.server_url())
			ASSERT_TRUE(server.wait_for_recording("vkey-quit", 100000, 120s));
		else
			ASSERT_TRUE(silent.wait_for_connection(120s));

		const auto quitting = std::chrono::steady_clock::now();
		// Two limits apply: a quit of 20 s passes this 60 s wait, so its time is still measured
		// and printed, but then fails the 15 s bound below.
		ASSERT_TRUE(app.quit(60s)) << "OBS did not quit\n" << app.log();
		const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
			std::chrono::steady_clock::now() - quitting);
		std::cout << "quit while " << c.name << ": " << took.count() << " ms\n";
		EXPECT_LT(took, 15s);
		const std::string log = app.log();
		expect_clean_unload(log);
		// Stopped at the first shutdown event, before the host clears its scenes.
		EXPECT_NE(log.find(tag + "OBS shutting down — stopping vertical output"), std::string::npos);
		expect_scene_list_saved(app);
		// The profile's own settings must survive the exit as well; canvaswidth=360 is the value
		// written before the start.
		EXPECT_TRUE(
			nbtest::file_contains(app.profile_dir() + "/nimbrel-vertical-canvas.ini", "canvaswidth=360"));
	}
}

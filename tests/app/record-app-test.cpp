// The real OBS application with the module, driven through obs-websocket:
// with "Record with the main recording" on, OBS's own recording brings a
// vertical file beside the main one, both playable; the dock's Replay Buffer
// button and the vendor's SaveReplay bring a file of the buffer's length.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "media-probe.hpp"
#include "obs-app.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"
#include "x-desktop.hpp"

using namespace std::chrono_literals;
using nbtest::desktop::NativeWindow;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

// OBS with obs-websocket on `ws_port` and one vertical scene, "Tall",
// showing the OBS scene "Scene"; back once the dock is registered.
void start_with_one_scene(nbtest::ObsApp &app, nbtest::ObsApp::Options &options, int ws_port)
{
	options.extra_args = {"--websocket_port", std::to_string(ws_port)};
	nbtest::run_command({"mkdir", "-p", app.module_config_dir()}, 10s);
	app.enable_websocket(ws_port);
	nbtest::write_file(app.module_config_dir() + "/settings-global.ini",
			   "[Scenes]\ncount=1\nactivescene=Tall\nscene_0_name=Tall\nscene_0_source=Scene\n");
	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();
}

// The floating dock's Record, Replay Buffer and Save Replay buttons: the one
// row of three shown buttons of one height (the scene buttons and the
// stream's Start and Stop come in twos; a hidden widget keeps the place it
// last had).
std::vector<NativeWindow> recording_row(const nbtest::ObsApp &app, const std::string &dock)
{
	std::map<int, std::vector<NativeWindow>> rows;
	for (const NativeWindow &w : nbtest::desktop::windows_below(app, dock))
		if (w.height >= 24 && w.height <= 48 && w.width > 60 && nbtest::desktop::viewable(app, w.id))
			rows[w.y].push_back(w);
	for (auto &[y, row] : rows) {
		if (row.size() != 3)
			continue;
		std::sort(row.begin(), row.end(),
			  [](const NativeWindow &a, const NativeWindow &b) { return a.x < b.x; });
		return row;
	}
	return {};
}

// Clicks the Replay Buffer button, the middle one of that row, once a click
// can land there (see click_dock_button in x-desktop.hpp); true once
// `arrived`, what the click does, is seen.
bool click_replay_button(const nbtest::ObsApp &app, const std::string &dock, const std::function<bool()> &arrived,
			 std::string *why)
{
	return nbtest::desktop::click_dock_button(
		app, dock,
		[&](const std::string &now, NativeWindow *found) {
			const std::vector<NativeWindow> row = recording_row(app, now);
			if (row.size() != 3)
				return false;
			*found = row[1];
			return true;
		},
		arrived, why);
}

// A vendor request through obs-websocket: the response data as JSON text.
std::string vendor(int port, const std::string &request, bool *ok)
{
	return nbtest::ObsApp::websocket_request(
		port, "CallVendorRequest",
		R"({"vendorName": "nimbrel-vertical", "requestType": ")" + request + R"(", "requestData": {}})", ok);
}

// The replay buffer's running time in the vendor's GetStatus, or -1.
long replay_seconds_running(int port)
{
	bool ok = false;
	const std::string status = vendor(port, "GetStatus", &ok);
	static const std::regex running(R"("replayBuffer": \{[^}]*"durationSeconds": ([0-9]+))");
	std::smatch m;
	return ok && std::regex_search(status, m, running) ? std::stol(m[1].str()) : -1;
}

} // namespace

TEST(RecordApp, TheMainRecordingBringsAVerticalFileBesideIt)
{
	const int ws_port = nbtest::free_tcp_port();
	nbtest::TempDir recordings("nimbrel-app-recordings");

	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	options.module_profile_ini = "[VerticalCanvas]\nrecwithmain=true\nencoderpreset=ultrafast\ncanvaswidth=540\n"
				     "canvasheight=960\n";
	options.profile_ini_extra =
		"\n[Output]\nMode=Simple\nFilenameFormatting=take\n\n[SimpleOutput]\nFilePath=" + recordings.path() +
		"\nRecFormat2=mkv\nRecQuality=Stream\nVBitrate=1000\nPreset=ultrafast\n";
	ASSERT_NO_FATAL_FAILURE(start_with_one_scene(app, options, ws_port));

	bool ok = false;
	nbtest::ObsApp::websocket_request(ws_port, "StartRecord", "{}", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(app.wait_for_log(tag + "Main recording starting — starting the vertical recording", 60s));
	ASSERT_TRUE(app.wait_for_log(
		tag + "Vertical recording started (obs_x264, mkv): " + recordings.path() + "/take-vertical.mkv", 30s))
		<< app.log();
	// A few seconds of both files (Matroska writes its duration at the end:
	// the file's size tells how far it is).
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			std::error_code error;
			const auto size = std::filesystem::file_size(recordings.file("take-vertical.mkv"), error);
			return !error && size >= 400000;
		},
		120s));
	nbtest::ObsApp::websocket_request(ws_port, "StopRecord", "{}", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(app.wait_for_log(tag + "Main recording stopping — stopping the vertical recording", 60s));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical recording ended — releasing its encoders", 60s)) << app.log();
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			return nbtest::ObsApp::websocket_request(ws_port, "GetRecordStatus")
				       .find("\"outputActive\": false") != std::string::npos;
		},
		60s));
	ASSERT_TRUE(app.quit(120s));

	const nbtest::MediaInfo main_file = nbtest::probe_media(recordings.file("take.mkv"));
	ASSERT_TRUE(main_file.ok);
	ASSERT_NE(main_file.first("video"), nullptr);
	EXPECT_EQ(main_file.first("video")->width, 1280);
	EXPECT_EQ(main_file.first("video")->height, 720);
	const std::string vertical_path = recordings.file("take-vertical.mkv");
	const nbtest::MediaInfo vertical = nbtest::probe_media(vertical_path);
	ASSERT_TRUE(vertical.ok);
	ASSERT_NE(vertical.first("video"), nullptr);
	EXPECT_EQ(vertical.first("video")->width, 540);
	EXPECT_EQ(vertical.first("video")->height, 960);
	EXPECT_NE(vertical.first("audio"), nullptr);
	EXPECT_GE(vertical.duration, 2.0);
	EXPECT_EQ(nbtest::decode_errors(vertical_path), "");
	std::cout << "[ figures  ] main " << main_file.duration << " s, vertical " << vertical.duration << " s\n";
}

TEST(RecordApp, TheDocksReplayBufferSavesItsLastSecondsOnRequest)
{
	const int ws_port = nbtest::free_tcp_port();
	nbtest::TempDir recordings("nimbrel-app-replays");
	constexpr int replay_seconds = 5;
	constexpr int keyframe_interval = 2; // the vertical encoder's keyint_sec

	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	options.module_profile_ini = "[VerticalCanvas]\nencoderpreset=ultrafast\ncanvaswidth=360\ncanvasheight=640\n"
				     "autostartwithmain=false\nreplayseconds=" +
				     std::to_string(replay_seconds) + "\n";
	options.profile_ini_extra = "\n[Output]\nMode=Simple\nFilenameFormatting=take\n\n[SimpleOutput]\nFilePath=" +
				    recordings.path() + "\nRecFormat2=mkv\n";
	ASSERT_NO_FATAL_FAILURE(start_with_one_scene(app, options, ws_port));
	ASSERT_TRUE(app.wait_for_log("==== Startup complete", 120s));
	std::string dock;
	ASSERT_TRUE(nbtest::wait_until(
		[&] { return !(dock = nbtest::desktop::find_window(app, "Vertical Canvas")).empty(); }, 60s));

	// The dock's Replay Buffer button starts it.
	std::string why;
	const std::string started = tag + "Vertical replay buffer started (obs_x264, " +
				    std::to_string(replay_seconds) + " s): " + recordings.path();
	ASSERT_TRUE(click_replay_button(
		app, dock, [&] { return app.count_in_log(started) > 0; }, &why))
		<< why << app.log();

	// Full, and past it by two keyframe intervals and a second, so that the
	// host has dropped its oldest pictures; then saved through the vendor.
	ASSERT_TRUE(nbtest::wait_until(
		[&] { return replay_seconds_running(ws_port) >= replay_seconds + 2 * keyframe_interval + 1; }, 120s));
	bool ok = false;
	const std::string asked = vendor(ws_port, "SaveReplay", &ok);
	ASSERT_TRUE(ok) << asked;
	EXPECT_NE(asked.find("\"saveRequested\": true"), std::string::npos) << asked;
	const std::string saved_path = recordings.file("Replay take-vertical.mkv");
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical replay saved: " + saved_path, 60s)) << app.log();
	// The dock names the file, with its way to the folder.
	ASSERT_TRUE(app.wait_for_log(tag + "Dock: replay saved as Replay take-vertical.mkv", 60s)) << app.log();
	const std::string status = vendor(ws_port, "GetStatus", &ok);
	EXPECT_NE(status.find("\"savedReplays\": 1"), std::string::npos) << status;
	EXPECT_NE(status.find("\"lastFile\": \"" + saved_path + "\""), std::string::npos) << status;

	// The same button stops it.
	const std::string ended = tag + "Vertical replay buffer ended — releasing its encoders";
	ASSERT_TRUE(click_replay_button(
		app, dock, [&] { return app.count_in_log(ended) > 0; }, &why))
		<< why << app.log();

	// The vendor starts and stops it too, as a hotkey would.
	const std::string restarted = vendor(ws_port, "StartReplayBuffer", &ok);
	ASSERT_TRUE(ok) << restarted;
	EXPECT_NE(restarted.find("\"replayBufferStarted\": true"), std::string::npos) << restarted;
	EXPECT_NE(restarted.find("\"ok\": true"), std::string::npos) << restarted;
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical replay buffer start requested by obs-websocket", 30s));
	ASSERT_TRUE(nbtest::wait_until([&] { return app.count_in_log(started) == 2; }, 60s)) << app.log();
	const std::string stopped = vendor(ws_port, "StopReplayBuffer", &ok);
	ASSERT_TRUE(ok) << stopped;
	EXPECT_NE(stopped.find("\"ok\": true"), std::string::npos) << stopped;
	ASSERT_TRUE(nbtest::wait_until([&] { return app.count_in_log(ended) == 2; }, 60s)) << app.log();
	// Stopped already: nothing to do, said as a success.
	const std::string again = vendor(ws_port, "StopReplayBuffer", &ok);
	EXPECT_NE(again.find("\"ok\": true"), std::string::npos) << again;
	EXPECT_EQ(app.count_in_log(tag + "Vertical replay buffer stop requested by obs-websocket"), 1u);
	ASSERT_TRUE(app.quit(120s));

	const nbtest::MediaInfo replay = nbtest::probe_media(saved_path);
	ASSERT_TRUE(replay.ok);
	ASSERT_NE(replay.first("video"), nullptr);
	EXPECT_EQ(replay.first("video")->width, 360);
	EXPECT_EQ(replay.first("video")->height, 640);
	EXPECT_NE(replay.first("audio"), nullptr);
	// The host keeps whole groups of pictures: the length, less at most one
	// keyframe interval.
	EXPECT_GE(replay.duration, replay_seconds - keyframe_interval - 0.25);
	EXPECT_LE(replay.duration, replay_seconds + 0.5);
	const std::vector<double> keys = nbtest::keyframe_times(saved_path);
	ASSERT_FALSE(keys.empty());
	EXPECT_LT(keys.front(), 0.1);
	EXPECT_EQ(nbtest::decode_errors(saved_path), "");
	std::cout << "[ figures  ] replay saved in the app: " << replay.duration << " s for " << replay_seconds
		  << " s configured (keyframe interval " << keyframe_interval << " s)\n";
}

// A profile switch with the vertical stream, recording and replay buffer
// running: all three run again in the new profile, the recording in a new
// file of that profile's folder. Then that folder is removed: the recording
// stops with the reason, in the box and the status.
TEST(RecordApp, AProfileSwitchCarriesAllThreeOverAndARemovedFolderStopsTheRecording)
{
	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	const int ws_port = nbtest::free_tcp_port();
	nbtest::TempDir first_folder("nimbrel-app-rec-first"), second_folder("nimbrel-app-rec-second");
	const std::string second_recordings = second_folder.file("takes");
	nbtest::run_command({"mkdir", "-p", second_recordings}, 60s);

	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	options.profile = "NimbrelFirst";
	const std::string module_ini = "[VerticalCanvas]\nrtmpurl=" + server.server_url() +
				       "\nstreamkey=vkey-carry\nencoderpreset=ultrafast\ncanvaswidth=360\n"
				       "canvasheight=640\nautostartwithmain=false\nreplayseconds=5\n";
	options.module_profile_ini = module_ini;
	auto output_ini = [](const std::string &folder) {
		return "\n[Output]\nMode=Simple\nFilenameFormatting=take\n\n[SimpleOutput]\nFilePath=" + folder +
		       "\nRecFormat2=mkv\nVBitrate=1000\nPreset=ultrafast\n";
	};
	options.profile_ini_extra = output_ini(first_folder.path());
	const std::string second = app.config_dir() + "/basic/profiles/NimbrelSecond";
	nbtest::run_command({"mkdir", "-p", second}, 60s);
	nbtest::write_file(second + "/basic.ini", "[General]\nName=NimbrelSecond\n\n[Video]\nBaseCX=1280\nBaseCY=720\n"
						  "OutputCX=1280\nOutputCY=720\nFPSType=1\nFPSInt=30\n" +
							  output_ini(second_recordings));
	nbtest::write_file(second + "/nimbrel-vertical-canvas.ini", module_ini);
	ASSERT_NO_FATAL_FAILURE(start_with_one_scene(app, options, ws_port));
	ASSERT_TRUE(app.wait_for_log("==== Startup complete", 120s));
	std::string dock;
	ASSERT_TRUE(nbtest::wait_until(
		[&] { return !(dock = nbtest::desktop::find_window(app, "Vertical Canvas")).empty(); }, 60s));

	bool ok = false;
	vendor(ws_port, "StartStream", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(server.wait_for_publish("vkey-carry", 120s)) << server.error_log();
	vendor(ws_port, "StartRecord", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical recording started (", 60s)) << app.log();
	std::string why;
	ASSERT_TRUE(click_replay_button(
		app, dock, [&] { return app.count_in_log(tag + "Vertical replay buffer started (") > 0; }, &why))
		<< why << app.log();
	ASSERT_TRUE(nbtest::wait_until([&] { return replay_seconds_running(ws_port) >= 1; }, 120s));

	nbtest::ObsApp::websocket_request(ws_port, "SetCurrentProfile", R"({"profileName": "NimbrelSecond"})", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(app.wait_for_log(tag + "OBS profile changing — stopping the vertical runtime (the stream, "
					   "recording and replay buffer restart with the new profile)",
				     60s))
		<< app.log();
	for (const char *line :
	     {"Profile change — restarting vertical output", "Profile change — restarting the vertical recording",
	      "Profile change — restarting the vertical replay buffer"})
		EXPECT_TRUE(app.wait_for_log(tag + line, 120s)) << line;
	const std::string new_file = second_recordings + "/take-vertical.mkv";
	EXPECT_TRUE(nbtest::wait_until(
		[&] {
			return app.count_in_log(tag + "Vertical recording started (") == 2 &&
			       app.count_in_log(tag + "Vertical replay buffer started (") == 2;
		},
		60s))
		<< app.log();
	EXPECT_EQ(app.count_in_log(": " + new_file), 1u) << "the recording goes on in the new profile's folder";
	EXPECT_TRUE(server.wait_for_publish("vkey-carry", 120s, 2)) << server.error_log();
	std::string status = vendor(ws_port, "GetStatus", &ok);
	EXPECT_NE(status.find(R"("state": "recording")"), std::string::npos) << status;
	EXPECT_NE(status.find(R"("state": "buffering")"), std::string::npos) << status;
	EXPECT_EQ(app.count_in_log("Recording Error"), 0u);

	// The new folder goes: the recording stops, saying why.
	ASSERT_TRUE(nbtest::wait_until([&] { return std::filesystem::exists(new_file); }, 60s));
	const auto removed = std::chrono::steady_clock::now();
	std::filesystem::remove_all(second_recordings);
	const std::string reason = "Stopped — the recording folder was removed, and the file with it";
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical recording stopped: " + reason, 60s)) << app.log();
	const auto took =
		std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - removed);
	std::cout << "[ figures  ] recording folder removed: the recording said so after " << took.count() << " ms\n";
	ASSERT_TRUE(nbtest::wait_until(
		[&] { return vendor(ws_port, "GetStatus", &ok).find(R"("state": "failed")") != std::string::npos; },
		60s));
	status = vendor(ws_port, "GetStatus", &ok);
	EXPECT_NE(status.find("the recording folder was removed"), std::string::npos) << status;
	EXPECT_EQ(status.find("\"lastFile\": \"" + new_file), std::string::npos) << "no lost file named";
	ASSERT_TRUE(nbtest::wait_until(
		[&] { return !nbtest::desktop::find_window(app, "Vertical Canvas — Recording Error").empty(); }, 60s));
	EXPECT_TRUE(nbtest::desktop::close_with_escape(app, "Vertical Canvas — Recording Error", &why)) << why;
	ASSERT_TRUE(app.quit(120s));
	EXPECT_EQ(app.log().find("vkey-carry"), std::string::npos) << "a stream key reached the log";
}

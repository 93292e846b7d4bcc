// The real OBS application with the module, driven through obs-websocket:
// with "Record with the main recording" on, OBS's own recording brings a
// vertical file beside the main one, both playable.

#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "media-probe.hpp"
#include "obs-app.hpp"
#include "process.hpp"

using namespace std::chrono_literals;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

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
	options.extra_args = {"--websocket_port", std::to_string(ws_port)};
	nbtest::run_command({"mkdir", "-p", app.module_config_dir()}, 10s);
	app.enable_websocket(ws_port);
	nbtest::write_file(app.module_config_dir() + "/settings-global.ini",
			   "[Scenes]\ncount=1\nactivescene=Tall\nscene_0_name=Tall\nscene_0_source=Scene\n");

	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();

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

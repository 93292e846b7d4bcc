// OBS Studio loads the module at start-up, and unloads it cleanly at exit
// with both configuration files saved.

#include <gtest/gtest.h>

#include "obs-app.hpp"
#include "process.hpp"

using namespace std::chrono_literals;

TEST(AppLifecycle, LoadsLogsSettingsAndUnloadsWithFilesSaved)
{
	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=rtmp://127.0.0.1:1/live\nvideobitrate=2500\n";
	ASSERT_TRUE(app.start(options));

	// A fresh HOME compiles shaders in software first: allow for it.
	ASSERT_TRUE(app.wait_for_log("[nimbrel-obs-vertical] Loaded successfully", 180s)) << app.log();
	const std::string expected[] = {
		"[nimbrel-obs-vertical] Loading version 1.0.0",
		"[nimbrel-obs-vertical] Global config loaded from: " + app.module_config_dir() + "/settings-global.ini",
		"[nimbrel-obs-vertical] Profile config loaded from: " + app.profile_dir() +
			"/nimbrel-vertical-canvas.ini",
		"[nimbrel-obs-vertical] Canvas : 1080x1920 @ 30/1 fps",
		"[nimbrel-obs-vertical] RTMP : rtmp://127.0.0.1:1/live",
		"[nimbrel-obs-vertical] Bitrate: 2500 kbps",
		"[nimbrel-obs-vertical] Auto-start with main: yes",
	};
	for (const auto &line : expected)
		EXPECT_EQ(app.count_in_log(line), 1u) << line;
	// The host's end of start-up: the module is listed among the loaded ones.
	ASSERT_TRUE(app.wait_for_log("==== Startup complete", 120s));

	ASSERT_TRUE(app.quit(60s)) << "OBS did not quit on SIGINT";
	std::string log = app.log();
	size_t unloading = log.find("[nimbrel-obs-vertical] Unloading");
	size_t unloaded = log.find("[nimbrel-obs-vertical] Unloaded");
	ASSERT_NE(unloading, std::string::npos) << log;
	ASSERT_NE(unloaded, std::string::npos);
	EXPECT_LT(unloading, unloaded);
	EXPECT_EQ(log.find("Failed to save"), std::string::npos);

	EXPECT_TRUE(nbtest::file_contains(app.profile_dir() + "/nimbrel-vertical-canvas.ini", "videobitrate=2500"));
	EXPECT_EQ(access((app.module_config_dir() + "/settings-global.ini").c_str(), F_OK), 0);
}

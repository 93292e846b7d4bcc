// The real OBS application started on hand-edited files the module cannot
// use as they stand: odd, tiny, huge, negative, zero and textual canvas
// sizes, frame rates and bitrates in the profile file, and scene lists with
// a count that does not read, duplicate names or 20,000 entries in the
// global file. OBS starts, the module loads, its Tools item opens the
// settings, each value it changed is logged once, the vertical stream has
// the size and rate that were used, and the saved list comes back intact.

#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "media-probe.hpp"
#include "obs-app.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"
#include "x-desktop.hpp"

using namespace std::chrono_literals;

namespace {

// The expected log lines below start with this prefix, so counting one of them counts only the
// module's own message. Where the level matters, the tests put "error: " in front of it.
const std::string tag = "[nimbrel-obs-vertical] ";

// One obs-websocket request; its response data as JSON text, or empty with
// `ok` false.
std::string ws_request(int port, const std::string &request, const std::string &data = "{}", bool *ok = nullptr)
{
	// The pointer is passed on as it came, so a caller that leaves out `ok` gets no sign of
	// failure but the returned text.
	return nbtest::ObsApp::websocket_request(port, request, data, ok);
}

// Tools → the last item, the module's, opens the settings dialog; Escape
// closes it again. True when the dialog appeared and went.
bool tools_item_opens_the_settings(const nbtest::ObsApp &app, std::string *why)
{
	// Opening and closing both look for this one title, so a change to the dialog's caption has to
	// be made here too.
	const std::string title = "Vertical Canvas — Settings";
	std::string dialog;
	// Escape is tried only if the dialog opened, because && stops at the first false. Both steps
	// get the same `why`, which the tests print on failure.
	return nbtest::desktop::open_from_tools_menu(app, title, &dialog, why) &&
	       nbtest::desktop::close_with_escape(app, title, why);
}

// Builds the exact line expected when a profile value is replaced. `stored` is text because it
// must repeat what the file holds, even "abc" or a number too big for 32 bits; `used` is the
// number put in its place. For example ("canvaswidth", "363", 362, "even, 128–4096") ends in
// "holds '363' — using 362 (allowed: even, 128–4096)". The dashes are not ASCII hyphens and must
// match the module's text byte for byte.
std::string warning(const std::string &key, const std::string &stored, uint32_t used, const std::string &rule)
{
	return tag + "Profile setting '" + key + "' holds '" + stored + "' — using " + std::to_string(used) +
	       " (allowed: " + rule + ")";
}

// obs-websocket on, without a password, on `port`.
void enable_websocket(const nbtest::ObsApp &app, int port)
{
	// Call this before the application starts, with the same port as the --websocket_port
	// argument, so that the file and the command line agree.
	const std::string dir = app.config_dir() + "/plugin_config/obs-websocket";
	nbtest::run_command({"mkdir", "-p", dir}, 10s);
	nbtest::write_file(
		dir + "/config.json",
		"{\"first_load\": false, \"server_enabled\": true, \"server_port\": " + std::to_string(port) +
			", \"alerts_enabled\": false, \"auth_required\": false, \"server_password\": \"\"}\n");
}

// Call this before start. The directory is made first because the module has not yet run in this
// configuration to create it.
void write_global(const nbtest::ObsApp &app, const std::string &contents)
{
	nbtest::run_command({"mkdir", "-p", app.module_config_dir()}, 10s);
	nbtest::write_file(app.module_config_dir() + "/settings-global.ini", contents);
}

// The tests read this after quit, so they see the list as the module left it on exit.
std::string global_of(const nbtest::ObsApp &app)
{
	return nbtest::read_file(app.module_config_dir() + "/settings-global.ini");
}

} // namespace

TEST(HostileSettingsApp, OddSizesABadBitrateAndAnUnreadableCountStillStreamWhatWasUsed)
{
	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	const int ws_port = nbtest::free_tcp_port();

	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	// 363 and 641 lie within 128–4096 but are odd, so each is expected one lower, at 362 and 640.
	// The bitrate has no number to adjust, so 4000 is expected instead.
	options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=" + server.server_url() +
				     "\nstreamkey=vhostile\nvideobitrate=abc\nencoderpreset=ultrafast\n"
				     "canvaswidth=363\ncanvasheight=641\nfpsnum=15\nfpsden=1\n";
	options.profile_ini_extra = "\n[Output]\nMode=Simple\n\n[SimpleOutput]\nVBitrate=1000\nPreset=ultrafast\n";
	options.extra_args = {"--websocket_port", std::to_string(ws_port)};
	enable_websocket(app, ws_port);
	nbtest::run_command({"mkdir", "-p", app.profile_dir()}, 10s);
	// The main stream goes to the same server under the key "main", so the recordings of
	// "vhostile" hold the vertical stream alone.
	nbtest::write_file(app.profile_dir() + "/service.json",
			   "{\"type\":\"rtmp_custom\",\"settings\":{\"server\":\"" + server.server_url() +
				   "\",\"key\":\"main\",\"use_auth\":false}}\n");
	// Two entries share a name and the count is text, so the loader has to find the number of
	// entries from the stored keys and rename the second one.
	write_global(app, "[Scenes]\ncount=abc\nactivescene=Tall\nscene_0_name=Tall\nscene_0_source=Scene\n"
			  "scene_1_name=Tall\n");

	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();
	ASSERT_TRUE(app.wait_for_log("==== Startup complete", 120s));
	// A count of exactly one fails both when a warning is missing and when reading the settings
	// again repeats it.
	for (const std::string &line :
	     {warning("videobitrate", "abc", 4000, "100–51000"), warning("canvaswidth", "363", 362, "even, 128–4096"),
	      warning("canvasheight", "641", 640, "even, 128–4096")})
		EXPECT_EQ(app.count_in_log(line), 1u) << line;
	EXPECT_EQ(app.count_in_log(tag + "Runtime created: 362x640 @ 15/1 fps"), 1u);
	EXPECT_EQ(app.count_in_log(tag + "Saved scene count 'abc' is not a number — reading the 2 stored entries"), 1u);
	EXPECT_EQ(app.count_in_log(tag + "Saved vertical scene name 'Tall' is used twice — restored as 'Tall (2)'"),
		  1u);
	std::string why;
	EXPECT_TRUE(tools_item_opens_the_settings(app, &why)) << why << "\nOBS's log:\n" << app.log();

	// The main stream takes the vertical one with it, at the values used.
	bool ok = false;
	// Only the main stream is asked for here. The publish under "vhostile" awaited below shows
	// that the vertical one started along with it.
	ws_request(ws_port, "StartStream", "{}", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(server.wait_for_publish("vhostile", 120s)) << server.error_log();
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical output started with encoder: obs_x264", 30s)) << app.log();
	// Stopping waits for at least three seconds of recorded media, so the probe at the end has a
	// stream to measure. The empty check comes first because back() on an empty list is undefined.
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			const auto files = server.recordings("vhostile");
			return !files.empty() && nbtest::probe_media(files.back()).duration >= 3;
		},
		120s));
	ws_request(ws_port, "StopStream", "{}", &ok);
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical output stop requested", 60s));
	ASSERT_TRUE(app.quit(120s));
	EXPECT_EQ(app.count_in_log("No encoder could start successfully"), 0u);

	// The list is fetched again after the application has quit, when the stream has ended and the
	// recording no longer grows.
	const auto files = server.recordings("vhostile");
	ASSERT_FALSE(files.empty());
	const nbtest::MediaInfo info = nbtest::probe_media(files.back());
	ASSERT_TRUE(info.ok);
	const nbtest::ProbedStream *video = info.first("video");
	ASSERT_NE(video, nullptr);
	// Even but no multiple of four, unlike what the host makes of its own.
	EXPECT_EQ(video->width, 362);
	EXPECT_EQ(video->height, 640);
	EXPECT_EQ(video->r_frame_rate, "15/1");

	// The list came back whole and was saved with a count that reads.
	const std::string global = global_of(app);
	// The newline after "Tall" keeps that check from being met by a name such as "Tall (2)".
	for (const char *line : {"count=2", "scene_0_name=Tall\n", "scene_0_source=Scene", "scene_1_name=Tall (2)"})
		EXPECT_NE(global.find(line), std::string::npos) << line << " in\n" << global;
}

TEST(HostileSettingsApp, NegativeZeroAndTextValuesLoadTheDefaults)
{
	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	// No stream is started in this test, so the URL needs no server behind it. Values that are
	// negative, zero or text are expected to give the defaults, not the nearest limit: a width of
	// -5 becomes 1080, not 128.
	options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=rtmp://127.0.0.1:1/live\ncanvaswidth=-5\n"
				     "canvasheight=0\nfpsnum=0\nfpsden=abc\nvideobitrate=-5\n";
	// The count is negative though one entry is stored; the entry must survive and the count be
	// saved as 1.
	write_global(app, "[Scenes]\ncount=-5\nscene_0_name=Kept\nscene_0_source=Scene\n");

	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();
	ASSERT_TRUE(app.wait_for_log("==== Startup complete", 120s));
	EXPECT_EQ(app.count_in_log(tag + "Loaded successfully"), 1u);
	for (const std::string &line :
	     {warning("canvaswidth", "-5", 1080, "even, 128–4096"),
	      warning("canvasheight", "0", 1920, "even, 128–4096"), warning("fpsnum", "0", 30, "1–240000"),
	      warning("fpsden", "abc", 1, "1–1001"), warning("videobitrate", "-5", 4000, "100–51000")})
		EXPECT_EQ(app.count_in_log(line), 1u) << line;
	EXPECT_EQ(app.count_in_log(tag + "Runtime created: 1080x1920 @ 30/1 fps"), 1u);
	EXPECT_EQ(app.count_in_log(tag + "Saved scene count '-5' is not a number — reading the 1 stored entries"), 1u);
	std::string why;
	EXPECT_TRUE(tools_item_opens_the_settings(app, &why)) << why << "\nOBS's log:\n" << app.log();
	ASSERT_TRUE(app.quit(120s));
	// Checked after quit so that errors logged during shutdown count as well.
	EXPECT_EQ(app.count_in_log("error: " + tag), 0u) << app.log();
	const std::string global = global_of(app);
	for (const char *line : {"count=1", "scene_0_name=Kept", "scene_0_source=Scene"})
		EXPECT_NE(global.find(line), std::string::npos) << line << " in\n" << global;
}

TEST(HostileSettingsApp, HugeValuesAndTwentyThousandScenesStartQuickly)
{
	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	// 4294967296 is 2^32, one more than 32 bits can hold, and would wrap to 0 if cut to that size;
	// the expected 51000 shows it is held to the upper limit. 60 is a permitted frame rate but is
	// not 30 divided by a whole number, so 30/1 is used.
	options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=rtmp://127.0.0.1:1/live\ncanvaswidth=100000\n"
				     "canvasheight=100000\nfpsnum=60\nvideobitrate=4294967296\n";
	const int entries = 20000;
	// Entries run from V0 to V19999, and the active one, V1, is among the first 100, which are the
	// ones loaded.
	std::string section = "[Scenes]\ncount=" + std::to_string(entries) + "\nactivescene=V1\n";
	for (int i = 0; i < entries; i++)
		section += "scene_" + std::to_string(i) + "_name=V" + std::to_string(i) + "\nscene_" +
			   std::to_string(i) + "_source=Scene\n";
	write_global(app, section);

	// The time is printed, not compared with a limit; only the timeouts of the waits bound it. A
	// steady clock is not moved by changes to the system time.
	const auto start = std::chrono::steady_clock::now();
	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();
	const auto registered = std::chrono::steady_clock::now();
	ASSERT_TRUE(app.wait_for_log("==== Startup complete", 120s));
	printf("[ figures  ] OBS start to dock registered with %d saved entries and a 4096x4096 canvas: %lld ms\n",
	       entries,
	       static_cast<long long>(
		       std::chrono::duration_cast<std::chrono::milliseconds>(registered - start).count()));
	for (const std::string &line : {warning("canvaswidth", "100000", 4096, "even, 128–4096"),
					warning("canvasheight", "100000", 4096, "even, 128–4096"),
					warning("videobitrate", "4294967296", 51000, "100–51000")})
		EXPECT_EQ(app.count_in_log(line), 1u) << line;
	EXPECT_EQ(app.count_in_log(tag + "Vertical frame rate 60/1 is not the main rate 30/1 divided by a whole "
					 "number — the vertical stream runs at 30/1 fps"),
		  1u);
	EXPECT_EQ(app.count_in_log(tag + "Runtime created: 4096x4096 @ 30/1 fps"), 1u);
	EXPECT_EQ(app.count_in_log(tag + "Saved scene list holds 20000 entries — the first 100 are loaded (a vertical "
					 "canvas holds at most 100), the rest stay in the file"),
		  1u);
	std::string why;
	EXPECT_TRUE(tools_item_opens_the_settings(app, &why)) << why << "\nOBS's log:\n" << app.log();
	ASSERT_TRUE(app.quit(120s));

	const std::string global = global_of(app);
	// Index 99 is the last entry loaded and 100 the first left out, so these lines check both
	// sides of the limit and the far end. The count must still be 20000: saving the 100 loaded
	// scenes must not shorten the stored list.
	for (const char *line :
	     {"count=20000", "scene_19999_name=V19999", "scene_100_name=V100\n", "scene_99_name=V99\n"})
		EXPECT_NE(global.find(line), std::string::npos) << line;
}

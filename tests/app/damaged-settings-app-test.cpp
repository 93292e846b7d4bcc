// The real OBS application started on module files that cannot be read
// whole: a line with a NUL byte, a section header without its ']', a file
// cut off inside its last line, binary data between the lines, and empty
// files, each in the profile file and in the global file's scene list. OBS
// starts, a warning names each damaged file and the copy kept of it, one box
// tells the user, the values that read are in use (through the module's
// obs-websocket vendor), and after the quit the files hold them, the stream
// key sealed, while each copy holds the file as it was.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "obs-app.hpp"
#include "process.hpp"

using namespace std::chrono_literals;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";
const std::string box_line = tag + "Message box shown: Vertical Canvas — Settings File Damaged";
const std::string url = "rtmp://127.0.0.1:1/live";
const std::string plain_key = "vkey-typed-by-hand";

std::string nul(const std::string &before, const std::string &after)
{
	return before + std::string(1, '\0') + after;
}

// Bytes that are no text, with a NUL among them, on lines of their own.
std::string binary_lines()
{
	std::string bytes = "\x89PNG\r\n";
	for (int i = 0; i < 96; i++)
		bytes += static_cast<char>((i * 53 + 7) % 256);
	return bytes + "\n";
}

struct Row {
	const char *name;
	std::string profile;
	std::string global;
	// False: the files read whole (nothing to warn about, nothing copied).
	bool damaged;
	// The user's values are readable in the damaged files.
	bool values;
};

const std::string profile_head = "[VerticalCanvas]\nrtmpurl=" + url + "\n";
const std::string profile_values = "streamkey=" + plain_key + "\nvideobitrate=2500\nautostartwithmain=false\n";
const std::string scenes_head = "[VerticalCanvas]\ndockvisible=true\n[Scenes]\ncount=2\nactivescene=Wide\n";
const std::string scene_values = "scene_0_name=Tall\nscene_0_source=Scene\nscene_1_name=Wide\nscene_1_source=Scene\n";

std::vector<Row> rows()
{
	return {
		{"NulLine", profile_head + nul("encoderpreset=fa", "st\n") + profile_values,
		 scenes_head + nul("scene_9_na", "me=X\n") + scene_values, true, true},
		{"UnterminatedHeader", "[Broken\nrtmpurl=" + url + "\n" + profile_values,
		 "[VerticalCanvas]\ndockvisible=true\n[Broken\ncount=2\nactivescene=Wide\n" + scene_values, true, true},
		{"Truncated", profile_head + profile_values + "replayseconds=4",
		 scenes_head + scene_values + "scene_2_name=Cut", true, true},
		{"Binary", profile_head + binary_lines() + profile_values, scenes_head + binary_lines() + scene_values,
		 true, true},
		{"Empty", "", "", false, false},
	};
}

bool has(const std::string &text, const std::string &needle)
{
	return text.find(needle) != std::string::npos;
}

// The copies kept beside `path`.
std::vector<std::string> copies_of(const std::string &path)
{
	const std::string dir = path.substr(0, path.find_last_of('/'));
	const std::string prefix = path.substr(path.find_last_of('/') + 1) + ".bak-";
	std::vector<std::string> copies;
	const std::string listing = nbtest::run_command({"ls", "-1", dir}, 10s);
	size_t at = 0;
	while (at < listing.size()) {
		size_t end = listing.find('\n', at);
		if (end == std::string::npos)
			end = listing.size();
		const std::string name = listing.substr(at, end - at);
		if (name.rfind(prefix, 0) == 0)
			copies.push_back(dir + "/" + name);
		at = end + 1;
	}
	return copies;
}

std::string vendor(int port, const std::string &request)
{
	bool ok = false;
	const std::string out = nbtest::ObsApp::websocket_request(
		port, "CallVendorRequest",
		R"({"vendorName": "nimbrel-vertical", "requestType": ")" + request + R"(", "requestData": {}})", &ok);
	EXPECT_TRUE(ok) << request << ": " << out;
	return out;
}

class DamagedSettingsApp : public ::testing::TestWithParam<Row> {};

} // namespace

TEST_P(DamagedSettingsApp, StartsWarnsKeepsACopyAndUsesWhatReads)
{
	const Row &row = GetParam();
	nbtest::ObsApp app;
	const int ws_port = nbtest::free_tcp_port();
	app.enable_websocket(ws_port);
	const std::string profile_file = app.profile_dir() + "/nimbrel-vertical-canvas.ini";
	const std::string global_file = app.module_config_dir() + "/settings-global.ini";
	nbtest::run_command({"mkdir", "-p", app.profile_dir(), app.module_config_dir()}, 10s);
	ASSERT_TRUE(nbtest::write_file(profile_file, row.profile));
	ASSERT_TRUE(nbtest::write_file(global_file, row.global));

	nbtest::ObsApp::Options options;
	options.extra_args = {"--websocket_port", std::to_string(ws_port)};
	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();
	ASSERT_TRUE(app.wait_for_log("==== Startup complete", 120s));
	ASSERT_TRUE(app.wait_for_log(tag + "obs-websocket vendor nimbrel-vertical registered", 60s));
	EXPECT_EQ(app.count_in_log(tag + "Loaded successfully"), 1u);

	std::vector<std::string> profile_copies = copies_of(profile_file);
	std::vector<std::string> global_copies = copies_of(global_file);
	if (row.damaged) {
		ASSERT_EQ(profile_copies.size(), 1u);
		ASSERT_EQ(global_copies.size(), 1u);
		for (const auto &[file, copy] :
		     {std::pair{profile_file, profile_copies[0]}, std::pair{global_file, global_copies[0]}}) {
			const std::string warning = tag + "Settings file '" + file + "' could not be read whole (";
			EXPECT_EQ(app.count_in_log(warning), 1u) << warning << "\n" << app.log();
			EXPECT_EQ(app.count_in_log("— kept a copy as '" + copy +
						   "'; using the values that could be read"),
				  1u);
		}
		ASSERT_TRUE(app.wait_for_log(box_line, 60s)) << app.log();
		EXPECT_EQ(app.count_in_log(tag + "Scene list in '" + global_file +
					   "' could not be read whole — restored the 2 scene(s) that could be read"),
			  1u)
			<< app.log();
	} else {
		EXPECT_TRUE(profile_copies.empty());
		EXPECT_TRUE(global_copies.empty());
		EXPECT_EQ(app.count_in_log("could not be read whole"), 0u);
	}
	EXPECT_EQ(app.count_in_log(plain_key), 0u) << "the key is never logged";

	const std::string settings = vendor(ws_port, "GetSettings");
	const std::string scenes = vendor(ws_port, "GetScenes");
	if (row.values) {
		EXPECT_TRUE(has(settings, R"("hasStreamKey": true)")) << settings;
		EXPECT_TRUE(has(settings, R"("videoBitrate": 2500)")) << settings;
		EXPECT_TRUE(has(settings, R"("autoStartWithMain": false)")) << settings;
		EXPECT_EQ(app.count_in_log(tag + "Bitrate: 2500 kbps"), 1u);
		EXPECT_TRUE(has(scenes, R"("sceneName": "Tall")")) << scenes;
		EXPECT_TRUE(has(scenes, R"("sceneName": "Wide")")) << scenes;
		EXPECT_FALSE(has(scenes, R"("sceneName": "Scene 1")")) << scenes;
	} else {
		EXPECT_TRUE(has(settings, R"("hasStreamKey": false)")) << settings;
		EXPECT_TRUE(has(scenes, R"("sceneName": "Scene 1")")) << scenes;
	}

	ASSERT_TRUE(app.quit(120s));
	EXPECT_EQ(app.count_in_log(plain_key), 0u);
	// Each copy is the file as it was; the files hold what was read, the key
	// sealed.
	if (row.damaged) {
		EXPECT_EQ(copies_of(profile_file), profile_copies);
		EXPECT_EQ(copies_of(global_file), global_copies);
		EXPECT_EQ(nbtest::read_file(profile_copies[0]), row.profile);
		EXPECT_EQ(nbtest::read_file(global_copies[0]), row.global);
	}
	const std::string profile = nbtest::read_file(profile_file);
	const std::string global = nbtest::read_file(global_file);
	EXPECT_FALSE(has(profile, plain_key)) << profile;
	EXPECT_FALSE(has(profile, "Broken")) << profile;
	EXPECT_FALSE(has(global, "Broken")) << global;
	if (row.values) {
		for (const std::string &line :
		     {"rtmpurl=" + url + "\n", std::string("streamkey=nbk1:"), std::string("videobitrate=2500\n"),
		      std::string("autostartwithmain=false\n")})
			EXPECT_TRUE(has(profile, line)) << line << " in\n" << profile;
		for (const char *line :
		     {"count=2\n", "scene_0_name=Tall\n", "scene_1_name=Wide\n", "activescene=Wide\n"})
			EXPECT_TRUE(has(global, line)) << line << " in\n" << global;
	}
	EXPECT_EQ(app.count_in_log("Settings file '" + profile_file + "' not saved"), 0u);
	EXPECT_EQ(app.count_in_log("Settings file '" + global_file + "' not saved"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedSettingsApp, ::testing::ValuesIn(rows()),
			 [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

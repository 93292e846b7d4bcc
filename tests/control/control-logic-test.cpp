// The remote control's host-free rules, each as a table of cases.

#include <set>

#include <gtest/gtest.h>

#include <obs.hpp>

#include "control/control-logic.hpp"

namespace {

struct StateCase {
	bool active;
	bool reconnecting;
	int connect_time_ms;
	const char *expected;
};

TEST(ControlLogic, StreamStateFollowsTheReading)
{
	const StateCase cases[] = {
		{false, false, -1, "stopped"},    {false, true, 40, "stopped"}, {true, false, -1, "connecting"},
		{true, false, 0, "live"},         {true, false, 35, "live"},    {true, true, 35, "reconnecting"},
		{true, true, -1, "reconnecting"},
	};
	for (const StateCase &c : cases)
		EXPECT_STREQ(stream_state_name(derive_stream_state(c.active, c.reconnecting, c.connect_time_ms)),
			     c.expected)
			<< c.active << c.reconnecting << c.connect_time_ms;
}

TEST(ControlLogic, RateWindowGivesKbpsOverItsWindowAndStartsOverOnANewRun)
{
	constexpr uint64_t s = 1000000000ULL;
	struct Step {
		uint64_t t;
		uint64_t bytes;
		uint32_t kbps;
	};
	// 1 Mbit/s = 125000 bytes per second; then 2 Mbit/s; then a new run.
	const Step steps[] = {
		{0 * s, 0, 0},          {1 * s, 125000, 1000},
		{2 * s, 250000, 1000},  {3 * s, 500000, 1333}, // (500000 * 8) / 3 s
		{8 * s, 1750000, 2000},                        // the window (5 s) now begins at 3 s
		{9 * s, 1000, 0},                              // fewer bytes: a new run, one sample
		{10 * s, 126000, 1000},
	};
	RateWindow window(5 * s, 64);
	for (const Step &step : steps) {
		window.add(step.t, step.bytes);
		EXPECT_EQ(window.kbps(), step.kbps) << "at " << step.t / s << " s";
	}
	RateWindow small(100 * s, 4);
	for (uint64_t i = 0; i < 50; i++)
		small.add(i * s, i * 1000);
	EXPECT_LE(small.size(), 4u);
	EXPECT_EQ(small.kbps(), 8u);
}

TEST(ControlLogic, NeighbourSceneWrapsAround)
{
	const std::vector<std::string> names = {"A", "B", "C"};
	struct Case {
		std::vector<std::string> names;
		const char *active;
		int step;
		const char *expected;
	};
	const Case cases[] = {
		{names, "A", 1, "B"}, {names, "C", 1, "A"}, {names, "A", -1, "C"},         {names, "B", -1, "A"},
		{names, "B", 4, "C"}, {names, "Z", 1, "A"}, {{"Only"}, "Only", 1, "Only"}, {{}, "A", 1, ""},
	};
	for (const Case &c : cases)
		EXPECT_EQ(neighbour_scene(c.names, c.active, c.step), c.expected) << c.active << " " << c.step;
}

TEST(ControlLogic, SceneListChangesAreRenamesRemovalsAndAdditions)
{
	using Names = std::vector<std::string>;
	using Pairs = std::vector<std::pair<std::string, std::string>>;
	struct Case {
		Names before, after;
		Pairs renamed;
		Names removed, added;
	};
	const Case cases[] = {
		{{"A", "B"}, {"A", "B"}, {}, {}, {}},
		{{"A", "B"}, {"A", "X"}, {{"B", "X"}}, {}, {}},
		{{"A", "B", "C"}, {"A", "C"}, {}, {"B"}, {}},
		{{"A"}, {"A", "B"}, {}, {}, {"B"}},
		// Two positions changed: no rename can be told apart.
		{{"A", "B"}, {"X", "Y"}, {}, {"A", "B"}, {"X", "Y"}},
		// Reordered: nothing went, nothing came.
		{{"A", "B"}, {"B", "A"}, {}, {}, {}},
		// The "new" name was already in the list: not a rename.
		{{"A", "B", "A2"}, {"A", "A2", "A2"}, {}, {"B"}, {}},
	};
	for (const Case &c : cases) {
		const SceneListChange change = diff_scene_lists(c.before, c.after);
		EXPECT_EQ(change.renamed, c.renamed);
		EXPECT_EQ(change.removed, c.removed);
		EXPECT_EQ(change.added, c.added);
	}
}

ControlSettings current_settings()
{
	ControlSettings s;
	s.destinations[0].server = "rtmp://127.0.0.1/live";
	s.destinations[0].stream_key = "set";
	s.video_bitrate = 4000;
	s.encoder_preset = "veryfast";
	s.canvas_width = 1080;
	s.canvas_height = 1920;
	s.fps_num = 30;
	s.fps_den = 1;
	return s;
}

TEST(ControlLogic, SetSettingsTakesGoodValuesAndRefusesBadOnesWhole)
{
	struct Case {
		const char *request;
		const char *error_part; // empty: accepted
		const char *changed;    // comma separated when accepted
		bool rebuild;
	};
	const Case cases[] = {
		{R"({"videoBitrate": 2500})", "", "videoBitrate", false},
		{R"({"encoderPreset": "ultrafast", "autoStartWithMain": false})", "", "encoderPreset,autoStartWithMain",
		 false},
		{R"({"canvasWidth": 720, "canvasHeight": 1280})", "", "canvasWidth,canvasHeight", true},
		{R"({"fpsNum": 60000, "fpsDen": 1001})", "", "fpsNum,fpsDen", true},
		{R"({"videoBitrate": 2500.0})", "", "videoBitrate", false},
		{R"({"videoBitrate": 99})", "videoBitrate must be a whole number (100\u201351000) (got 99)", "", false},
		{R"({"videoBitrate": 60000})", "(got 60000)", "", false},
		{R"({"videoBitrate": -5})", "(got -5)", "", false},
		{R"({"videoBitrate": 2500.5})", "videoBitrate must be a whole number", "", false},
		{R"({"videoBitrate": "2500"})", "videoBitrate must be a whole number", "", false},
		{R"({"canvasWidth": 1081})", "canvasWidth must be a whole number (even, 128\u20134096) (got 1081)", "",
		 false},
		{R"({"canvasHeight": 64})", "(got 64)", "", false},
		{R"({"fpsDen": 0})", "fpsDen must be a whole number", "", false},
		{R"({"encoderPreset": "turbo"})", "encoderPreset must be one of: ultrafast, superfast, veryfast", "",
		 false},
		{R"({"autoStartWithMain": 1})", "autoStartWithMain must be true or false", "", false},
		{R"({"streamKey": "abc"})", "'streamKey' cannot be read or set through obs-websocket", "", false},
		{R"({"server": "rtmp://elsewhere/live"})", "'server' is set in the settings dialog only", "", false},
		{R"({"bitrate": 2500})", "Unknown setting 'bitrate' — settable: videoBitrate, encoderPreset", "",
		 false},
		{R"({})", "SetSettings needs at least one of: videoBitrate", "", false},
		// One bad field: nothing of the request is taken.
		{R"({"videoBitrate": 2500, "canvasWidth": 7})", "canvasWidth", "", false},
	};
	const ControlSettings current = current_settings();
	for (const Case &c : cases) {
		OBSDataAutoRelease request = obs_data_create_from_json(c.request);
		ASSERT_NE(request.Get(), nullptr) << c.request;
		const SettingsUpdate update = update_settings_from(current, request);
		if (*c.error_part) {
			EXPECT_NE(update.error.find(c.error_part), std::string::npos)
				<< c.request << " gave: " << update.error;
			EXPECT_TRUE(update.changed.empty()) << c.request;
			EXPECT_EQ(update.settings.video_bitrate, current.video_bitrate) << c.request;
			EXPECT_EQ(update.settings.canvas_width, current.canvas_width) << c.request;
			continue;
		}
		EXPECT_EQ(update.error, "") << c.request;
		std::string changed;
		for (const std::string &field : update.changed)
			changed += (changed.empty() ? "" : ",") + field;
		EXPECT_EQ(changed, c.changed) << c.request;
		EXPECT_EQ(update.needs_rebuild, c.rebuild) << c.request;
	}

	OBSDataAutoRelease accepted = obs_data_create_from_json(
		R"({"videoBitrate": 2500, "encoderPreset": "fast", "canvasWidth": 720, "useActiveSceneAudio": false})");
	const SettingsUpdate update = update_settings_from(current, accepted);
	EXPECT_EQ(update.settings.video_bitrate, 2500u);
	EXPECT_EQ(update.settings.encoder_preset, "fast");
	EXPECT_EQ(update.settings.canvas_width, 720u);
	EXPECT_FALSE(update.settings.use_active_scene_audio);
	EXPECT_EQ(update.settings.canvas_height, 1920u);
}

TEST(ControlLogic, SettingsReplyCarriesNoSecretAndErrorsAreJson)
{
	OBSDataAutoRelease data = obs_data_create();
	settings_to_data(current_settings(), data);
	const std::string json = obs_data_get_json(data);
	for (const char *field :
	     {"\"server\"", "\"hasStreamKey\"", "\"videoBitrate\"", "\"encoderPreset\"", "\"canvasWidth\"",
	      "\"canvasHeight\"", "\"fpsNum\"", "\"fpsDen\"", "\"autoStartWithMain\"", "\"useActiveSceneAudio\""})
		EXPECT_NE(json.find(field), std::string::npos) << field << " in " << json;
	EXPECT_EQ(json.find("streamKey"), std::string::npos);

	OBSDataAutoRelease error = obs_data_create_from_json(error_reply("No vertical scene named 'X \"1\"'").c_str());
	ASSERT_NE(error.Get(), nullptr);
	EXPECT_STREQ(obs_data_get_string(error, "error"), "No vertical scene named 'X \"1\"'");
}

// GetSettings and SetSettings walk the settings table: the reply's fields
// are exactly the rows' remote names, and those are the names clients use.
TEST(ControlLogic, TheVendorsFieldsAreExactlyTheTablesRemoteNames)
{
	std::set<std::string> shown, settable;
	for (const SettingRow<VerticalSettings> &row : vertical_setting_rows()) {
		if (row.remote_use != RemoteUse::none)
			shown.insert(row.remote);
		if (row.remote_use == RemoteUse::settable)
			settable.insert(row.remote);
	}
	// Beside the rows: the first destination's server and whether it has a key.
	shown.insert({"server", "hasStreamKey"});
	EXPECT_EQ(shown, (std::set<std::string>{"server", "hasStreamKey", "videoBitrate", "encoderPreset",
						"canvasWidth", "canvasHeight", "fpsNum", "fpsDen", "autoStartWithMain",
						"useActiveSceneAudio"}));

	OBSDataAutoRelease data = obs_data_create();
	settings_to_data(current_settings(), data);
	std::set<std::string> replied;
	size_t count = 0;
	for (obs_data_item_t *item = obs_data_first(data); item; obs_data_item_next(&item), count++)
		replied.insert(obs_data_item_get_name(item));
	EXPECT_EQ(replied, shown);
	EXPECT_EQ(count, shown.size());
	EXPECT_TRUE(obs_data_get_bool(data, "hasStreamKey"));
	EXPECT_STREQ(obs_data_get_string(data, "server"), "rtmp://127.0.0.1/live");

	EXPECT_EQ(settable_setting_names(), "videoBitrate, encoderPreset, canvasWidth, canvasHeight, fpsNum, fpsDen, "
					    "autoStartWithMain, useActiveSceneAudio");
	for (const std::string &name : shown) {
		SCOPED_TRACE(name);
		OBSDataAutoRelease request = obs_data_create();
		OBSDataAutoRelease object = obs_data_create();
		obs_data_set_obj(request, name.c_str(), object);
		const SettingsUpdate update = update_settings_from(current_settings(), request);
		EXPECT_NE(update.error.find(name), std::string::npos) << update.error;
		EXPECT_EQ(update.error.find("Unknown setting"), std::string::npos) << update.error;
		EXPECT_EQ(update.error.find("settings dialog only") != std::string::npos, name == "server");
	}
}

} // namespace

// The remote control's host-free rules, each as a table of cases.

#include <set>

#include <gtest/gtest.h>

#include <obs.hpp>

#include "control/control-logic.hpp"

namespace {

// One reading of the stream output and the name it must give. A negative connect_time_ms stands
// for not yet connected, while 0 already counts as connected.
struct StateCase {
	bool active;
	bool reconnecting;
	int connect_time_ms;
	const char *expected;
};

TEST(ControlLogic, StreamStateFollowsTheReading)
{
	// The rows fix the precedence. An inactive output is "stopped" even with reconnecting set and
	// a connect time of 40, reconnecting outranks the connect time, and the sign of that time then
	// decides between "connecting" and "live".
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
	// One second in nanoseconds, the unit of the sample times and of the window length.
	constexpr uint64_t s = 1000000000ULL;
	// One sample and the rate expected right after it is added. Bytes are a running total, not the
	// amount since the last sample.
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
	// At 8 s the samples before 3 s have left the window, so the rate is (1750000 - 500000) * 8 /
	// 5 s = 2000 kbps. At 9 s the total falls to 1000, which leaves a single sample and no rate
	// until 10 s, when 125000 bytes over 1 s give 1000.
	RateWindow window(5 * s, 64);
	for (const Step &step : steps) {
		window.add(step.t, step.bytes);
		// The rate is rounded down: 4000000 bits over 3 s are 1333.3 kbps and are expected as
		// 1333.
		EXPECT_EQ(window.kbps(), step.kbps) << "at " << step.t / s << " s";
	}
	// Here the time span of 100 s is never reached in 50 samples, so it is the bound of 4 samples
	// that must limit the memory.
	RateWindow small(100 * s, 4);
	for (uint64_t i = 0; i < 50; i++)
		small.add(i * s, i * 1000);
	EXPECT_LE(small.size(), 4u);
	// The input is a steady 1000 bytes per second, or 8 kbps between any two samples, so dropping
	// samples to stay within the bound must not bend the rate.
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
	// Steps count modulo the list's length, in both directions: from "B" (index 1) a step of 4
	// reaches 5, and 5 mod 3 is "C". An active name that is not in the list leads to "A" here, and
	// an empty list gives an empty name.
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
	// A rename needs lists of equal length that differ at a single position, with a new name the
	// old list did not hold. In the last row "A2" was there before, so "B" counts as removed and
	// nothing as added.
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
		// The three results are compared separately because a rename must not show up again as a
		// removal plus an addition.
		const SceneListChange change = diff_scene_lists(c.before, c.after);
		EXPECT_EQ(change.renamed, c.renamed);
		EXPECT_EQ(change.removed, c.removed);
		EXPECT_EQ(change.added, c.added);
	}
}

// The starting point shared by the settings tests. It writes to destinations[0] without adding
// one, so a default ControlSettings must already hold a first destination. The key has to stay
// non-empty, because a later test expects hasStreamKey to be true.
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
	// One request and its outcome. A non-empty error_part marks the row as refused and need only
	// occur somewhere in the message, so the wording around it can change freely.
	struct Case {
		const char *request;
		const char *error_part; // empty: accepted
		const char *changed;    // comma separated when accepted
		bool rebuild;
	};
	// Whole numbers are judged by value, not spelling: 2500.0 passes, while 2500.5 and the text
	// "2500" are refused. Canvas size and frame rate set the rebuild flag; bitrate, preset and the
	// auto-start switch do not.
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
		// Text that does not parse gives null. The assertion ends the test there, so a typing
		// error in a row is not mistaken for a refused setting.
		ASSERT_NE(request.Get(), nullptr) << c.request;
		const SettingsUpdate update = update_settings_from(current, request);
		// An accepted row has an empty error_part, so its first character is the terminating zero.
		if (*c.error_part) {
			EXPECT_NE(update.error.find(c.error_part), std::string::npos)
				<< c.request << " gave: " << update.error;
			EXPECT_TRUE(update.changed.empty()) << c.request;
			// In the row with bitrate 2500 and canvas width 7, the bitrate alone would be valid.
			// The result must still carry the current 4000, so a caller never sees half a request
			// applied.
			EXPECT_EQ(update.settings.video_bitrate, current.video_bitrate) << c.request;
			EXPECT_EQ(update.settings.canvas_width, current.canvas_width) << c.request;
			continue;
		}
		EXPECT_EQ(update.error, "") << c.request;
		std::string changed;
		// Joins the names with commas and none in front of the first. The comparison is exact, so
		// the order of the changed fields counts too.
		for (const std::string &field : update.changed)
			changed += (changed.empty() ? "" : ",") + field;
		EXPECT_EQ(changed, c.changed) << c.request;
		EXPECT_EQ(update.needs_rebuild, c.rebuild) << c.request;
	}

	// Checks the values themselves, which the table above does not do for accepted requests. The
	// height is left out of the request and must keep its 1920.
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
	// The text from obs_data_get_json belongs to the data object, so it is copied into a string of
	// its own.
	const std::string json = obs_data_get_json(data);
	for (const char *field :
	     {"\"server\"", "\"hasStreamKey\"", "\"videoBitrate\"", "\"encoderPreset\"", "\"canvasWidth\"",
	      "\"canvasHeight\"", "\"fpsNum\"", "\"fpsDen\"", "\"autoStartWithMain\"", "\"useActiveSceneAudio\""})
		EXPECT_NE(json.find(field), std::string::npos) << field << " in " << json;
	// The search is case-sensitive: "hasStreamKey" has a capital S and does not match, so a hit
	// would mean the key's own field is in the reply.
	EXPECT_EQ(json.find("streamKey"), std::string::npos);

	// The name contains double quotes, which would end the JSON string early if they were not
	// escaped. Parsing the reply and reading the same text back proves the escaping in both
	// directions.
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
		// A row with any use but none appears in the reply. Settable rows are therefore in both
		// sets, which is why this is not an either-or with the next check.
		if (row.remote_use != RemoteUse::none)
			shown.insert(row.remote);
		if (row.remote_use == RemoteUse::settable)
			settable.insert(row.remote);
	}
	// Beside the rows: the first destination's server and whether it has a key.
	shown.insert({"server", "hasStreamKey"});
	// The names are spelled out here rather than taken from the table. Renaming a row would
	// otherwise change table and reply together and break clients unnoticed.
	EXPECT_EQ(shown, (std::set<std::string>{"server", "hasStreamKey", "videoBitrate", "encoderPreset",
						"canvasWidth", "canvasHeight", "fpsNum", "fpsDen", "autoStartWithMain",
						"useActiveSceneAudio"}));

	OBSDataAutoRelease data = obs_data_create();
	settings_to_data(current_settings(), data);
	std::set<std::string> replied;
	size_t count = 0;
	// obs_data_item_next releases the current item before it moves on, and the loop ends with
	// null, so nothing is left to release. Leaving the loop early would need an
	// obs_data_item_release.
	for (obs_data_item_t *item = obs_data_first(data); item; obs_data_item_next(&item), count++)
		replied.insert(obs_data_item_get_name(item));
	EXPECT_EQ(replied, shown);
	// A set swallows repeated names, so the count is compared as well.
	EXPECT_EQ(count, shown.size());
	EXPECT_TRUE(obs_data_get_bool(data, "hasStreamKey"));
	EXPECT_STREQ(obs_data_get_string(data, "server"), "rtmp://127.0.0.1/live");

	// The exact text is compared, so moving a row in the settings table also changes this list.
	EXPECT_EQ(settable_setting_names(), "videoBitrate, encoderPreset, canvasWidth, canvasHeight, fpsNum, fpsDen, "
					    "autoStartWithMain, useActiveSceneAudio");
	// Sends each shown name with an object as its value, a type no setting takes. The request must
	// fail with a message that names the field and treats it as known, and the hint at the
	// settings dialog belongs to "server" alone.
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

namespace {

// Adds "Reels" behind the default first destination, whose name the tests expect to be "Vertical".
// "Reels" gets no stream key, so an update can be seen to set one.
ControlSettings two_destinations()
{
	ControlSettings s = current_settings();
	DestinationSettings second;
	second.name = "Reels";
	second.server = "rtmp://127.0.0.1/reels";
	s.destinations.push_back(second);
	return s;
}

std::vector<std::string> names_of(const ControlSettings &s)
{
	std::vector<std::string> names;
	for (const DestinationSettings &d : s.destinations)
		names.push_back(d.name);
	return names;
}

} // namespace

TEST(ControlLogic, SetDestinationCreatesOrUpdatesAndRefusesBadArgumentsWhole)
{
	// The names column is the whole list, in order, after the edit. It is compared for accepted
	// rows; a refused request yields no edit to apply.
	struct Case {
		const char *request;
		const char *error_part; // empty: accepted
		std::vector<std::string> names;
	};
	const std::vector<std::string> unchanged{"Vertical", "Reels"};
	// A bitrate of 0 is valid here, unlike in SetSettings, but 50 is still too low. A known name
	// updates in place and leaves the list as it was, while a new name goes to the end.
	const Case cases[] = {
		{R"({"name": "Shorts", "server": "rtmp://a/live", "streamKey": "k", "audio": "all", "videoBitrate": 2500})",
		 "",
		 {"Vertical", "Reels", "Shorts"}},
		{R"({"name": "Reels", "enabled": false})", "", unchanged},
		{R"({"name": "Reels", "videoBitrate": 0})", "", unchanged},
		{R"({"name": "Vertical", "audio": "one"})", "", unchanged},
		{R"({"server": "rtmp://a/live"})", "needs name", unchanged},
		{R"({})", "needs name", unchanged},
		{R"({"name": ""})", "not empty", unchanged},
		{R"({"name": 5})", "name must be a text", unchanged},
		{R"({"name": "Reels", "audio": "two"})", "audio must be", unchanged},
		{R"({"name": "Reels", "enabled": "yes"})", "enabled must be true or false", unchanged},
		{R"({"name": "Reels", "videoBitrate": 50})", "videoBitrate must be 0", unchanged},
		{R"({"name": "Reels", "videoBitrate": 99999999})", "videoBitrate must be 0", unchanged},
		{R"({"name": "Reels", "videoBitrate": -1})", "videoBitrate must be 0", unchanged},
		{R"({"name": "Reels", "videoBitrate": 2.5})", "videoBitrate must be 0", unchanged},
		{R"({"name": "Reels", "server": 1})", "server must be a text", unchanged},
		{R"({"name": "Reels", "key": "x"})", "Unknown field 'key'", unchanged},
		{R"({"name": "Reels", "enabled": false, "audio": "x"})", "audio must be", unchanged},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.request);
		OBSDataAutoRelease request = obs_data_create_from_json(c.request);
		ASSERT_NE(request.Get(), nullptr);
		// Fresh settings for each row, so that "Shorts" from the first row does not appear in the
		// lists of the later ones.
		ControlSettings settings = two_destinations();
		// Reading checks the request without knowing the settings; applying then needs the
		// settings to choose between update and creation. Both report success as an empty text.
		const DestinationEditRead read = destination_edit_from(request);
		if (*c.error_part) {
			EXPECT_NE(read.error.find(c.error_part), std::string::npos) << read.error;
			continue;
		}
		ASSERT_EQ(read.error, "");
		EXPECT_EQ(apply_destination_edit(settings, read.edit), "");
		EXPECT_EQ(names_of(settings), c.names);
	}

	// Created: enabled, one track, the profile's bitrate unless given.
	ControlSettings settings = two_destinations();
	OBSDataAutoRelease create = obs_data_create_from_json(R"({"name": "New"})");
	ASSERT_EQ(apply_destination_edit(settings, destination_edit_from(create).edit), "");
	// The pointer is used up before the next edit, because adding to a vector can move its
	// elements. The later checks look the destination up again.
	const DestinationSettings *made = find_destination(settings, "New");
	ASSERT_NE(made, nullptr);
	EXPECT_TRUE(made->enabled);
	EXPECT_EQ(made->audio, AudioTracks::first);
	EXPECT_EQ(made->video_bitrate, 0u);
	// An update leaves what it does not name.
	OBSDataAutoRelease update = obs_data_create_from_json(R"({"name": "Reels", "streamKey": "new-key"})");
	ASSERT_EQ(apply_destination_edit(settings, destination_edit_from(update).edit), "");
	EXPECT_EQ(find_destination(settings, "Reels")->server, "rtmp://127.0.0.1/reels");
	EXPECT_EQ(find_destination(settings, "Reels")->stream_key, "new-key");
	// No more than the file keeps.
	while (settings.destinations.size() < max_destinations) {
		// The names must be new, since a known one would update instead of add and the loop would
		// never end. There are three destinations at this point, so the first name is "d3". A
		// refused edit also ends the test through the assertion.
		DestinationEdit edit;
		edit.name = "d" + std::to_string(settings.destinations.size());
		ASSERT_EQ(apply_destination_edit(settings, edit), "");
	}
	// A copy from before the refused edit, to show that the failure leaves the list untouched.
	const ControlSettings full = settings;
	DestinationEdit one_more;
	one_more.name = "one too many";
	EXPECT_NE(apply_destination_edit(settings, one_more).find("At most"), std::string::npos);
	EXPECT_EQ(names_of(settings), names_of(full));
}

TEST(ControlLogic, RemoveAndStreamRequestsNameADestinationOrAreRefused)
{
	// An optional field that is absent gives an empty name and no error, which is how a request
	// without a destination looks. A field that is present but empty is an error, so the two cases
	// stay apart.
	struct Case {
		const char *request;
		const char *field;
		bool required;
		const char *name;       // chosen when accepted
		const char *error_part; // empty: accepted
	};
	const Case cases[] = {
		{R"({"name": "Reels"})", "name", true, "Reels", ""},
		{R"({})", "name", true, "", "must be a destination's name"},
		{R"({"name": 3})", "name", true, "", "must be a destination's name"},
		{R"({"name": "Nope"})", "name", true, "", "No destination named 'Nope'"},
		{R"({})", "destination", false, "", ""},
		{R"({"destination": "Vertical"})", "destination", false, "Vertical", ""},
		{R"({"destination": ""})", "destination", false, "", "No destination named ''"},
		{R"({"destination": ["Reels"]})", "destination", false, "", "must be a destination's name"},
	};
	const ControlSettings settings = two_destinations();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.request);
		OBSDataAutoRelease request = obs_data_create_from_json(c.request);
		const DestinationChoice choice = destination_choice_from(request, c.field, c.required, settings);
		// Checked for refused rows as well: a failed choice must leave the name empty, so the
		// rejected text cannot be used by mistake.
		EXPECT_EQ(choice.name, c.name);
		if (*c.error_part)
			EXPECT_NE(choice.error.find(c.error_part), std::string::npos) << choice.error;
		else
			EXPECT_EQ(choice.error, "");
	}

	// The refusals run first on the same settings, and the list is compared before the one valid
	// removal. The first destination cannot be removed, which keeps destinations[0] present.
	ControlSettings removing = two_destinations();
	EXPECT_NE(remove_destination(removing, "Vertical").find("first destination"), std::string::npos);
	EXPECT_NE(remove_destination(removing, "Nope").find("No destination"), std::string::npos);
	EXPECT_EQ(names_of(removing), (std::vector<std::string>{"Vertical", "Reels"}));
	EXPECT_EQ(remove_destination(removing, "Reels"), "");
	EXPECT_EQ(names_of(removing), (std::vector<std::string>{"Vertical"}));
}

TEST(ControlLogic, DestinationStatesAndAudioNames)
{
	struct Case {
		bool active, stopping, reconnecting;
		int connect_ms;
		bool problem;
		const char *state;
	};
	// Stopping outranks everything else, even a reconnect with a problem set. A problem turns an
	// inactive destination from "stopped" into "error".
	const Case cases[] = {
		{false, false, false, -1, false, "stopped"},    {false, false, false, -1, true, "error"},
		{true, false, false, -1, false, "connecting"},  {true, false, false, 40, false, "live"},
		{true, false, true, 40, false, "reconnecting"}, {true, true, false, 40, false, "stopping"},
		{true, true, true, -1, true, "stopping"},
	};
	for (const Case &c : cases)
		EXPECT_STREQ(destination_state_name(derive_destination_state(c.active, c.stopping, c.reconnecting,
									     c.connect_ms, c.problem)),
			     c.state);
	// Starts at all, so the first parse has to write its result for the next check to pass.
	AudioTracks tracks = AudioTracks::all;
	EXPECT_TRUE(parse_audio_choice("one", tracks));
	EXPECT_EQ(tracks, AudioTracks::first);
	EXPECT_STREQ(audio_choice_name(tracks), "one");
	EXPECT_TRUE(parse_audio_choice("all", tracks));
	EXPECT_STREQ(audio_choice_name(tracks), "all");
	// Only the names are accepted, not a number in their place.
	EXPECT_FALSE(parse_audio_choice("1", tracks));
}

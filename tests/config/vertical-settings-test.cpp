// The profile's settings table, row by row: each row's default, its rule and
// its round trip through a config written to a file and read again.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <util/config-file.h>

#include "config/key-protection.hpp"
#include "config/vertical-settings.hpp"
#include "process.hpp"

namespace {

using Row = SettingRow<VerticalSettings>;
// The sample files below spell this name out in their headers, so it must change together with
// them.
constexpr const char *section = "VerticalCanvas";

// One call of the report callback: the key, the text found in the file, the value used in its
// place and the rule that the text broke.
struct Report {
	std::string key, stored, used, allowed;
};
// The callback is a plain function with nowhere to keep state, so its calls are gathered here. The
// list outlives a single test: SetUp empties it, and tests that loop over cases empty it again
// before each read.
std::vector<Report> reports;

void record_report(const char *key, const std::string &stored, const std::string &used, const std::string &allowed)
{
	reports.push_back({key, stored, used, allowed});
}

// A value of the row other than its default.
void change_row(const Row &row, VerticalSettings &settings)
{
	switch (row.kind) {
	case SettingKind::text:
		// The key is part of the value, so two text rows never get the same one and a mix-up
		// between rows shows.
		settings.*row.text = std::string("typed-") + row.key;
		return;
	case SettingKind::secret:
		settings.*row.text = "secret-of-the-table-test";
		return;
	case SettingKind::number:
		// Both ends of the range are valid values. The minimum is taken unless it is the default
		// itself, in which case the maximum is.
		settings.*row.number = row.rule->minimum != row.rule->fallback ? row.rule->minimum : row.rule->maximum;
		return;
	case SettingKind::flag:
		settings.*row.flag = !row.fallback_flag;
		return;
	case SettingKind::choice:
		// The candidates come from different choice rows, and a row's own parser turns down those
		// that are not its own. A successful parse also stores the value, so nothing is left to do
		// after it. The default is skipped, as it would change nothing.
		for (const char *candidate : {"ultrafast", "1", "slide_transition", "mp4"})
			if (candidate != std::string(row.fallback_text) && row.parse(candidate, settings))
				return;
		// A new choice row that accepts none of the candidates ends up here; one of its values
		// other than the default then has to join the list above.
		ADD_FAILURE() << row.key << ": no other choice to try";
		return;
	}
}

// Gives a test its own directory, key file and config handle. A test writes the profile file if it
// needs one, calls open_file, and after config_save calls open_file again to see what really
// reached the disk.
class VerticalSettingsTest : public ::testing::Test {
protected:
	nbtest::TempDir dir{"nimbrel-vs"};
	config_t *config = nullptr;

	void SetUp() override
	{
		// This has to come before any settings are written, so that stream keys are sealed with a
		// key file in the test's own directory.
		key_protection::set_key_file(dir.file("streamkey.secret"));
		reports.clear();
	}
	void TearDown() override
	{
		// The handle is still null in a test that never opened the file, such as the one for
		// copy_setting.
		if (config)
			config_close(config);
		key_protection::set_key_file("");
	}
	std::string path() const { return dir.file("profile.ini"); }
	// The file opened as the store opens it: the rows' defaults registered.
	void open_file()
	{
		// Closing does not save. Values set since the last config_save are dropped here, so what
		// is read after a reopening comes from the file.
		if (config)
			config_close(config);
		// Cleared so that TearDown cannot close the old handle a second time if the open below
		// fails.
		config = nullptr;
		// With CONFIG_OPEN_ALWAYS a missing file opens as an empty config and is no error, so a
		// test may call this without writing the file first.
		ASSERT_EQ(config_open(&config, path().c_str(), CONFIG_OPEN_ALWAYS), CONFIG_SUCCESS);
		// Defaults belong to the open config and are not saved with the file, so they are
		// registered again after each opening.
		register_setting_defaults(config, section);
	}
};

TEST_F(VerticalSettingsTest, KeysAndRemoteNamesAreUniqueAndEachKindHasWhatItNeeds)
{
	std::set<std::string> keys, remotes;
	for (const Row &row : vertical_setting_rows()) {
		SCOPED_TRACE(row.key);
		// insert returns false in .second for a key that is already in the set, which is how a
		// duplicate is caught.
		EXPECT_TRUE(keys.insert(row.key).second);
		// Addresses are compared, not contents: the lookup must return the table's own row and not
		// a copy of it.
		EXPECT_EQ(find_setting_row(row.key), &row);
		if (row.remote) {
			EXPECT_TRUE(remotes.insert(row.remote).second);
			EXPECT_EQ(find_remote_row(row.remote), &row);
			// A remote name and a remote use come together: a row has both or neither.
			EXPECT_NE(row.remote_use, RemoteUse::none);
		} else {
			EXPECT_EQ(row.remote_use, RemoteUse::none);
		}
		switch (row.kind) {
		case SettingKind::text:
		case SettingKind::secret:
			EXPECT_NE(row.text, nullptr);
			break;
		case SettingKind::number:
			EXPECT_TRUE(row.number && row.rule);
			break;
		case SettingKind::flag:
			EXPECT_NE(row.flag, nullptr);
			break;
		case SettingKind::choice:
			// The text of allowed values must not be empty either: *row.allowed is its first
			// character, which is zero in an empty string.
			EXPECT_TRUE(row.parse && row.format && *row.allowed);
			break;
		}
	}
	// The number of rows is pinned, here and again in the sum below, so adding or removing a row
	// means changing both.
	EXPECT_EQ(keys.size(), 15u);
	// A destination's keys: its own, and the first's apart from every other.
	for (size_t index : {size_t{0}, size_t{1}, max_destinations - 1})
		for (const SettingRow<DestinationSettings> &row : destination_setting_rows()) {
			SCOPED_TRACE(row.key);
			// The set still holds the profile's own keys, so a destination key that equals one of
			// those fails as well.
			EXPECT_TRUE(keys.insert(destination_key(index, row)).second);
		}
	// Three indexes were tried, 0, 1 and the last. They give three separate sets of keys only
	// while max_destinations is above 2.
	EXPECT_EQ(keys.size(), 15u + 3 * destination_setting_rows().count);
	// The first destination keeps the plain keys without a prefix. The test also relies on the
	// server being the second row of the table.
	EXPECT_EQ(destination_key(0, destination_setting_rows().rows[1]), "rtmpurl");
	EXPECT_EQ(destination_stream_key_key(0), stream_key_ini_key);
	// Indexes count from 0 but the keys count from 1, so index 1 is written as dest2_.
	EXPECT_EQ(destination_stream_key_key(1), "dest2_streamkey");
	EXPECT_EQ(find_setting_row("nosuchkey"), nullptr);
	// The stream key must not be found under a remote name.
	EXPECT_EQ(find_remote_row("streamKey"), nullptr);
	const std::string transition_rule = find_setting_row("transitionkind")->allowed;
	// The rule's wording has to state the real length limit, so a change of the constant must
	// reach the text too.
	EXPECT_NE(transition_rule.find(std::to_string(max_transition_kind_length)), std::string::npos);
}

TEST_F(VerticalSettingsTest, EveryRowReadsItsDefaultWithoutAFileAndFromAnEmptyOne)
{
	const VerticalSettings defaults;
	// Reading with no config at all is allowed and gives the defaults.
	const VerticalSettings without = read_settings(nullptr, section, record_report);
	open_file();
	const VerticalSettings empty = read_settings(config, section, record_report);
	for (const Row &row : vertical_setting_rows()) {
		SCOPED_TRACE(row.key);
		EXPECT_TRUE(same_setting(row, without, defaults)) << setting_text(row, without);
		EXPECT_TRUE(same_setting(row, empty, defaults)) << setting_text(row, empty);
		// The default the file registers is the record's own.
		switch (row.kind) {
		// A number's default stands in three places: the row's rule, a freshly made record and the
		// defaults registered with the config. All three must agree, or a setting would depend on
		// who reads it.
		case SettingKind::number:
			EXPECT_EQ(row.rule->fallback, defaults.*row.number);
			EXPECT_EQ(config_get_uint(config, section, row.key), row.rule->fallback);
			break;
		case SettingKind::flag:
			EXPECT_EQ(row.fallback_flag, defaults.*row.flag);
			EXPECT_EQ(config_get_bool(config, section, row.key), row.fallback_flag);
			break;
		default:
			EXPECT_EQ(setting_text(row, defaults), row.fallback_text);
			EXPECT_STREQ(config_get_string(config, section, row.key), row.fallback_text);
			break;
		}
	}
	// A default that broke its own rule would be reported on reading, so an empty list also shows
	// that the defaults are valid.
	EXPECT_TRUE(reports.empty());
}

TEST_F(VerticalSettingsTest, EveryRowBringsABadStoredValueInsideItsRuleAndSaysSo)
{
	open_file();
	for (const Row &row : vertical_setting_rows()) {
		SCOPED_TRACE(row.key);
		const VerticalSettings defaults;
		// One bad or unusual stored text and the value it must be read as.
		struct Stored {
			const char *text;
			std::string used; // empty: the text itself, no report
		};
		std::vector<Stored> cases;
		switch (row.kind) {
		case SettingKind::text:
			cases = {{" any text, as typed ", ""}};
			break;
		case SettingKind::secret:
			cases = {{"plain-key-by-hand", ""}, {"nbk1:AAAAnotsealedhere", ""}};
			break;
		case SettingKind::number:
			// Text that is no number and a plain 0 both give the default. A number too large for
			// any integer type is taken as too high and gives the maximum.
			cases = {{"abc", std::to_string(row.rule->fallback)},
				 {"0", std::to_string(row.rule->fallback)},
				 {"99999999999999999999999", std::to_string(row.rule->maximum)}};
			// A number other than 0 that is below the range is raised to the minimum and not
			// replaced by the default. With a minimum of 1 or less, the value 1 would not be too
			// low, so the case is left out.
			if (row.rule->minimum > 1)
				cases.push_back({"1", std::to_string(row.rule->minimum)});
			break;
		case SettingKind::flag:
			cases = {{"true", ""}, {"0", ""}};
			break;
		case SettingKind::choice:
			cases = {{"not one of them/..", row.fallback_text}};
			break;
		}
		for (const Stored &c : cases) {
			SCOPED_TRACE(c.text);
			reports.clear();
			config_set_string(config, section, row.key, c.text);
			const VerticalSettings read = read_settings(config, section, record_report);
			if (row.kind == SettingKind::secret) {
				// Text with the nbk1: prefix counts as sealed. This one cannot be opened, so an
				// empty key is expected and not the sealed text itself; text without the prefix is
				// expected as it stands.
				const bool sealed_looking = std::string(c.text).rfind("nbk1:", 0) == 0;
				EXPECT_EQ(read.destinations[0].stream_key, sealed_looking ? "" : c.text);
				EXPECT_TRUE(reports.empty()) << "a key is never reported with its text";
				continue;
			}
			if (row.kind == SettingKind::flag) {
				EXPECT_EQ(read.*row.flag, std::string(c.text) == "true");
				continue;
			}
			if (c.used.empty()) {
				EXPECT_EQ(setting_text(row, read), c.text);
				EXPECT_TRUE(reports.empty());
				continue;
			}
			EXPECT_EQ(setting_text(row, read), c.used);
			// The read goes over the whole table, so exactly one report also means that no other
			// row complained.
			ASSERT_EQ(reports.size(), 1u);
			EXPECT_EQ(reports[0].key, row.key);
			EXPECT_EQ(reports[0].stored, c.text);
			EXPECT_EQ(reports[0].used, c.used);
			// For a number the allowed text is made from its rule, for a choice it is the row's
			// own wording.
			EXPECT_EQ(reports[0].allowed,
				  row.kind == SettingKind::number ? describe_rule(*row.rule) : row.allowed);
			// The other rows are untouched by it.
			for (const Row &other : vertical_setting_rows())
				if (&other != &row && other.kind != SettingKind::secret)
					EXPECT_TRUE(same_setting(other, read, defaults)) << other.key;
		}
		// The same config serves the whole loop. A bad value left behind would be reported again
		// during the next row's cases and break their count of one.
		config_remove_value(config, section, row.key);
	}
}

TEST_F(VerticalSettingsTest, EveryRowRoundTripsThroughAFileByItsKey)
{
	for (const Row &row : vertical_setting_rows()) {
		SCOPED_TRACE(row.key);
		// A fresh empty file for each row, so that what an earlier row saved cannot be found in
		// place of this one's.
		nbtest::write_file(path(), "");
		open_file();
		VerticalSettings changed;
		change_row(row, changed);
		// Guards the test itself: if change_row had left the default in place, the comparison
		// after reading would pass without proving anything.
		ASSERT_FALSE(same_setting(row, changed, VerticalSettings{}));
		write_settings(config, section, changed);
		ASSERT_EQ(config_save(config), CONFIG_SUCCESS);

		const std::string file = nbtest::read_file(path());
		// The line break in front ties the match to the start of a line, so a longer key that
		// merely ends in this one does not count. It works for the first key too, because the
		// section header stands above it.
		EXPECT_NE(file.find(std::string("\n") + row.key + "="), std::string::npos) << file;
		// Once, under the key stored files have always used.
		EXPECT_EQ(file.find(std::string("\n") + row.key + "="), file.rfind(std::string("\n") + row.key + "="));
		if (row.kind == SettingKind::secret)
			EXPECT_EQ(file.find(changed.destinations[0].stream_key), std::string::npos) << file;
		else
			EXPECT_NE(file.find(std::string(row.key) + "=" + setting_text(row, changed)), std::string::npos)
				<< file;

		open_file();
		const VerticalSettings read = read_settings(config, section, record_report);
		// The whole table is compared, not just the changed row, so a write that disturbs a
		// neighbour is caught.
		for (const Row &each : vertical_setting_rows())
			EXPECT_TRUE(same_setting(each, read, changed)) << each.key << ": " << setting_text(each, read);
	}
	EXPECT_TRUE(reports.empty());
}

TEST_F(VerticalSettingsTest, AWholeValueRoundTripsAndAWriteOfWhatIsThereChangesNothing)
{
	nbtest::write_file(path(), "");
	open_file();
	VerticalSettings changed;
	for (const Row &row : vertical_setting_rows())
		change_row(row, changed);
	write_settings(config, section, changed);
	ASSERT_EQ(config_save(config), CONFIG_SUCCESS);
	// The file's exact bytes are kept for the comparison after the second save.
	const std::string saved = nbtest::read_file(path());

	open_file();
	const VerticalSettings read = read_settings(config, section, record_report);
	for (const Row &row : vertical_setting_rows())
		EXPECT_TRUE(same_setting(row, read, changed)) << row.key;
	// Nothing differs: nothing is written (the key is not sealed anew).
	write_settings(config, section, read);
	ASSERT_EQ(config_save(config), CONFIG_SUCCESS);
	EXPECT_EQ(nbtest::read_file(path()), saved);

	// A value outside its rule is written as the value it reads as; with
	// `before`, only what changed from it is looked at.
	config_set_string(config, section, "videobitrate", "60000");
	// 7 is below the allowed width, just as 60000 is above the allowed bitrate, so both are
	// brought into range when read, while the config still holds the original texts.
	config_set_string(config, section, "canvaswidth", "7");
	VerticalSettings edited = read_settings(config, section, nullptr);
	// Taken after the reading, so it holds the corrected values. Against it only canvas_width
	// differs, which is why the stored 60000 is left alone by the next write.
	const VerticalSettings before = edited;
	edited.canvas_width = 720;
	write_settings(config, section, edited, &before);
	EXPECT_STREQ(config_get_string(config, section, "videobitrate"), "60000");
	EXPECT_STREQ(config_get_string(config, section, "canvaswidth"), "720");
	// Without a record to compare with, the settings are held against what the config stores. The
	// 60000 there reads as 51000, so it is now replaced by 51000.
	write_settings(config, section, edited);
	EXPECT_STREQ(config_get_string(config, section, "videobitrate"), "51000");
}

TEST_F(VerticalSettingsTest, CopyTakesOneRowAlone)
{
	VerticalSettings changed;
	for (const Row &row : vertical_setting_rows())
		change_row(row, changed);
	for (const Row &row : vertical_setting_rows()) {
		SCOPED_TRACE(row.key);
		VerticalSettings to;
		copy_setting(row, changed, to);
		// The comparison must be true for the copied row and false for the others. That works
		// because each row in changed differs from its default, which is what the other rows of a
		// fresh record hold.
		for (const Row &each : vertical_setting_rows())
			EXPECT_EQ(same_setting(each, to, changed), &each == &row) << each.key;
	}
}

} // namespace

namespace {

// The profile file's destinations: the one-stream form, several, one
// removed, and damage that loses nothing.
class DestinationSettingsTest : public VerticalSettingsTest {
protected:
	// Saves the config and returns the text now on disk. It uses EXPECT because a fatal ASSERT
	// needs a function that returns void.
	std::string saved_file()
	{
		EXPECT_EQ(config_save(config), CONFIG_SUCCESS);
		return nbtest::read_file(path());
	}
};

DestinationSettings destination_of(const char *name, const char *server, const char *key, AudioTracks audio,
				   uint32_t bitrate, bool enabled = true)
{
	DestinationSettings d;
	d.name = name;
	d.server = server;
	d.stream_key = key;
	d.audio = audio;
	d.video_bitrate = bitrate;
	d.enabled = enabled;
	return d;
}

void expect_same(const std::vector<DestinationSettings> &read, const std::vector<DestinationSettings> &want)
{
	// Fatal, so that a list of the wrong length stops here and the loop does not index past its
	// end. Order counts, as entries are compared by position.
	ASSERT_EQ(read.size(), want.size());
	for (size_t i = 0; i < want.size(); i++)
		for (const SettingRow<DestinationSettings> &row : destination_setting_rows())
			EXPECT_TRUE(same_setting(row, read[i], want[i]))
				<< i << " " << row.key << ": " << setting_text(row, read[i]);
}

TEST_F(DestinationSettingsTest, AFileOfTheOneStreamFormReadsAsOneDestination)
{
	struct Case {
		const char *file;
		const char *server;
		AudioTracks audio;
	};
	const Case cases[] = {
		{"", "", AudioTracks::all},
		{"[VerticalCanvas]\nrtmpurl=rtmp://host/live\naudiotracks=1\n", "rtmp://host/live", AudioTracks::first},
		{"[VerticalCanvas]\nrtmpurl=srt://host:9000\nvideobitrate=4000\n", "srt://host:9000", AudioTracks::all},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.file);
		reports.clear();
		nbtest::write_file(path(), c.file);
		open_file();
		const VerticalSettings read = read_settings(config, section, record_report);
		ASSERT_EQ(read.destinations.size(), 1u);
		EXPECT_EQ(read.destinations[0].name, first_destination_name);
		EXPECT_EQ(read.destinations[0].server, c.server);
		EXPECT_TRUE(read.destinations[0].enabled);
		EXPECT_EQ(read.destinations[0].audio, c.audio);
		// 0 means that the destination has no bitrate of its own. The third file's
		// videobitrate=4000 is the profile's setting and must not end up in the destination.
		EXPECT_EQ(read.destinations[0].video_bitrate, 0u);
		EXPECT_TRUE(reports.empty());
		// Written back unchanged, it holds no destination beyond the first.
		EXPECT_TRUE(write_settings(config, section, read).empty());
		const std::string file = saved_file();
		EXPECT_EQ(file.find("dest2_"), std::string::npos) << file;
		open_file();
		expect_same(read_settings(config, section, record_report).destinations, read.destinations);
	}
}

TEST_F(DestinationSettingsTest, ThreeDestinationsRoundTripUnderTheirKeysWithEveryKeySealed)
{
	nbtest::write_file(path(), "");
	open_file();
	VerticalSettings settings;
	// The position decides the keys: Shorts is written under the plain ones, Reels under dest2_
	// and Tok under dest3_. Both audio choices, a bitrate of its own and a disabled entry are
	// covered.
	settings.destinations = {
		destination_of("Shorts", "rtmp://a/live", "key-one-secret", AudioTracks::all, 0),
		destination_of("Reels", "rtmp://b/app", "key-two-secret", AudioTracks::first, 2500),
		destination_of("Tok", "srt://c:9000", "key-three-secret", AudioTracks::first, 0, false),
	};
	// The returned list names the keys that were removed, and a first write into an empty file
	// removes none.
	EXPECT_TRUE(write_settings(config, section, settings).empty());
	const std::string file = saved_file();
	for (const char *key : {"key-one-secret", "key-two-secret", "key-three-secret"})
		EXPECT_EQ(file.find(key), std::string::npos) << file;
	for (const char *line :
	     {"rtmpurl=rtmp://a/live", "destname=Shorts", "dest2_name=Reels", "dest2_server=rtmp://b/app",
	      "dest2_videobitrate=2500", "dest3_name=Tok", "dest3_enabled=false", "destcount=3", "dest2_streamkey=nbk"})
		EXPECT_NE(file.find(line), std::string::npos) << line << " in " << file;

	open_file();
	const VerticalSettings read = read_settings(config, section, record_report);
	expect_same(read.destinations, settings.destinations);
	EXPECT_TRUE(reports.empty());
}

TEST_F(DestinationSettingsTest, ARemovedDestinationsKeysAreGone)
{
	nbtest::write_file(path(), "");
	open_file();
	VerticalSettings settings;
	settings.destinations = {
		destination_of("One", "rtmp://a/live", "k1", AudioTracks::all, 0),
		destination_of("Two", "rtmp://b/live", "k2", AudioTracks::first, 0),
		destination_of("Three", "rtmp://c/live", "k3", AudioTracks::first, 3000),
	};
	write_settings(config, section, settings);
	saved_file();

	open_file();
	const VerticalSettings before = read_settings(config, section, record_report);
	VerticalSettings edited = before;
	// Taking out the middle one moves Three from index 2 to index 1, so its values must move from
	// the dest3_ keys to the dest2_ keys, and dest3_ must vanish although Two was the one removed.
	edited.destinations.erase(edited.destinations.begin() + 1);
	const std::vector<std::string> removed = write_settings(config, section, edited, &before);
	// The list has one entry for each row of the destination table: one destination's full set of
	// keys.
	EXPECT_EQ(removed.size(), destination_setting_rows().count);
	const std::string file = saved_file();
	EXPECT_EQ(file.find("dest3_"), std::string::npos) << file;
	EXPECT_NE(file.find("dest2_name=Three"), std::string::npos) << file;
	EXPECT_NE(file.find("destcount=2"), std::string::npos) << file;

	open_file();
	expect_same(read_settings(config, section, record_report).destinations, edited.destinations);
	EXPECT_TRUE(reports.empty());
}

TEST_F(DestinationSettingsTest, ADamagedCountOrNamesGiveAWarningAndLoseNothing)
{
	struct Case {
		const char *file;
		std::vector<std::string> names;
		std::vector<std::string> reported;
	};
	// The destinations found decide, not the count. With destcount=1 and keys for 2 and 3, three
	// are read and the count is reported. With destcount=2 and a gap, the first and dest3_ make
	// two, so there is no report. A repeated name gets its number, so the second A becomes "A
	// (2)", and a missing one becomes "Destination 2".
	const Case cases[] = {
		{"[VerticalCanvas]\ndestcount=abc\ndest2_name=B\ndest2_server=rtmp://b/x\n",
		 {"Vertical", "B"},
		 {"destcount"}},
		{"[VerticalCanvas]\ndestcount=1\ndest2_name=B\ndest3_name=C\n", {"Vertical", "B", "C"}, {"destcount"}},
		{"[VerticalCanvas]\ndestcount=5\ndest2_name=B\n", {"Vertical", "B"}, {"destcount"}},
		// A gap in the numbers: the later one is kept.
		{"[VerticalCanvas]\ndestcount=2\ndest3_name=C\n", {"Vertical", "C"}, {}},
		{"[VerticalCanvas]\ndestname=A\ndestcount=3\ndest2_name=A\ndest3_name=A\n",
		 {"A", "A (2)", "A (3)"},
		 {"dest2_name", "dest3_name"}},
		{"[VerticalCanvas]\ndestcount=2\ndest2_server=rtmp://b/x\n",
		 {"Vertical", "Destination 2"},
		 {"dest2_name"}},
		{"[VerticalCanvas]\ndestname=\n", {"Vertical"}, {"destname"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.file);
		reports.clear();
		nbtest::write_file(path(), c.file);
		open_file();
		const VerticalSettings read = read_settings(config, section, record_report);
		std::vector<std::string> names;
		for (const DestinationSettings &d : read.destinations)
			names.push_back(d.name);
		EXPECT_EQ(names, c.names);
		std::vector<std::string> reported;
		for (const Report &r : reports)
			reported.push_back(r.key);
		// Whole lists are compared, so an extra report, a missing one or a different order fails.
		EXPECT_EQ(reported, c.reported);
		// The names it reads as are what a save writes: read again, no report.
		write_settings(config, section, read);
		saved_file();
		open_file();
		// Emptied again, so that the last check sees just the reports of the second reading.
		reports.clear();
		expect_same(read_settings(config, section, record_report).destinations, read.destinations);
		EXPECT_TRUE(reports.empty());
	}
}

} // namespace

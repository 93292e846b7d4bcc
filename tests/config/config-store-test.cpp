/*
 * Checks how the plugin's settings are opened, edited, read back and saved, using real files in a
 * temporary folder and helpers that supply the profile path and capture the log. Tests change
 * values through edit_vertical_settings, or put raw text in the file or the opened config, and
 * then read through load_vertical_settings. Persistence is shown by a save followed by a second
 * open. The open configs, the damage listener and its waiting notices are shared by the whole
 * process, so the fixture resets them around each test.
 */
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/config-store.hpp"
#include "config/settings-file.hpp"
#include "frontend-stub.hpp"
#include "obs-host.hpp"
#include "process.hpp"

using nbtest::HostLog;

namespace {

// A missing path and a plain file both give false, so one check covers existence and kind.
bool is_directory(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True for a file or a folder alike; the tests use it to show that no temporary file or profile
// folder was left behind.
bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

} // namespace

// googletest builds a new fixture for each test, so each one starts with its own temporary folder,
// and neither settings files nor the stream key's sealing file carry over.
class ConfigStoreTest : public ::testing::Test {
protected:
	nbtest::TempDir dir{"nimbrel-config"};
	// The fixture does not create this folder. Tests that need a file there beforehand make it
	// with mkdir -p; the others leave that to opening the config.
	std::string profile_dir() const { return dir.file("profiles/Main"); }
	std::string profile_file() const { return profile_dir() + "/nimbrel-vertical-canvas.ini"; }
	std::string global_file() const { return dir.file("plugin_config/nimbrel-obs-vertical/settings-global.ini"); }

	void SetUp() override
	{
		HostLog::install();
		nbtest::frontend::reset();
		nbtest::frontend::set_profile_path(profile_dir());
		// Damaged files an earlier test read are not this test's.
		set_damaged_file_listener([](const std::vector<DamagedFileNotice> &) {});
		// The empty listener above receives any waiting notices and so uses them up. Clearing it
		// again means that damage found later waits until the test sets a listener of its own.
		set_damaged_file_listener(nullptr);
	}
	void TearDown() override
	{
		// Listeners in these tests capture local variables by reference. A failed ASSERT leaves a
		// test before its own reset, so the listener is dropped here too, before anything else
		// runs.
		set_damaged_file_listener(nullptr);
		close_config_files();
		nbtest::frontend::reset();
	}
	// The global file goes first because the stream key's sealing file is kept in its folder. The
	// order also decides which notice comes first when both files are damaged.
	void open_both()
	{
		open_global_config_at(global_file());
		open_profile_config();
	}
};

TEST_F(ConfigStoreTest, ProfilePathIsTheProfileFolderPlusFileName)
{
	EXPECT_EQ(profile_config_path(), profile_dir() + "/nimbrel-vertical-canvas.ini");
	// An empty profile folder has to give an empty path, not "/nimbrel-vertical-canvas.ini" at the
	// root of the disk.
	nbtest::frontend::set_profile_path("");
	EXPECT_EQ(profile_config_path(), "");
}

TEST_F(ConfigStoreTest, MissingFoldersAreCreatedAndEmptyFilesReadDefaults)
{
	// The mark remembers the current end of the log, so that the checks given it look at later
	// lines and not at those of earlier tests.
	size_t mark = HostLog::mark();
	open_both();
	ASSERT_NE(global_config(), nullptr);
	ASSERT_NE(profile_config(), nullptr);
	EXPECT_TRUE(is_directory(profile_dir()));
	EXPECT_TRUE(is_directory(dir.file("plugin_config/nimbrel-obs-vertical")));
	EXPECT_TRUE(HostLog::contains("[nimbrel-obs-vertical] Profile config loaded from: " + profile_file(), mark));
	EXPECT_TRUE(HostLog::contains("[nimbrel-obs-vertical] Global config loaded from: " + global_file(), mark));

	EXPECT_EQ(load_vertical_settings().destinations[0].server, "");
	EXPECT_EQ(load_vertical_settings().destinations[0].stream_key, "");
	EXPECT_EQ(load_vertical_settings().video_bitrate, 4000u);
	EXPECT_EQ(load_vertical_settings().encoder_preset, "veryfast");
	EXPECT_EQ(load_vertical_settings().canvas_width, 1080u);
	EXPECT_EQ(load_vertical_settings().canvas_height, 1920u);
	EXPECT_EQ(load_vertical_settings().fps_num, 30u);
	EXPECT_EQ(load_vertical_settings().fps_den, 1u);
	EXPECT_TRUE(load_vertical_settings().auto_start_with_main);
	EXPECT_TRUE(load_vertical_settings().use_active_scene_audio);
	EXPECT_EQ(load_vertical_settings().transition_kind, "fade_transition");
	EXPECT_EQ(load_vertical_settings().transition_duration_ms, 300u);

	config_t *global = global_config();
	EXPECT_TRUE(config_get_bool(global, "VerticalCanvas", "dockvisible"));
	EXPECT_TRUE(config_get_bool(global, "VerticalCanvas", "dockfloating"));
	EXPECT_EQ(config_get_int(global, "VerticalCanvas", "dockarea"), 2);
	EXPECT_STREQ(config_get_string(global, "VerticalCanvas", "dockgeometry"), "");
	// A registered default reads like any other value, as the true results above show, so whether
	// a key was stored has to be asked separately.
	EXPECT_FALSE(global_value_was_stored("dockfloating"));
	EXPECT_FALSE(global_value_was_stored("dockvisible"));
}

TEST_F(ConfigStoreTest, OlderFileLackingKeysReadsRegisteredDefaults)
{
	nbtest::run_command({"mkdir", "-p", profile_dir()}, std::chrono::seconds(5));
	// The file holds two keys and no others. The old key name rtmpurl comes back as the server of
	// the first destination, and whatever is missing falls back to its default.
	ASSERT_TRUE(nbtest::write_file(profile_file(), "[VerticalCanvas]\nvideobitrate=6000\nrtmpurl=rtmp://a/b\n"));
	open_profile_config();
	EXPECT_EQ(load_vertical_settings().video_bitrate, 6000u);
	EXPECT_EQ(load_vertical_settings().destinations[0].server, "rtmp://a/b");
	EXPECT_EQ(load_vertical_settings().canvas_width, 1080u);
	EXPECT_EQ(load_vertical_settings().encoder_preset, "veryfast");
	EXPECT_TRUE(load_vertical_settings().auto_start_with_main);
}

TEST_F(ConfigStoreTest, WithoutProfileFolderEverythingFallsBackAndNothingPersists)
{
	nbtest::frontend::set_profile_path("");
	size_t mark = HostLog::mark();
	open_profile_config();
	EXPECT_EQ(profile_config(), nullptr);
	EXPECT_TRUE(HostLog::contains("[nimbrel-obs-vertical] Could not resolve profile config path", mark));

	// With no profile config open, each edit has to be accepted without a crash and then dropped,
	// so the loads below still give the defaults.
	edit_vertical_settings([&](VerticalSettings &edited) { edited.destinations[0].server = "rtmp://x/y"; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.destinations[0].stream_key = "k"; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.video_bitrate = 9000; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.canvas_width = 720; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.auto_start_with_main = false; });
	EXPECT_EQ(load_vertical_settings().destinations[0].server, "");
	EXPECT_EQ(load_vertical_settings().destinations[0].stream_key, "");
	EXPECT_EQ(load_vertical_settings().video_bitrate, 4000u);
	EXPECT_EQ(load_vertical_settings().canvas_width, 1080u);
	EXPECT_TRUE(load_vertical_settings().auto_start_with_main);
	// The handle is null here; the save has to report failure for it instead of using it.
	EXPECT_FALSE(save_config_file(profile_config()));
	EXPECT_FALSE(exists(profile_dir()));
}

TEST_F(ConfigStoreTest, UnresolvableGlobalPathWarnsAndStaysAbsent)
{
	size_t mark = HostLog::mark();
	open_global_config(); // no module handle in this process
	EXPECT_EQ(global_config(), nullptr);
	EXPECT_TRUE(HostLog::contains("[nimbrel-obs-vertical] Could not resolve global config path", mark));
}

TEST_F(ConfigStoreTest, StoredDockValuesAreToldApartFromDefaults)
{
	nbtest::run_command({"mkdir", "-p", dir.file("plugin_config/nimbrel-obs-vertical")}, std::chrono::seconds(5));
	ASSERT_TRUE(nbtest::write_file(global_file(), "[VerticalCanvas]\ndockfloating=false\ndockarea=1\n"));
	open_global_config_at(global_file());
	// The stored values differ from the defaults (true and 2), but it is the key's presence that
	// counts: dockvisible, which the file lacks, is not reported as stored.
	EXPECT_TRUE(global_value_was_stored("dockfloating"));
	EXPECT_TRUE(global_value_was_stored("dockarea"));
	EXPECT_FALSE(global_value_was_stored("dockvisible"));
	EXPECT_FALSE(config_get_bool(global_config(), "VerticalCanvas", "dockfloating"));
	EXPECT_TRUE(config_get_bool(global_config(), "VerticalCanvas", "dockvisible"));
}

TEST_F(ConfigStoreTest, FailedSaveKeepsTheHandleAndItsValues)
{
	// A folder where the file should be: the host opens it as empty, the save fails.
	nbtest::run_command({"mkdir", "-p", profile_file()}, std::chrono::seconds(5));
	open_profile_config();
	ASSERT_NE(profile_config(), nullptr);
	edit_vertical_settings([&](VerticalSettings &edited) { edited.video_bitrate = 3000; });
	EXPECT_FALSE(save_config_file(profile_config()));
	// A failed save must not close the config, or the edit that could not be written would be lost
	// from memory as well.
	EXPECT_NE(profile_config(), nullptr);
	EXPECT_EQ(load_vertical_settings().video_bitrate, 3000u);
}

TEST_F(ConfigStoreTest, TextSettingsStoreEmptyTextAndAnEditLeavesOthersAlone)
{
	open_both();
	edit_vertical_settings([&](VerticalSettings &edited) { edited.destinations[0].server = "rtmp://host/app"; });
	// An edit that changes nothing still passes through the whole load and store path, so it shows
	// that settings nobody touched come through unchanged.
	edit_vertical_settings([](VerticalSettings &) {});
	EXPECT_EQ(load_vertical_settings().destinations[0].server, "rtmp://host/app");
	// Empty text is a value of its own. It has to replace the earlier address, not be taken as "no
	// change".
	edit_vertical_settings([&](VerticalSettings &edited) { edited.destinations[0].server = ""; });
	EXPECT_EQ(load_vertical_settings().destinations[0].server, "");
	edit_vertical_settings([](VerticalSettings &) {});
	EXPECT_EQ(load_vertical_settings().encoder_preset, "veryfast");
	edit_vertical_settings([&](VerticalSettings &edited) { edited.destinations[0].stream_key = "abc"; });
	edit_vertical_settings([](VerticalSettings &) {});
	EXPECT_EQ(load_vertical_settings().destinations[0].stream_key, "abc");
}

// Edits store numbers without limiting them; the limits apply on reading. So 60000 kbps reads as
// 51000 and a width of 8 as 128, but a height of 0 gives the default 1920 and not the minimum.
// 60000/1001 lies within the rules and comes back unchanged.
TEST_F(ConfigStoreTest, ValuesAreStoredAsGivenAndReadBackInsideTheirRanges)
{
	open_both();
	edit_vertical_settings(
		[&](VerticalSettings &edited) { edited.destinations[0].server = "srt://127.0.0.1:9000?streamid=x"; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.video_bitrate = 60000; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.canvas_width = 8; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.canvas_height = 0; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.fps_num = 60000; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.fps_den = 1001; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.encoder_preset = "nonsense"; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.auto_start_with_main = false; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.use_active_scene_audio = false; });
	ASSERT_TRUE(save_config_file(profile_config()));
	// The save goes through a ".tmp" file beside the target, which must be gone once the save has
	// succeeded.
	EXPECT_FALSE(exists(profile_file() + ".tmp"));

	size_t mark = HostLog::mark();
	open_profile_config(); // re-open from disk
	// The file keeps what was stored...
	for (auto [key, stored] : {std::pair{"videobitrate", "60000"},
				   {"canvaswidth", "8"},
				   {"canvasheight", "0"},
				   {"fpsnum", "60000"},
				   {"fpsden", "1001"}})
		EXPECT_STREQ(config_get_string(profile_config(), config_section, key), stored) << key;
	// ...and the getters give the value used, each with one warning.
	for (int round = 0; round < 2; round++) {
		EXPECT_EQ(load_vertical_settings().destinations[0].server, "srt://127.0.0.1:9000?streamid=x");
		EXPECT_EQ(load_vertical_settings().video_bitrate, 51000u);
		EXPECT_EQ(load_vertical_settings().canvas_width, 128u);
		EXPECT_EQ(load_vertical_settings().canvas_height, 1920u);
		EXPECT_EQ(load_vertical_settings().fps_num, 60000u);
		EXPECT_EQ(load_vertical_settings().fps_den, 1001u);
		EXPECT_EQ(load_vertical_settings().encoder_preset, "veryfast");
		EXPECT_FALSE(load_vertical_settings().auto_start_with_main);
		EXPECT_FALSE(load_vertical_settings().use_active_scene_audio);
	}
	const std::string tag = "[nimbrel-obs-vertical] ";
	for (const char *line : {"Profile setting 'videobitrate' holds '60000' — using 51000 (allowed: 100–51000)",
				 "Profile setting 'canvaswidth' holds '8' — using 128 (allowed: even, 128–4096)",
				 "Profile setting 'canvasheight' holds '0' — using 1920 (allowed: even, 128–4096)",
				 "Profile setting 'encoderpreset' holds 'nonsense' — using veryfast (allowed: an x264 "
				 "preset, ultrafast to veryslow)"})
		EXPECT_EQ(HostLog::count(tag + line, mark), 1u) << line;
	// Each round loads the settings nine times, so eighteen loads together may log just these four
	// lines: one for each damaged value, and none for the frame rate.
	EXPECT_EQ(HostLog::count("Profile setting '", mark), 4u);

	// A new value of the key is reported again; re-opening the file starts over.
	config_set_string(profile_config(), config_section, "canvaswidth", "1081");
	// 1081 is inside the range but odd, so it is taken down to the even number below it, 1080.
	EXPECT_EQ(load_vertical_settings().canvas_width, 1080u);
	EXPECT_EQ(HostLog::count(tag + "Profile setting 'canvaswidth' holds '1081' — using 1080", mark), 1u);
	// The 1081 was set in memory and not saved. Opening the file again brings back its 8, which
	// reads as 128 and is reported afresh, because the record of what was reported starts over.
	mark = HostLog::mark();
	open_profile_config();
	EXPECT_EQ(load_vertical_settings().canvas_width, 128u);
	EXPECT_EQ(HostLog::count("Profile setting 'canvaswidth' holds '8'", mark), 1u);

	// A long junk value is cut short in the log.
	config_set_string(profile_config(), config_section, "videobitrate", std::string(10000, 'x').c_str());
	mark = HostLog::mark();
	// Text that is no number gives the default 4000, not one of the range's ends.
	EXPECT_EQ(load_vertical_settings().video_bitrate, 4000u);
	EXPECT_TRUE(HostLog::contains("holds '" + std::string(64, 'x') + "'… — using 4000", mark));
	// The log may show 64 characters of the value; a run of 65 would mean that the cut came too
	// late.
	EXPECT_FALSE(HostLog::contains(std::string(65, 'x'), mark));
}

// What the transition keys read back as, each damaged value with one warning.
TEST_F(ConfigStoreTest, TransitionKeysReadBackInsideTheirRules)
{
	open_both();
	struct Case {
		const char *kind;
		const char *duration;
		const char *kind_used;
		uint32_t duration_used;
		const char *warning; // the start of the one line logged, or null
	};
	// Numbers outside the range go to the nearer end (10 to 50, 99999 to 20000), while text that
	// is no number gives the default 300. Both ends are themselves allowed and log nothing. A kind
	// is judged by its characters and length, not against a list. Each damaged value stands in one
	// row only, since a repeated one might not be reported again.
	const Case cases[] = {
		{"swipe_transition", "1200", "swipe_transition", 1200, nullptr},
		{"cut_transition", "50", "cut_transition", 50, nullptr},
		{"fade_transition", "20000", "fade_transition", 20000, nullptr},
		{"fade_transition", "10", "fade_transition", 50,
		 "Profile setting 'transitionduration' holds '10' — using 50 (allowed: 50–20000)"},
		{"fade_transition", "99999", "fade_transition", 20000,
		 "Profile setting 'transitionduration' holds '99999' — using 20000"},
		{"fade_transition", "soon", "fade_transition", 300,
		 "Profile setting 'transitionduration' holds 'soon' — using 300"},
		{"", "300", "fade_transition", 300,
		 "Profile setting 'transitionkind' holds '' — using fade_transition"},
		{"../../evil", "300", "fade_transition", 300,
		 "Profile setting 'transitionkind' holds '../../evil' — using fade_transition (allowed: a transition's "
		 "id: letters, digits, _ - and ., at most 64)"},
		{"fade transition", "300", "fade_transition", 300,
		 "Profile setting 'transitionkind' holds 'fade transition' — using fade_transition"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.kind) + " / " + c.duration);
		// Both keys are written for every row, so nothing from the row before can affect the
		// result.
		config_set_string(profile_config(), config_section, "transitionkind", c.kind);
		config_set_string(profile_config(), config_section, "transitionduration", c.duration);
		const size_t mark = HostLog::mark();
		for (int round = 0; round < 2; round++) {
			EXPECT_EQ(load_vertical_settings().transition_kind, c.kind_used);
			EXPECT_EQ(load_vertical_settings().transition_duration_ms, c.duration_used);
		}
		if (c.warning)
			EXPECT_EQ(HostLog::count("[nimbrel-obs-vertical] " + std::string(c.warning), mark), 1u);
		// Counts every profile warning, so a second one about the other key would fail the row.
		// The two rounds load the settings four times in all and still allow one line.
		EXPECT_EQ(HostLog::count("Profile setting '", mark), c.warning ? 1u : 0u);
	}

	edit_vertical_settings([&](VerticalSettings &edited) { edited.transition_kind = "slide_transition"; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.transition_duration_ms = 750; });
	ASSERT_TRUE(save_config_file(profile_config()));
	open_profile_config();
	EXPECT_EQ(load_vertical_settings().transition_kind, "slide_transition");
	EXPECT_EQ(load_vertical_settings().transition_duration_ms, 750u);
}

TEST_F(ConfigStoreTest, EachProfileHasItsOwnFile)
{
	open_both();
	edit_vertical_settings([&](VerticalSettings &edited) { edited.video_bitrate = 2500; });
	ASSERT_TRUE(save_config_file(profile_config()));

	// Moves to a second profile folder that does not exist yet. Its bitrate has to read as the
	// default 4000, which shows that the 2500 saved for the first profile is not carried over.
	nbtest::frontend::set_profile_path(dir.file("profiles/Second"));
	open_profile_config();
	EXPECT_EQ(load_vertical_settings().video_bitrate, 4000u);
	edit_vertical_settings([&](VerticalSettings &edited) { edited.video_bitrate = 8000; });
	ASSERT_TRUE(save_config_file(profile_config()));

	nbtest::frontend::set_profile_path(profile_dir());
	open_profile_config();
	// The 8000 saved in the second profile must not have reached this file.
	EXPECT_EQ(load_vertical_settings().video_bitrate, 2500u);
}

TEST_F(ConfigStoreTest, StreamKeyIsStoredOnlyInProtectedForm)
{
	const std::string key = "live_987654321_ZyXwVuTsRqPo";
	size_t mark = HostLog::mark();
	open_both();
	edit_vertical_settings([&](VerticalSettings &edited) { edited.destinations[0].stream_key = key.c_str(); });
	ASSERT_TRUE(save_config_file(profile_config()));

	// Looks at the raw file, because loading the settings would give the key back in plain form
	// and hide how it is stored. The "nbk1:" prefix marks the sealed form.
	std::string file = nbtest::read_file(profile_file());
	EXPECT_EQ(file.find(key), std::string::npos);
	EXPECT_NE(file.find("streamkey=nbk1:"), std::string::npos);

	// Closing both configs drops what is in memory, so the key read next has to be unsealed from
	// the file.
	close_config_files();
	open_both();
	EXPECT_EQ(load_vertical_settings().destinations[0].stream_key, key);
	// The mark was taken before the first open, so this covers the log of the edit, the save and
	// the second load alike.
	for (const auto &line : HostLog::lines_since(mark))
		EXPECT_EQ(line.find(key), std::string::npos) << line;
}

TEST_F(ConfigStoreTest, PlainKeyReadsUnchangedUntilTheNextSet)
{
	nbtest::run_command({"mkdir", "-p", profile_dir()}, std::chrono::seconds(5));
	ASSERT_TRUE(nbtest::write_file(profile_file(), "[VerticalCanvas]\nstreamkey=plain-old-key\n"));
	open_both();
	EXPECT_EQ(load_vertical_settings().destinations[0].stream_key, "plain-old-key");
	// The text is the same as before, yet the file must no longer hold it in plain form after the
	// save. AKeyStoredAsTypedIsSealedAtTheNextSave covers a save without an edit.
	edit_vertical_settings([&](VerticalSettings &edited) { edited.destinations[0].stream_key = "plain-old-key"; });
	ASSERT_TRUE(save_config_file(profile_config()));
	EXPECT_EQ(nbtest::read_file(profile_file()).find("plain-old-key"), std::string::npos);
	EXPECT_EQ(load_vertical_settings().destinations[0].stream_key, "plain-old-key");
}

TEST_F(ConfigStoreTest, TamperedOrForeignKeyReadsEmptyWithAWarning)
{
	open_both();
	edit_vertical_settings(
		[&](VerticalSettings &edited) { edited.destinations[0].stream_key = "secret-key-material"; });
	std::string stored = config_get_string(profile_config(), "VerticalCanvas", "streamkey");
	std::string tampered = stored;
	// Changes one character and keeps the length. Q is put in unless it is already there, in which
	// case R is used, so the text is sure to differ from what was sealed.
	tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'Q' ? 'R' : 'Q';
	config_set_string(profile_config(), "VerticalCanvas", "streamkey", tampered.c_str());

	size_t mark = HostLog::mark();
	EXPECT_EQ(load_vertical_settings().destinations[0].stream_key, "");
	EXPECT_TRUE(HostLog::contains("[nimbrel-obs-vertical] Stored stream key could not be decrypted", mark));
	for (const auto &line : HostLog::lines_since(mark)) {
		EXPECT_EQ(line.find("secret-key-material"), std::string::npos);
		// Position 5 skips the "nbk1:" prefix; the twelve characters after it belong to this key's
		// sealed text, and not even those may be logged.
		EXPECT_EQ(line.find(stored.substr(5, 12)), std::string::npos) << "no stored bytes in the log";
	}

	// Sealed on another machine: its key file is not ours.
	config_set_string(profile_config(), "VerticalCanvas", "streamkey", stored.c_str());
	// The stored text is the intact one again, so the missing key file alone accounts for the
	// empty result.
	ASSERT_EQ(unlink(dir.file("plugin_config/nimbrel-obs-vertical/streamkey.secret").c_str()), 0);
	EXPECT_EQ(load_vertical_settings().destinations[0].stream_key, "");
}

TEST_F(ConfigStoreTest, KeyIsKeptAsTypedWhereNoProtectionIsPossible)
{
	open_profile_config(); // no global file: nowhere to keep a sealing key
	size_t mark = HostLog::mark();
	edit_vertical_settings([&](VerticalSettings &edited) { edited.destinations[0].stream_key = "typed-key"; });
	edit_vertical_settings([&](VerticalSettings &edited) { edited.destinations[0].stream_key = "typed-key-2"; });
	EXPECT_EQ(load_vertical_settings().destinations[0].stream_key, "typed-key-2");
	// Two edits may log this notice once at most; a run without it passes as well.
	EXPECT_LE(HostLog::count("Stream key protection unavailable", mark), 1u);
}

TEST_F(ConfigStoreTest, EnsureParentDirectoryCutsAtTheLastSeparator)
{
	ensure_parent_directory(dir.file("a/b/c/file.ini"));
	EXPECT_TRUE(is_directory(dir.file("a/b/c")));
	// A backslash counts as a separator too, so the folder "d" is created here.
	ensure_parent_directory(dir.file("d\\file.ini"));
	EXPECT_TRUE(is_directory(dir.file("d")));
	// These last two calls have no result to compare. They pass by returning, with no folder name
	// in front of the file to create.
	ensure_parent_directory("/file-at-root.ini"); // nothing to create
	ensure_parent_directory("no-separator.ini");
}

// ---- damaged files, the save, the sealing of a key stored as typed ----------

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

// The copies kept beside `path`.
std::vector<std::string> copies_of(const std::string &path)
{
	// Lists the file's folder with ls and keeps the names that start with the file's own name plus
	// ".bak-", returned as full paths. The path given must contain a '/'. ls sorts its output, so
	// two results can be compared directly.
	std::vector<std::string> copies;
	const std::string out =
		nbtest::run_command({"ls", "-1", path.substr(0, path.find_last_of('/'))}, std::chrono::seconds(5));
	const std::string prefix = path.substr(path.find_last_of('/') + 1) + ".bak-";
	size_t at = 0;
	while (at < out.size()) {
		size_t end = out.find('\n', at);
		// The last name may come without a newline; its end is then the end of the output.
		if (end == std::string::npos)
			end = out.size();
		const std::string name = out.substr(at, end - at);
		// Searching backwards from position 0 can match only at the start, so this tests whether
		// the name begins with the prefix.
		if (name.rfind(prefix, 0) == 0)
			copies.push_back(path.substr(0, path.find_last_of('/') + 1) + name);
		at = end + 1;
	}
	return copies;
}

std::string with_nul_line()
{
	std::string text = "[VerticalCanvas]\nrtmpurl=rtmp://host/live\nencoderpreset=fa";
	text += '\0';
	text += "st\nstreamkey=plain-key\nvideobitrate=2500\nautostartwithmain=false\n";
	return text;
}

} // namespace

TEST_F(ConfigStoreTest, ADamagedProfileIsCopiedAsideOnceAndWhatReadsIsUsed)
{
	nbtest::run_command({"mkdir", "-p", profile_dir()}, std::chrono::seconds(5));
	const std::string original = with_nul_line();
	ASSERT_TRUE(nbtest::write_file(profile_file(), original));
	std::vector<DamagedFileNotice> told;
	// Adds to the list instead of replacing it, so a second notice for the same damage would show
	// as a size of 2.
	set_damaged_file_listener([&told](const std::vector<DamagedFileNotice> &files) {
		told.insert(told.end(), files.begin(), files.end());
	});

	size_t mark = HostLog::mark();
	open_both();
	const std::vector<std::string> copies = copies_of(profile_file());
	ASSERT_EQ(copies.size(), 1u);
	EXPECT_TRUE(
		HostLog::contains(tag + "Settings file '" + profile_file() +
					  "' could not be read whole (line 3: it holds a NUL byte) — kept a copy as '" +
					  copies[0] + "'; using the values that could be read",
				  mark));
	// The key stands in the damaged file in plain form, so the report must name the line and the
	// reason without quoting what the file holds.
	EXPECT_EQ(HostLog::count("plain-key", mark), 0u);
	EXPECT_EQ(nbtest::read_file(copies[0]), original);
	// Left as it was until a save.
	EXPECT_EQ(nbtest::read_file(profile_file()), original);
	ASSERT_EQ(told.size(), 1u);
	EXPECT_EQ(told[0].path, profile_file());
	EXPECT_EQ(told[0].copy_path, copies[0]);

	EXPECT_EQ(load_vertical_settings().destinations[0].server, "rtmp://host/live");
	EXPECT_EQ(load_vertical_settings().destinations[0].stream_key, "plain-key");
	EXPECT_EQ(load_vertical_settings().video_bitrate, 2500u);
	EXPECT_FALSE(load_vertical_settings().auto_start_with_main);
	// The preset stood on the damaged line, so it falls back to its default, while the keys after
	// that line are still read.
	EXPECT_EQ(load_vertical_settings().encoder_preset, "veryfast");

	// The same damage read again: the same copy, no second notice.
	mark = HostLog::mark();
	open_profile_config();
	// Comparing the whole list shows both that no second copy was made and that the first kept its
	// name.
	EXPECT_EQ(copies_of(profile_file()), copies);
	EXPECT_TRUE(HostLog::contains("kept a copy as '" + copies[0] + "'", mark));
	EXPECT_EQ(told.size(), 1u);

	// The save writes every value read, the key sealed; the file reads whole.
	ASSERT_TRUE(save_config_file(profile_config()));
	const std::string saved = nbtest::read_file(profile_file());
	for (const char *line :
	     {"rtmpurl=rtmp://host/live\n", "videobitrate=2500\n", "autostartwithmain=false\n", "streamkey=nbk1:"})
		EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
	EXPECT_EQ(saved.find("plain-key"), std::string::npos);
	EXPECT_FALSE(exists(profile_file() + ".tmp"));
	mark = HostLog::mark();
	open_profile_config();
	EXPECT_FALSE(HostLog::contains("could not be read whole", mark));
	EXPECT_EQ(load_vertical_settings().destinations[0].stream_key, "plain-key");
	// Repairing the file by a save does not remove the copy, which still holds the original bytes.
	EXPECT_EQ(copies_of(profile_file()).size(), 1u);
	set_damaged_file_listener(nullptr);
}

TEST_F(ConfigStoreTest, KeysUnderAHeaderWithoutItsBracketAreUsedAndSavedInTheirSection)
{
	nbtest::run_command({"mkdir", "-p", profile_dir()}, std::chrono::seconds(5));
	ASSERT_TRUE(nbtest::write_file(profile_file(), "[Broken\nrtmpurl=rtmp://host/live\nvideobitrate=3100\n"));
	size_t mark = HostLog::mark();
	open_both();
	EXPECT_TRUE(HostLog::contains(tag + "Settings file '" + profile_file() +
					      "' could not be read whole (line 1: a section header without its ']')",
				      mark));
	// The broken header names no usable section, so the two keys below it are read as if they
	// stood under [VerticalCanvas].
	EXPECT_EQ(load_vertical_settings().destinations[0].server, "rtmp://host/live");
	EXPECT_EQ(load_vertical_settings().video_bitrate, 3100u);
	ASSERT_TRUE(save_config_file(profile_config()));
	// The host writes the registered defaults beside them.
	const std::string saved = nbtest::read_file(profile_file());
	// Compares just the start of the file, because the registered defaults follow these lines.
	EXPECT_EQ(saved.rfind("[VerticalCanvas]\nrtmpurl=rtmp://host/live\nvideobitrate=3100\n", 0), 0u) << saved;
	EXPECT_EQ(saved.find("Broken"), std::string::npos) << saved;
}

TEST_F(ConfigStoreTest, AKeyStoredAsTypedIsSealedAtTheNextSave)
{
	nbtest::run_command({"mkdir", "-p", profile_dir()}, std::chrono::seconds(5));
	ASSERT_TRUE(nbtest::write_file(profile_file(), "[VerticalCanvas]\nstreamkey=typed-key\n"));
	size_t mark = HostLog::mark();
	open_both();
	EXPECT_TRUE(HostLog::contains(tag + "Stream key in '" + profile_file() +
					      "' is stored in the clear — it is sealed at the next save",
				      mark));
	EXPECT_FALSE(HostLog::contains("could not be read whole", mark));
	EXPECT_EQ(load_vertical_settings().destinations[0].stream_key, "typed-key");
	// Opening the file reports the plain key but must not rewrite the file; the sealing waits for
	// the save.
	EXPECT_EQ(nbtest::read_file(profile_file()), "[VerticalCanvas]\nstreamkey=typed-key\n");
	ASSERT_TRUE(save_config_file(profile_config()));
	const std::string saved = nbtest::read_file(profile_file());
	EXPECT_EQ(saved.find("typed-key"), std::string::npos) << saved;
	EXPECT_NE(saved.find("streamkey=nbk1:"), std::string::npos) << saved;
	EXPECT_EQ(HostLog::count("typed-key", mark), 0u);
	EXPECT_EQ(load_vertical_settings().destinations[0].stream_key, "typed-key");
	// A sealed key is left as it is.
	mark = HostLog::mark();
	open_profile_config();
	EXPECT_FALSE(HostLog::contains("stored in the clear", mark));
	ASSERT_TRUE(save_config_file(profile_config()));
	// The second save gives the same bytes, so a key that is already sealed is not sealed again.
	EXPECT_EQ(nbtest::read_file(profile_file()), saved);
}

TEST_F(ConfigStoreTest, ASaveWritesANewFileAndRenamesItOverTheOld)
{
	open_both();
	edit_vertical_settings([&](VerticalSettings &edited) { edited.destinations[0].server = "rtmp://first/app"; });
	ASSERT_TRUE(save_config_file(profile_config()));
	// A second name for the old file keeps what it held: the save never
	// wrote into it.
	int status = -1;
	// A hard link shares the old file's contents. Writing in place would change the text under
	// both names, while a rename moves just the profile's name to the new file.
	nbtest::run_command({"ln", profile_file(), profile_file() + ".old"}, std::chrono::seconds(5), &status);
	ASSERT_EQ(status, 0);
	edit_vertical_settings([&](VerticalSettings &edited) { edited.destinations[0].server = "rtmp://second/app"; });
	ASSERT_TRUE(save_config_file(profile_config()));
	EXPECT_NE(nbtest::read_file(profile_file() + ".old").find("rtmp://first/app"), std::string::npos);
	EXPECT_NE(nbtest::read_file(profile_file()).find("rtmp://second/app"), std::string::npos);
	EXPECT_FALSE(exists(profile_file() + ".tmp"));
}

TEST_F(ConfigStoreTest, ASaveThatWouldLoseAKeyReadIsRefusedAndTheFileKept)
{
	nbtest::run_command({"mkdir", "-p", profile_dir()}, std::chrono::seconds(5));
	const std::string original = "[VerticalCanvas]\nrtmpurl=rtmp://host/live\nvideobitrate=2500\n";
	ASSERT_TRUE(nbtest::write_file(profile_file(), original));
	open_both();
	// Takes the key out of the open config directly. The next save would then write fewer keys
	// than the file held when it was read, which is the loss that the save has to notice.
	ASSERT_TRUE(config_remove_value(profile_config(), "VerticalCanvas", "rtmpurl"));
	const size_t mark = HostLog::mark();
	EXPECT_FALSE(save_config_file(profile_config()));
	EXPECT_TRUE(HostLog::contains(tag + "Settings file '" + profile_file() +
					      "' not saved — the new file lacked 1 of the keys it held (first: "
					      "[VerticalCanvas] rtmpurl)",
				      mark));
	// The refusal has to come before the rename: the old file keeps its bytes, and the new one is
	// removed.
	EXPECT_EQ(nbtest::read_file(profile_file()), original);
	EXPECT_FALSE(exists(profile_file() + ".tmp"));
}

TEST_F(ConfigStoreTest, DamagedFilesReadBeforeAListenerAreHandedOverTogether)
{
	set_damaged_file_listener(nullptr);
	nbtest::run_command({"mkdir", "-p", profile_dir(), dir.file("plugin_config/nimbrel-obs-vertical")},
			    std::chrono::seconds(5));
	ASSERT_TRUE(nbtest::write_file(profile_file(), "[VerticalCanvas]\nrtmpurl=rtmp://host/live\nvideo"));
	std::string binary = "[Scenes]\ncount=1\nscene_0_name=Tall\n";
	// The length 5 is given because one of the bytes is zero; without it the string would end
	// there and lose the last two bytes.
	binary += std::string("\xff\xfe\x00\x01\x02", 5) + "\n";
	ASSERT_TRUE(nbtest::write_file(global_file(), binary));
	open_both();
	std::vector<DamagedFileNotice> told;
	set_damaged_file_listener([&told](const std::vector<DamagedFileNotice> &files) {
		// One call has to bring both notices. If they came one by one, the list would no longer be
		// empty at the second call.
		EXPECT_TRUE(told.empty());
		told = files;
	});
	// Nothing is opened after the listener is set, so the notices must have been handed over
	// during that call, in the order in which the files were read.
	ASSERT_EQ(told.size(), 2u);
	EXPECT_EQ(told[0].path, global_file());
	EXPECT_EQ(told[1].path, profile_file());
	EXPECT_EQ(told[1].reason, "line 3: the file ends inside it");
	EXPECT_STREQ(config_get_string(global_config(), "Scenes", "scene_0_name"), "Tall");
	const GlobalFileRead read = global_file_read();
	EXPECT_TRUE(read.damaged);
	EXPECT_TRUE(read.scenes_damaged);
	EXPECT_EQ(read.copy_path, told[0].copy_path);
	// Lists the keys of the [Scenes] section that could be read, in file order and without the
	// section's name; the damaged line adds none.
	EXPECT_EQ(read.scene_keys, (std::vector<std::string>{"count", "scene_0_name"}));
	ASSERT_TRUE(save_config_file(global_config()));
	// What was read stays said; the file reads whole now.
	EXPECT_TRUE(global_file_read().damaged);
	set_damaged_file_listener(nullptr);
}

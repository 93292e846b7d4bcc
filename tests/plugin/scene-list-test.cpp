// The vertical scenes saved to the global file and restored into a new
// runtime, with the edge cases of damaged and stale sections.

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <obs.hpp>
#include <util/config-file.h>
#include <util/platform.h>

#include "canvas/framing.hpp"
#include "canvas/scene-items.hpp"
#include "canvas/vertical-canvas.hpp"
#include "config/config-store.hpp"
#include "plugin/scene-list-store.hpp"
#include "obs-host.hpp"
#include "plugin/runtime-assembly.hpp"
#include "plugin/runtime.hpp"
#include "runtime-fixture.hpp"

using nbtest::HostLog;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

// Keeps two ordinary OBS scenes, Gameplay and Camera, for the vertical scenes to show or follow. A
// test builds a runtime, changes or restores its list, and then checks three places: the canvas,
// the host log after a mark, and the file on disk.
class SceneList : public RuntimeFixture {
protected:
	void SetUp() override
	{
		RuntimeFixture::SetUp();
		gameplay = obs_scene_create("Gameplay");
		camera = obs_scene_create("Camera");
	}
	void TearDown() override
	{
		// The runtime goes first, so the vertical canvas is gone before the OBS scenes it shows
		// are removed. The auto-release members drop just the test's own references, later, when
		// the fixture object is destroyed.
		RuntimeFixture::TearDown();
		if (gameplay)
			obs_source_remove(obs_scene_get_source(gameplay));
		if (camera)
			obs_source_remove(obs_scene_get_source(camera));
	}

	void build() { ASSERT_TRUE(create_runtime_from_current_profile(runtime)); }
	// Plays a restart of the host. Destroying the runtime saves the current list, so changes a
	// test made since its last save_scene_list also reach the file before it is opened again and
	// restored.
	void rebuild_from_disk()
	{
		{
			destroy_runtime(runtime);
		}
		reopen_global();
		build();
		// Restoring creates the scenes with their saved names and sources; re-applying then
		// connects those names to the live OBS scenes. The second step has nothing to work on
		// until the first has run.
		restore_scene_list(runtime);
		reapply_scene_sources(runtime);
	}
	VerticalCanvas &canvas() { return *runtime.vertical_canvas; }

	// A new runtime restoring from a global file that holds `section`.
	void restore_from(const std::string &section) { restore_from_file("[Scenes]\n" + section); }
	// The same from a whole file's bytes.
	void restore_from_file(const std::string &bytes)
	{
		{
			// The old runtime must go before the file is written: its tear-down can save its own
			// list, which would replace the bytes under test.
			destroy_runtime(runtime);
		}
		close_config_files();
		ensure_parent_directory(global_path());
		ASSERT_TRUE(nbtest::write_file(global_path(), bytes));
		reopen_global();
		build();
		restore_scene_list(runtime);
		reapply_scene_sources(runtime);
	}
	// Reads through a config handle of its own, so the answer is what reached the disk and not
	// what the module holds in memory. "(missing)" means the key is absent, while an empty string
	// means it is there and blank; several tests depend on that difference.
	std::string stored(const std::string &key)
	{
		config_t *file = nullptr;
		if (config_open(&file, global_path().c_str(), CONFIG_OPEN_EXISTING) != CONFIG_SUCCESS)
			return "(no file)";
		const char *value = config_get_string(file, scenes_section, key.c_str());
		std::string text = value ? value : "(missing)";
		config_close(file);
		return text;
	}

	// The Scenes section as written to disk.
	std::map<std::string, std::string> saved_section()
	{
		std::map<std::string, std::string> values;
		config_t *file = nullptr;
		if (config_open(&file, global_path().c_str(), CONFIG_OPEN_EXISTING) != CONFIG_SUCCESS)
			return values;
		for (const char *key : {"count", "activescene"})
			if (const char *v = config_get_string(file, scenes_section, key))
				values[key] = v;
		// Eight positions cover the lists compared through this map, the longest of which has five
		// scenes. Follow, framing and item keys are not collected, so a comparison of the whole
		// map says nothing about them; use stored() for those.
		for (int i = 0; i < 8; i++) {
			for (const std::string &key : {scene_name_key(i), scene_source_key(i)})
				if (config_has_user_value(file, scenes_section, key.c_str()))
					values[key] = config_get_string(file, scenes_section, key.c_str());
		}
		config_close(file);
		return values;
	}

	OBSSceneAutoRelease gameplay;
	OBSSceneAutoRelease camera;
};

} // namespace

TEST_F(SceneList, SavedAndRestoredThroughTheGlobalFile)
{
	use_no_profile();
	// The global file holds no list yet, so the save below goes through although
	// restore_scene_list has not run. With a stored list it would be refused, as
	// ASavedListNeverLoadedIsNotOverwritten shows.
	build();
	ASSERT_TRUE(canvas().create_scene("Main"));
	ASSERT_TRUE(canvas().create_scene("Chat"));
	ASSERT_TRUE(canvas().create_scene("Third"));
	ASSERT_TRUE(canvas().assign_scene_source("Main", "Gameplay"));
	ASSERT_TRUE(canvas().assign_scene_source("Third", "Camera"));
	ASSERT_TRUE(canvas().set_active_scene("Chat"));

	size_t mark = HostLog::mark();
	save_scene_list(runtime);
	EXPECT_TRUE(HostLog::contains(tag + "Scene list saved (4 scene(s))", mark));
	// A new canvas already has Scene 1, so three created scenes give a count of 4 and Main starts
	// at position 1. A scene without a source still gets its source key, written blank.
	const std::map<std::string, std::string> expected = {
		{"count", "4"},
		{"activescene", "Chat"},
		{"scene_0_name", "Scene 1"},
		{"scene_0_source", ""},
		{"scene_1_name", "Main"},
		{"scene_1_source", "Gameplay"},
		{"scene_2_name", "Chat"},
		{"scene_2_source", ""},
		{"scene_3_name", "Third"},
		{"scene_3_source", "Camera"},
	};
	EXPECT_EQ(saved_section(), expected);

	// Switching the active scene is saved by the tear-down.
	ASSERT_TRUE(canvas().set_active_scene("Third"));
	mark = HostLog::mark();
	rebuild_from_disk();
	EXPECT_TRUE(HostLog::contains(tag + "Restored 4 scene(s), active: Third", mark));
	EXPECT_TRUE(HostLog::contains(tag + "Re-applying source 'Gameplay' → scene 'Main'", mark));
	EXPECT_TRUE(HostLog::contains(tag + "Re-applying source 'Camera' → scene 'Third'", mark));
	EXPECT_EQ(canvas().scene_names(), (std::vector<std::string>{"Scene 1", "Main", "Chat", "Third"}));
	EXPECT_EQ(canvas().scene_source("Main"), "Gameplay");
	EXPECT_EQ(canvas().scene_source("Chat"), "");
	EXPECT_EQ(canvas().scene_source("Third"), "Camera");
	EXPECT_EQ(canvas().active_scene_name(), "Third");
	// Compares source pointers, which shows that the restored scene is connected to the live
	// Camera scene and does not merely remember its name.
	EXPECT_EQ(canvas().active_scene_source(), obs_scene_get_source(camera));
}

// The OBS scene a vertical scene follows is saved with it under keys of its
// own, written only for a scene that follows one (or where the file held
// them), and restored; a list without them follows none.
TEST_F(SceneList, TheFollowedSceneIsSavedAndRestored)
{
	use_no_profile();
	build();
	ASSERT_TRUE(canvas().create_scene("Main"));
	ASSERT_TRUE(canvas().create_scene("Chat"));
	ASSERT_TRUE(canvas().assign_scene_source("Main", "Gameplay"));
	ASSERT_TRUE(canvas().set_scene_follow("Main", "Gameplay"));
	// Both the name and the UUID of the followed scene are stored. Positions here are Scene 1 at
	// 0, Main at 1 and Chat at 2, so keys at 0 and 2 must stay absent.
	const std::string gameplay_uuid = obs_source_get_uuid(obs_scene_get_source(gameplay));
	save_scene_list(runtime);
	EXPECT_EQ(stored("scene_1_follow"), "Gameplay");
	EXPECT_EQ(stored("scene_1_follow_uuid"), gameplay_uuid);
	EXPECT_EQ(stored("scene_0_follow"), "(missing)");
	EXPECT_EQ(stored("scene_2_follow"), "(missing)");

	rebuild_from_disk();
	EXPECT_EQ(canvas().scene_follow("Main"), "Gameplay");
	EXPECT_EQ(canvas().scene_follow_uuid("Main"), gameplay_uuid);
	EXPECT_EQ(canvas().scene_follow("Chat"), "");
	EXPECT_EQ(canvas().scene_follow("Scene 1"), "");

	// No longer followed: the keys it held are blanked, not left.
	ASSERT_TRUE(canvas().set_scene_follow("Main", ""));
	save_scene_list(runtime);
	EXPECT_EQ(stored("scene_1_follow"), "");
	EXPECT_EQ(stored("scene_1_follow_uuid"), "");
	rebuild_from_disk();
	EXPECT_EQ(canvas().scene_follow("Main"), "");
}

TEST_F(SceneList, AListSavedBeforeScenesFollowedFollowsNone)
{
	use_no_profile();
	restore_from("count=2\nactivescene=B\nscene_0_name=A\nscene_0_source=Gameplay\nscene_1_name=B\n"
		     "scene_1_source=Camera\n");
	EXPECT_EQ(canvas().scene_names(), (std::vector<std::string>{"A", "B"}));
	EXPECT_EQ(canvas().scene_follow("A"), "");
	EXPECT_EQ(canvas().scene_follow("B"), "");
	// Saving a list that follows nothing must not add the follow keys to a file that had none.
	save_scene_list(runtime);
	EXPECT_EQ(stored("scene_0_follow"), "(missing)");
	EXPECT_EQ(stored("scene_1_follow_uuid"), "(missing)");

	// Known by name alone (a hand-edited file): the UUID is that scene's.
	restore_from("count=1\nscene_0_name=A\nscene_0_follow=Camera\n");
	EXPECT_EQ(canvas().scene_follow("A"), "Camera");
	EXPECT_EQ(canvas().scene_follow_uuid("A"), obs_source_get_uuid(obs_scene_get_source(camera)));
}

// A position a shorter list no longer uses never hands its followed scene to
// the scene saved there next.
TEST_F(SceneList, AShorterListLeavesNoFollowedSceneToTheNextAtItsPosition)
{
	use_no_profile();
	build();
	ASSERT_TRUE(canvas().create_scene("B"));
	ASSERT_TRUE(canvas().set_scene_follow("B", "Camera"));
	save_scene_list(runtime);
	EXPECT_EQ(stored("scene_1_follow"), "Camera");
	ASSERT_TRUE(canvas().remove_scene("B"));
	// With B gone the list has one scene, so position 1 lies past its end. C then takes position
	// 1, and its follow key reads blank instead of missing because the file had held "Camera"
	// there.
	save_scene_list(runtime);
	ASSERT_TRUE(canvas().create_scene("C"));
	save_scene_list(runtime);
	EXPECT_EQ(stored("scene_1_name"), "C");
	EXPECT_EQ(stored("scene_1_follow"), "");
	rebuild_from_disk();
	EXPECT_EQ(canvas().scene_follow("C"), "");
}

TEST_F(SceneList, EdgeCasesOfTheSavedSection)
{
	// Each case is one stored section and the canvas it must produce. The expected log line
	// repeats what the file says and not what was made: three empty names still report 3 scenes,
	// and an active scene that does not exist is still reported as Nope.
	const struct {
		const char *what;
		const char *section; // written as the Scenes section, null for none
		// The whole list in order. It is empty where each saved name is empty: a count above zero
		// replaces the default Scene 1 even if no entry yields a scene.
		std::vector<std::string> names;
		// Just the sources worth checking in a case; a scene left out here is not checked.
		std::map<std::string, std::string> sources;
		// Where the stored active scene is blank, absent or unknown, the first restored scene
		// becomes active, such as A for the stored name Nope.
		std::string active;
		std::string line;
	} cases[] = {
		{"no section", nullptr, {"Scene 1"}, {}, "Scene 1", "No saved scenes — keeping default Scene 1"},
		{"count 0",
		 "count=0\nscene_0_name=Ghost\n",
		 {"Scene 1"},
		 {},
		 "Scene 1",
		 "No saved scenes — keeping default Scene 1"},
		{"every name empty",
		 "count=3\nscene_0_name=\nscene_0_source=Gameplay\nscene_2_name=\n",
		 {},
		 {},
		 "",
		 "Restored 3 scene(s), active: (none)"},
		{"Scene 1 in the list",
		 "count=2\nactivescene=B\nscene_0_name=Scene 1\nscene_0_source=Gameplay\n"
		 "scene_1_name=B\nscene_1_source=\n",
		 {"Scene 1", "B"},
		 {{"Scene 1", "Gameplay"}, {"B", ""}},
		 "B",
		 "Restored 2 scene(s), active: B"},
		{"stale keys beyond count",
		 "count=2\nactivescene=\nscene_0_name=A\nscene_1_name=B\nscene_2_name=C\n"
		 "scene_3_name=D\nscene_4_name=E\n",
		 {"A", "B"},
		 {},
		 "A",
		 "Restored 2 scene(s), active: "},
		{"active not restored",
		 "count=1\nactivescene=Nope\nscene_0_name=A\n",
		 {"A"},
		 {},
		 "A",
		 "Restored 1 scene(s), active: Nope"},
		{"damaged count",
		 "count=18446744073709551615\nscene_0_name=A\nscene_1_name=B\n",
		 {"A", "B"},
		 {},
		 "A",
		 "Restored 18446744073709551615 scene(s), active: (none)"},
		{"missing OBS scene kept",
		 "count=1\nactivescene=A\nscene_0_name=A\nscene_0_source=Gone Scene\n",
		 {"A"},
		 {{"A", "Gone Scene"}},
		 "A",
		 "Restored 1 scene(s), active: A"},
	};
	use_no_profile();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		{
			destroy_runtime(runtime);
		}
		close_config_files();
		ensure_parent_directory(global_path());
		// Without a section the file still exists and can be read, but holds another section. That
		// differs from having no global file at all, which logs nothing about saved scenes.
		ASSERT_TRUE(nbtest::write_file(global_path(), c.section ? std::string("[Scenes]\n") + c.section
									: std::string("[VerticalCanvas]\n")));
		reopen_global();
		build();
		// Marked after the build, so the lines looked for come from the restore and the re-apply.
		const size_t mark = HostLog::mark();
		{
			restore_scene_list(runtime);
			reapply_scene_sources(runtime);
		}
		EXPECT_TRUE(HostLog::contains(tag + c.line, mark));
		// This count is the largest unsigned 64-bit number: it parses, so it is limited to 65536
		// positions and not treated as text, and the two names present are found within them. The
		// std::string makes the comparison one of text and not of pointers.
		if (std::string(c.what) == "damaged count")
			EXPECT_TRUE(HostLog::contains(tag + "Saved scene count 18446744073709551615 is out of range — "
							    "reading the first 65536",
						      mark));
		EXPECT_EQ(canvas().scene_names(), c.names);
		for (const auto &[scene, source] : c.sources)
			EXPECT_EQ(canvas().scene_source(scene), source) << scene;
		EXPECT_EQ(canvas().active_scene_name(), c.active);
	}

	// The missing OBS scene of the case above is written back unchanged.
	save_scene_list(runtime);
	// The runtime of the last case is still alive after the loop, so these checks need "missing
	// OBS scene kept" to remain the last entry of the table.
	EXPECT_EQ(saved_section()["scene_0_source"], "Gone Scene");
	EXPECT_EQ(saved_section()["count"], "1");
}

TEST_F(SceneList, AShrinkingListLeavesStaleKeysThatNothingReads)
{
	use_no_profile();
	build();
	for (const char *name : {"B", "C", "D", "E"})
		ASSERT_TRUE(canvas().create_scene(name));
	save_scene_list(runtime);
	EXPECT_EQ(saved_section()["count"], "5");
	// From Scene 1, B, C, D, E this leaves B and D, which the save moves to positions 0 and 1.
	// Positions 2 and 4 keep the old C and E on disk.
	for (const char *name : {"Scene 1", "C", "E"})
		ASSERT_TRUE(canvas().remove_scene(name));
	save_scene_list(runtime);
	auto saved = saved_section();
	// The count is what makes the leftovers harmless: a restore stops after two positions and does
	// not reach the old names.
	EXPECT_EQ(saved["count"], "2");
	EXPECT_EQ(saved["scene_0_name"], "B");
	EXPECT_EQ(saved["scene_1_name"], "D");
	EXPECT_EQ(saved["scene_2_name"], "C");
	EXPECT_EQ(saved["scene_4_name"], "E");
	rebuild_from_disk();
	EXPECT_EQ(canvas().scene_names(), (std::vector<std::string>{"B", "D"}));
}

TEST_F(SceneList, WithoutAGlobalFileNothingIsSavedOrRestored)
{
	use_no_profile();
	// The empty path replaces the file that SetUp opened, so the module runs without a global
	// file.
	open_global_config_at("");
	build();
	ASSERT_TRUE(canvas().create_scene("Main"));
	const size_t mark = HostLog::mark();
	{
		save_scene_list(runtime);
		restore_scene_list(runtime);
	}
	EXPECT_FALSE(HostLog::contains("Scene list saved", mark));
	EXPECT_FALSE(HostLog::contains("Restored", mark));
	// Having no file is not the same as having an empty list: the restore leaves the canvas alone,
	// Main included, and does not report falling back to Scene 1.
	EXPECT_FALSE(HostLog::contains("No saved scenes", mark));
	EXPECT_EQ(canvas().scene_names(), (std::vector<std::string>{"Scene 1", "Main"}));
}

TEST_F(SceneList, ACountThatDoesNotParseKeepsTheStoredEntries)
{
	use_no_profile();
	// Text, a negative number, an empty value and digits followed by a letter are all refused.
	// "2x" is not read as 2, although the result would be the same here; the log line tells the
	// two apart.
	for (const char *count : {"abc", "-5", "", "2x"}) {
		SCOPED_TRACE(count);
		size_t mark = HostLog::mark();
		restore_from(std::string("count=") + count +
			     "\nactivescene=B\nscene_0_name=A\nscene_0_source=Gameplay\nscene_1_name=B\n");
		EXPECT_TRUE(HostLog::contains(tag + "Saved scene count '" + count +
						      "' is not a number — reading the 2 stored entries",
					      mark));
		EXPECT_EQ(canvas().scene_names(), (std::vector<std::string>{"A", "B"}));
		EXPECT_EQ(canvas().scene_source("A"), "Gameplay");
		EXPECT_EQ(canvas().active_scene_name(), "B");

		// The exit's save writes the same list back, with a count that reads.
		mark = HostLog::mark();
		// The tear-down inside this call saves the two scenes and so replaces the unreadable count
		// with 2. The restore that follows must then be quiet, which the mark just before it
		// checks.
		rebuild_from_disk();
		EXPECT_EQ(stored("count"), "2");
		EXPECT_EQ(stored("scene_0_name"), "A");
		EXPECT_EQ(stored("scene_0_source"), "Gameplay");
		EXPECT_EQ(stored("scene_1_name"), "B");
		EXPECT_EQ(canvas().scene_names(), (std::vector<std::string>{"A", "B"}));
		EXPECT_FALSE(HostLog::contains("is not a number", mark));
	}
}

TEST_F(SceneList, AtMostAHundredScenesAreLoadedAndTheRestStayInTheFile)
{
	use_no_profile();
	std::string section = "count=150\nactivescene=S3\n";
	// Even positions use Camera and odd ones Gameplay, so an entry that slipped by one position
	// would show the wrong source as well as the wrong name.
	for (int i = 0; i < 150; i++)
		section += "scene_" + std::to_string(i) + "_name=S" + std::to_string(i) + "\nscene_" +
			   std::to_string(i) + "_source=" + (i % 2 ? "Gameplay" : "Camera") + "\n";
	size_t mark = HostLog::mark();
	restore_from(section);
	EXPECT_TRUE(HostLog::contains(tag + "Saved scene list holds 150 entries — the first 100 are loaded (a "
					    "vertical canvas holds at most 100), the rest stay in the file",
				      mark));
	std::vector<std::string> names = canvas().scene_names();
	ASSERT_EQ(names.size(), 100u);
	EXPECT_EQ(names.front(), "S0");
	EXPECT_EQ(names.back(), "S99");
	EXPECT_EQ(canvas().scene_source("S99"), "Gameplay");
	EXPECT_EQ(canvas().active_scene_name(), "S3");

	// Two removed and saved: the count stays, the unread entries keep their
	// places and values, and the two positions no longer used read blank.
	ASSERT_TRUE(canvas().remove_scene("S5"));
	// That leaves 98 scenes: S7 moves from position 7 to 5 and S99 from 99 to 97, which frees 98
	// and 99. The count cannot drop to 98, or entries 100 to 149 would fall outside it and be lost
	// to the next start, so the freed positions are blanked instead.
	ASSERT_TRUE(canvas().remove_scene("S6"));
	save_scene_list(runtime);
	EXPECT_EQ(stored("count"), "150");
	EXPECT_EQ(stored("scene_5_name"), "S7");
	EXPECT_EQ(stored("scene_97_name"), "S99");
	EXPECT_EQ(stored("scene_98_name"), "");
	EXPECT_EQ(stored("scene_99_name"), "");
	for (int i = 100; i < 150; i++) {
		EXPECT_EQ(stored("scene_" + std::to_string(i) + "_name"), "S" + std::to_string(i));
		EXPECT_EQ(stored("scene_" + std::to_string(i) + "_source"), i % 2 ? "Gameplay" : "Camera");
	}

	// The next start fills the two places from the entries kept.
	rebuild_from_disk();
	// Blank positions are skipped and do not use up the limit of 100. The 98 scenes are read
	// first, then S100 and S101 from positions 100 and 101, which makes 100 again.
	names = canvas().scene_names();
	ASSERT_EQ(names.size(), 100u);
	EXPECT_EQ(names[5], "S7");
	EXPECT_EQ(names[98], "S100");
	EXPECT_EQ(names[99], "S101");
	EXPECT_EQ(canvas().scene_source("S100"), "Camera");
	// The tear-down saved once more during the rebuild, so this also shows that a second save
	// keeps the unread entries.
	EXPECT_EQ(stored("scene_149_name"), "S149");
}

TEST_F(SceneList, DuplicateNamesGetAVisibleSuffixOnLoad)
{
	use_no_profile();
	size_t mark = HostLog::mark();
	restore_from("count=4\nactivescene=Main\nscene_0_name=Main\nscene_0_source=Gameplay\nscene_1_name=Main\n"
		     "scene_1_source=Camera\nscene_2_name=Main (2)\nscene_3_name=Main\n");
	// The second Main cannot become "Main (2)", because a later entry was saved under that name
	// and keeps it; it takes (3), and the fourth entry takes (4). The first Main stays as it is,
	// so the stored active name still finds it.
	EXPECT_EQ(canvas().scene_names(), (std::vector<std::string>{"Main", "Main (3)", "Main (2)", "Main (4)"}));
	EXPECT_EQ(canvas().scene_source("Main"), "Gameplay");
	EXPECT_EQ(canvas().scene_source("Main (3)"), "Camera");
	EXPECT_EQ(canvas().active_scene_name(), "Main");
	EXPECT_TRUE(HostLog::contains(tag + "Saved vertical scene name 'Main' is used twice — restored as 'Main (3)'",
				      mark));
	EXPECT_TRUE(HostLog::contains(tag + "Saved vertical scene name 'Main' is used twice — restored as 'Main (4)'",
				      mark));
	// Two entries were renamed. "Main (2)" is a name of its own and not a duplicate, so it must
	// not be reported.
	EXPECT_EQ(HostLog::count("is used twice", mark), 2u);

	// Saved under the new names: the next start is quiet.
	mark = HostLog::mark();
	rebuild_from_disk();
	EXPECT_EQ(canvas().scene_names(), (std::vector<std::string>{"Main", "Main (3)", "Main (2)", "Main (4)"}));
	EXPECT_EQ(canvas().scene_source("Main (3)"), "Camera");
	EXPECT_FALSE(HostLog::contains("is used twice", mark));
}

TEST_F(SceneList, ASavedListNeverLoadedIsNotOverwritten)
{
	use_no_profile();
	ensure_parent_directory(global_path());
	const std::string contents = "[Scenes]\ncount=1\nactivescene=Keep\nscene_0_name=Keep\nscene_0_source=Camera\n";
	ASSERT_TRUE(nbtest::write_file(global_path(), contents));
	reopen_global();
	build();
	// Quitting before the host finished loading: the list was never restored.
	const size_t mark = HostLog::mark();
	{
		// The canvas holds just its default Scene 1 at this point. If the tear-down saved that,
		// Keep and its source would be replaced in the file.
		destroy_runtime(runtime);
	}
	EXPECT_TRUE(
		HostLog::contains(tag + "Scene list not saved — the saved list was not loaded into this canvas", mark));
	EXPECT_EQ(stored("scene_0_name"), "Keep");
	EXPECT_EQ(stored("scene_0_source"), "Camera");
	EXPECT_EQ(stored("count"), "1");
}

TEST_F(SceneList, TwentyThousandEntriesLoadAHundredScenesQuickly)
{
	use_no_profile();
	const int entries = 20000;
	std::string section = "count=" + std::to_string(entries) + "\nactivescene=V0\n";
	for (int i = 0; i < entries; i++)
		section += "scene_" + std::to_string(i) + "_name=V" + std::to_string(i) + "\nscene_" +
			   std::to_string(i) + "_source=Gameplay\n";
	{
		destroy_runtime(runtime);
	}
	close_config_files();
	ensure_parent_directory(global_path());
	// Written before the clock starts, so the first figure covers opening the file, building the
	// runtime and restoring, but not making the test data.
	ASSERT_TRUE(nbtest::write_file(global_path(), "[Scenes]\n" + section));

	const uint64_t rss_before = os_get_proc_resident_size();
	const auto start = std::chrono::steady_clock::now();
	reopen_global();
	build();
	{
		restore_scene_list(runtime);
		reapply_scene_sources(runtime);
	}
	const auto restored = std::chrono::steady_clock::now();
	save_scene_list(runtime);
	const auto saved = std::chrono::steady_clock::now();
	const uint64_t rss_after = os_get_proc_resident_size();
	auto ms = [](auto from, auto to) {
		return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
	};
	// The times and the memory use are printed for a reader and not checked, so a slow machine
	// does not fail the test. The sizes become doubles before the subtraction because resident
	// memory can shrink, and an unsigned difference would wrap round.
	printf("[ figures  ] %d saved entries: open + restore %lld ms, save %lld ms, resident size +%.1f MB\n", entries,
	       static_cast<long long>(ms(start, restored)), static_cast<long long>(ms(restored, saved)),
	       (static_cast<double>(rss_after) - static_cast<double>(rss_before)) / (1024.0 * 1024.0));

	EXPECT_EQ(canvas().scene_names().size(), 100u);
	// A hundred scenes were loaded, yet the save keeps the full count and the last entry, as in
	// the test with 150 entries.
	EXPECT_EQ(stored("count"), std::to_string(entries));
	EXPECT_EQ(stored("scene_19999_name"), "V19999");
	EXPECT_EQ(stored("scene_19999_source"), "Gameplay");
}

TEST_F(SceneList, FramingsAreSavedWithTheirScenes)
{
	use_no_profile();
	build();
	ASSERT_TRUE(canvas().create_scene("Main"));
	ASSERT_TRUE(canvas().create_scene("Chat"));
	ASSERT_TRUE(canvas().assign_scene_source("Main", "Gameplay"));
	// The values after the mode are pan_x, pan_y and zoom. These fractions are exact in binary, so
	// comparing with == after the trip through text is sound.
	const Framing panned{FramingMode::cover, -0.5f, 0.25f, 2.0f};
	const Framing blurred{FramingMode::blurred_fill};
	const Framing coloured{FramingMode::fit, 0.0f, 0.0f, 1.0f, 0xFF336699};
	ASSERT_TRUE(canvas().set_scene_framing("Main", panned));
	ASSERT_TRUE(canvas().set_scene_framing("Chat", blurred));
	ASSERT_TRUE(canvas().set_scene_framing("Scene 1", coloured));
	save_scene_list(runtime);
	EXPECT_EQ(stored("scene_1_framing"), "cover");
	// Numbers are stored in their short form, "-0.5" and "2", without trailing zeros.
	EXPECT_EQ(stored("scene_1_pan_x"), "-0.5");
	EXPECT_EQ(stored("scene_1_zoom"), "2");
	EXPECT_EQ(stored("scene_2_framing"), "blurred_fill");
	EXPECT_EQ(stored("scene_0_framing"), "fit");

	rebuild_from_disk();
	EXPECT_EQ(canvas().scene_framing("Main"), panned);
	EXPECT_EQ(canvas().scene_framing("Chat"), blurred);
	EXPECT_EQ(canvas().scene_framing("Scene 1"), coloured);
	EXPECT_EQ(canvas().scene_source("Main"), "Gameplay");

	// A list saved before framings were kept: cover-and-centre, nothing
	// reported. Damaged values: the nearest allowed one, one line each.
	size_t mark = HostLog::mark();
	restore_from("count=3\nactivescene=Old\n"
		     "scene_0_name=Old\nscene_0_source=Gameplay\n"
		     "scene_1_name=Damaged\nscene_1_framing=stretch\nscene_1_pan_x=9\nscene_1_zoom=abc\n"
		     "scene_2_name=Tall\nscene_2_framing=fit\nscene_2_pan_y=-0.75\n");
	EXPECT_EQ(canvas().scene_framing("Old"), Framing{});
	// Each field is repaired by itself. The unknown mode "stretch" becomes cover, a pan of 9 is
	// brought down to 1, and the zoom "abc", which is no number, becomes 1. Pan y has no key and
	// stays 0.
	EXPECT_EQ(canvas().scene_framing("Damaged"), (Framing{FramingMode::cover, 1.0f, 0.0f, 1.0f}));
	EXPECT_EQ(canvas().scene_framing("Tall"), (Framing{FramingMode::fit, 0.0f, -0.75f, 1.0f}));
	// All three lines belong to Damaged. Old has no framing keys, and the -0.75 of Tall is within
	// range, so neither is reported.
	EXPECT_EQ(HostLog::count(tag + "Saved framing of vertical scene", mark), 3u);
	EXPECT_TRUE(HostLog::contains(
		tag + "Saved framing of vertical scene 'Damaged': key 'scene_1_pan_x' holds '9' — used as 1", mark));
	EXPECT_TRUE(HostLog::contains(
		tag + "Saved framing of vertical scene 'Damaged': key 'scene_1_framing' holds 'stretch' — used as cover",
		mark));
}

// ---- a global file that could not be read whole ------------------------------

namespace {

// Builds a line with a NUL byte in its middle. The NUL has to come from the (1, '\0') constructor:
// written inside a C string literal it would end the text there, and the "x" and the line break
// after it would be lost.
std::string nul_line(const std::string &before)
{
	return before + std::string(1, '\0') + "x\n";
}

} // namespace

TEST_F(SceneList, ADamagedListRestoresTheEntriesThatReadAndKeepsACopy)
{
	use_no_profile();
	size_t mark = HostLog::mark();
	// The NUL falls on the sixth line, counting the header as the first, which is the number the
	// log must give. Entry 1 is lost with it, so two of the three counted scenes remain.
	const std::string original =
		"[Scenes]\ncount=3\nactivescene=Wide\nscene_0_name=Tall\nscene_0_source=Gameplay\n" +
		nul_line("scene_1_name=Br") + "scene_2_name=Wide\nscene_2_source=Camera\n";
	restore_from_file(original);
	const GlobalFileRead read = global_file_read();
	ASSERT_FALSE(read.copy_path.empty());
	// The copy must match byte for byte, NUL included, as it is what remains of the lost entry
	// once the next save rewrites the file.
	EXPECT_EQ(nbtest::read_file(read.copy_path), original);
	EXPECT_TRUE(
		HostLog::contains(tag + "Settings file '" + global_path() +
					  "' could not be read whole (line 6: it holds a NUL byte) — kept a copy as '" +
					  read.copy_path + "'",
				  mark));
	EXPECT_TRUE(HostLog::contains(tag + "Scene list in '" + global_path() +
					      "' could not be read whole — restored the 2 scene(s) that could be read; "
					      "the file as it was is kept as '" +
					      read.copy_path + "'",
				      mark));
	EXPECT_EQ(canvas().scene_names(), (std::vector<std::string>{"Tall", "Wide"}));
	EXPECT_EQ(canvas().scene_source("Wide"), "Camera");
	EXPECT_EQ(canvas().active_scene_name(), "Wide");
	// Opening and restoring leave the damaged file untouched; it changes with the next save.
	EXPECT_EQ(nbtest::read_file(global_path()), original);

	// The next save writes the list that was restored.
	save_scene_list(runtime);
	// The gap closes on saving: Wide moves from position 2 to position 1 and the count drops from
	// 3 to 2.
	EXPECT_EQ(stored("scene_0_name"), "Tall");
	EXPECT_EQ(stored("scene_1_name"), "Wide");
	EXPECT_EQ(stored("count"), "2");
	// What was read stays said; the file reads whole now.
	EXPECT_TRUE(global_file_read().damaged);
}

TEST_F(SceneList, AListWhoseCountLineIsLostStillRestoresItsEntries)
{
	use_no_profile();
	// The NUL sits in the value of the count itself, so the number of scenes has to come from the
	// entries that are stored.
	restore_from_file("[Scenes]\n" + nul_line("count=") +
			  "scene_0_name=Tall\nscene_1_name=Wide\nscene_1_source=Camera\n");
	EXPECT_EQ(canvas().scene_names(), (std::vector<std::string>{"Tall", "Wide"}));
	EXPECT_EQ(canvas().scene_source("Wide"), "Camera");
}

TEST_F(SceneList, AListUnderABrokenHeaderIsRestored)
{
	use_no_profile();
	// The second header lacks its closing bracket. The keys below it must still be read as the
	// scene list and not as more settings of the section above.
	restore_from_file("[VerticalCanvas]\ndockvisible=true\n[Scenes\ncount=1\nscene_0_name=Tall\n");
	EXPECT_EQ(canvas().scene_names(), (std::vector<std::string>{"Tall"}));
}

TEST_F(SceneList, ABinaryListStartsWithScene1AndSaysSo)
{
	use_no_profile();
	std::string binary;
	// Because 37 is odd, 256 steps pass through each byte value once, so 512 steps give each value
	// twice, NUL and line breaks included. The content is the same on each run.
	for (int i = 0; i < 512; i++)
		binary += static_cast<char>((i * 37 + 11) % 256);
	size_t mark = HostLog::mark();
	restore_from_file(binary);
	const GlobalFileRead read = global_file_read();
	ASSERT_FALSE(read.copy_path.empty());
	EXPECT_EQ(nbtest::read_file(read.copy_path), binary);
	EXPECT_TRUE(
		HostLog::contains(tag + "Scene list in '" + global_path() +
					  "' could not be read — the vertical canvas starts with Scene 1; the file as "
					  "it was is kept as '" +
					  read.copy_path + "'",
				  mark));
	// The usual line would say that no scenes had been saved, which is untrue for a file that
	// could not be read.
	EXPECT_FALSE(HostLog::contains("No saved scenes — keeping default Scene 1", mark));
	EXPECT_EQ(canvas().scene_names(), (std::vector<std::string>{"Scene 1"}));
}

// ---- the other items of a vertical scene --------------------------------------

namespace {

// The vertical scene's host scene, as obs-websocket reaches it.
obs_scene_t *host_scene_of(VerticalCanvas &canvas, const std::string &name)
{
	OBSCanvasAutoRelease host = canvas.host_canvas();
	OBSSceneAutoRelease scene = host ? obs_canvas_get_scene_by_name(host, name.c_str()) : nullptr;
	// The canvas holds its scenes: the pointer stays valid after this reference.
	return scene.Get();
}

// Lists a scene's items from the bottom to the top. The item that shows the assigned OBS scene
// appears as "bound" and not under its source's name, so tests can check its place among the
// others.
std::vector<std::string> stack_names(VerticalCanvas &canvas, const std::string &scene)
{
	std::vector<std::string> names;
	for (const SceneItemRecord &entry : canvas.scene_stack(scene))
		names.push_back(entry.bound ? "bound" : entry.source_name);
	return names;
}

// Runs what the canvas posted to the UI thread.
void drain_ui_tasks()
{
	QCoreApplication::sendPostedEvents();
	QCoreApplication::processEvents();
}

// Makes a 200 by 100 source, so that items have a real size. The caller owns the returned
// reference, and the tests also call obs_source_remove at the end so that scenes still holding the
// source let it go.
OBSSourceAutoRelease colour_source(const char *name)
{
	OBSDataAutoRelease settings = obs_data_create();
	obs_data_set_int(settings, "width", 200);
	obs_data_set_int(settings, "height", 100);
	return obs_source_create("color_source_v3", name, settings, nullptr);
}

} // namespace

TEST_F(SceneList, ItemsAreSavedWithTheirScenesAndRestored)
{
	use_no_profile();
	build();
	OBSSourceAutoRelease badge = colour_source("Badge");
	OBSSourceAutoRelease chat = colour_source("Chat box");
	ASSERT_TRUE(badge && chat);
	ASSERT_TRUE(canvas().create_scene("Main"));
	ASSERT_TRUE(canvas().assign_scene_source("Main", "Gameplay"));
	obs_scene_t *scene = host_scene_of(canvas(), "Main");
	ASSERT_NE(scene, nullptr);

	// Added as obs-websocket's CreateSceneItem and SetSceneItemTransform do.
	obs_sceneitem_t *top = obs_scene_add(scene, badge);
	obs_transform_info info = {};
	// Read first because obs_sceneitem_set_info2 writes the whole structure: fields the test does
	// not set, such as the alignment, then keep the item's own values.
	obs_sceneitem_get_info2(top, &info);
	info.pos = {40.0f, 1500.0f};
	info.scale = {1.5f, 2.0f};
	info.rot = 15.0f;
	info.bounds_type = OBS_BOUNDS_SCALE_INNER;
	info.bounds = {300.0f, 150.0f};
	obs_sceneitem_set_info2(top, &info);
	obs_sceneitem_crop crop = {1, 2, 3, 4};
	obs_sceneitem_set_crop(top, &crop);
	obs_sceneitem_set_locked(top, true);
	obs_sceneitem_t *under = obs_scene_add(scene, chat);
	// A new item lands on top, so without this move the order would be bound, Badge, Chat box.
	// Placing one item below the bound scene and one above it shows that both sides are saved.
	obs_sceneitem_set_order(under, OBS_ORDER_MOVE_BOTTOM);
	obs_sceneitem_set_visible(under, false);
	EXPECT_EQ(stack_names(canvas(), "Main"), (std::vector<std::string>{"Chat box", "bound", "Badge"}));

	save_scene_list(runtime);
	EXPECT_EQ(stored("scene_1_items"), "3");
	EXPECT_EQ(stored("scene_1_item_0_kind"), "source");
	EXPECT_EQ(stored("scene_1_item_0_source"), "Chat box");
	EXPECT_EQ(stored("scene_1_item_0_visible"), "0");
	EXPECT_EQ(stored("scene_1_item_1_kind"), "bound");
	EXPECT_EQ(stored("scene_1_item_2_source"), "Badge");
	EXPECT_EQ(stored("scene_1_item_2_uuid"), obs_source_get_uuid(badge));
	EXPECT_EQ(stored("scene_1_item_2_pos_y"), "1500");
	// A scene that is its OBS scene alone is stored as before.
	EXPECT_EQ(stored("scene_0_items"), "(missing)");

	const std::vector<SceneItemRecord> before = canvas().scene_stack("Main");
	rebuild_from_disk();
	// Compares complete records in order, so a field that is lost on the way to disk and back
	// fails here even if no single check below names it.
	EXPECT_EQ(canvas().scene_stack("Main"), before);
	EXPECT_EQ(canvas().scene_items_missing("Main"), 0u);
	// The rebuild destroyed the canvas that owned the earlier host scene, so the pointer has to be
	// fetched again.
	scene = host_scene_of(canvas(), "Main");
	ASSERT_NE(scene, nullptr);
	obs_sceneitem_t *restored = obs_scene_find_source(scene, "Badge");
	ASSERT_NE(restored, nullptr);
	obs_transform_info got = {};
	obs_sceneitem_get_info2(restored, &got);
	EXPECT_EQ(got.pos.x, 40.0f);
	EXPECT_EQ(got.scale.y, 2.0f);
	EXPECT_EQ(got.rot, 15.0f);
	EXPECT_EQ(got.bounds_type, OBS_BOUNDS_SCALE_INNER);
	EXPECT_EQ(got.bounds.x, 300.0f);
	obs_sceneitem_crop got_crop = {};
	obs_sceneitem_get_crop(restored, &got_crop);
	// Crop fields run left, top, right, bottom, so {1, 2, 3, 4} gives 3 on the right. Four
	// different values would reveal swapped sides.
	EXPECT_EQ(got_crop.right, 3);
	EXPECT_TRUE(obs_sceneitem_locked(restored));
	EXPECT_FALSE(obs_sceneitem_visible(obs_scene_find_source(scene, "Chat box")));

	// One item removed: the file keeps every key, the entry beyond blanked.
	obs_sceneitem_remove(obs_scene_find_source(scene, "Chat box"));
	// The bound item moves from position 1 to 0 and Badge from 2 to 1. Position 2 still has its
	// keys in the file and is blanked, so the old Badge entry does not linger there.
	save_scene_list(runtime);
	EXPECT_EQ(stored("scene_1_items"), "2");
	EXPECT_EQ(stored("scene_1_item_0_kind"), "bound");
	EXPECT_EQ(stored("scene_1_item_2_kind"), "");
	EXPECT_EQ(stored("scene_1_item_2_source"), "");

	obs_source_remove(badge);
	obs_source_remove(chat);
}

TEST_F(SceneList, AnItemWhoseSourceIsMissingStaysSavedAndComesBack)
{
	use_no_profile();
	OBSSourceAutoRelease badge;
	size_t mark = HostLog::mark();
	restore_from("count=1\nactivescene=Main\n"
		     "scene_0_name=Main\nscene_0_source=Gameplay\n"
		     "scene_0_items=3\n"
		     "scene_0_item_0_kind=bound\n"
		     "scene_0_item_1_kind=source\nscene_0_item_1_source=Later badge\nscene_0_item_1_pos_x=12\n"
		     "scene_0_item_2_kind=source\nscene_0_item_2_source=Chat\nscene_0_item_2_visible=perhaps\n");
	EXPECT_TRUE(HostLog::contains(
		tag + "Saved items of vertical scene 'Main': key 'scene_0_item_2_visible' holds 'perhaps' — default kept",
		mark));
	EXPECT_EQ(canvas().scene_source("Main"), "Gameplay");
	// Neither source exists yet, so both items count as missing. They remain in the stack at their
	// saved places, which is what allows the save below to write them back unchanged.
	EXPECT_EQ(canvas().scene_items_missing("Main"), 2u);
	EXPECT_EQ(stack_names(canvas(), "Main"), (std::vector<std::string>{"bound", "Later badge", "Chat"}));

	// Saved as it was read, missing items included.
	save_scene_list(runtime);
	EXPECT_EQ(stored("scene_0_items"), "3");
	EXPECT_EQ(stored("scene_0_item_1_source"), "Later badge");
	EXPECT_EQ(stored("scene_0_item_1_pos_x"), "12");
	EXPECT_EQ(stored("scene_0_item_2_source"), "Chat");

	// The source appears (the host's source_create, on the UI thread): the
	// item is added at its place, above the OBS scene and below Chat.
	badge = colour_source("Later badge");
	// The wait ends when the missing count falls from 2 to 1. It cannot reach 0 here, since no
	// source named Chat is created.
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			drain_ui_tasks();
			return canvas().scene_items_missing("Main") == 1;
		},
		std::chrono::seconds(10)));
	obs_scene_t *scene = host_scene_of(canvas(), "Main");
	ASSERT_NE(scene, nullptr);
	obs_sceneitem_t *item = obs_scene_find_source(scene, "Later badge");
	ASSERT_NE(item, nullptr);
	obs_transform_info got = {};
	obs_sceneitem_get_info2(item, &got);
	// The position saved while the source was missing is applied to the item once it exists.
	EXPECT_EQ(got.pos.x, 12.0f);
	EXPECT_EQ(stack_names(canvas(), "Main"), (std::vector<std::string>{"bound", "Later badge", "Chat"}));
	obs_source_remove(badge);
}

TEST_F(SceneList, ItemsChangedThroughTheHostAreSavedOnTheirOwn)
{
	use_no_profile();
	build();
	restore_scene_list(runtime);
	OBSSourceAutoRelease badge = colour_source("Rested badge");
	ASSERT_TRUE(canvas().create_scene("Main"));
	ASSERT_TRUE(canvas().assign_scene_source("Main", "Gameplay"));
	// A starting point for the rest of the test: Main has just its bound item, so no item keys are
	// written, and those found later must come from another save.
	save_scene_list(runtime);
	EXPECT_EQ(stored("scene_1_items"), "(missing)");

	// Added and moved as obs-websocket does, with nothing of ours saving.
	obs_scene_t *scene = host_scene_of(canvas(), "Main");
	ASSERT_NE(scene, nullptr);
	obs_sceneitem_t *item = obs_scene_add(scene, badge);
	const vec2 pos = {70.0f, 1200.0f};
	obs_sceneitem_set_pos(item, &pos);
	// Nothing in this loop calls save_scene_list; the save has to come from the canvas's own
	// posted work. The wait looks for the position because it was the last change, so the checks
	// after it read a save that holds both the added item and its move.
	EXPECT_TRUE(nbtest::wait_until(
		[&] {
			drain_ui_tasks();
			return stored("scene_1_item_1_pos_y") == "1200";
		},
		std::chrono::seconds(20)));
	// The bound scene is item 0 and the badge, added above it, is item 1.
	EXPECT_EQ(stored("scene_1_items"), "2");
	EXPECT_EQ(stored("scene_1_item_1_source"), "Rested badge");
	obs_source_remove(badge);
}

// The vertical scenes saved to the global file and restored into a new
// runtime, with the edge cases of damaged and stale sections.

#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <obs.hpp>
#include <util/config-file.h>

#include "canvas/vertical-canvas.hpp"
#include "config/config-store.hpp"
#include "config/scene-list-store.hpp"
#include "obs-host.hpp"
#include "plugin/runtime.hpp"
#include "runtime-fixture.hpp"

using nbtest::HostLog;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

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
		RuntimeFixture::TearDown();
		if (gameplay)
			obs_source_remove(obs_scene_get_source(gameplay));
		if (camera)
			obs_source_remove(obs_scene_get_source(camera));
	}

	void build()
	{
		std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
		ASSERT_TRUE(create_runtime_from_current_profile());
	}
	void rebuild_from_disk()
	{
		{
			std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
			destroy_runtime();
		}
		reopen_global();
		build();
		std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
		restore_scene_list();
		reapply_scene_sources();
	}
	VerticalCanvas &canvas() { return *runtime_state().vertical_canvas; }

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
	build();
	ASSERT_TRUE(canvas().create_scene("Main"));
	ASSERT_TRUE(canvas().create_scene("Chat"));
	ASSERT_TRUE(canvas().create_scene("Third"));
	ASSERT_TRUE(canvas().assign_scene_source("Main", "Gameplay"));
	ASSERT_TRUE(canvas().assign_scene_source("Third", "Camera"));
	ASSERT_TRUE(canvas().set_active_scene("Chat"));

	size_t mark = HostLog::mark();
	save_scene_list_locked();
	EXPECT_TRUE(HostLog::contains(tag + "Scene list saved (4 scene(s))", mark));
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
	EXPECT_EQ(canvas().active_scene_source(), obs_scene_get_source(camera));
}

TEST_F(SceneList, EdgeCasesOfTheSavedSection)
{
	const struct {
		const char *what;
		const char *section; // written as the Scenes section, null for none
		std::vector<std::string> names;
		std::map<std::string, std::string> sources;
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
			std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
			destroy_runtime();
		}
		close_config_files();
		ensure_parent_directory(global_path());
		ASSERT_TRUE(nbtest::write_file(global_path(), c.section ? std::string("[Scenes]\n") + c.section
									: std::string("[VerticalCanvas]\n")));
		reopen_global();
		build();
		const size_t mark = HostLog::mark();
		{
			std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
			restore_scene_list();
			reapply_scene_sources();
		}
		EXPECT_TRUE(HostLog::contains(tag + c.line, mark));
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
	save_scene_list_locked();
	EXPECT_EQ(saved_section()["scene_0_source"], "Gone Scene");
	EXPECT_EQ(saved_section()["count"], "1");
}

TEST_F(SceneList, AShrinkingListLeavesStaleKeysThatNothingReads)
{
	use_no_profile();
	build();
	for (const char *name : {"B", "C", "D", "E"})
		ASSERT_TRUE(canvas().create_scene(name));
	save_scene_list_locked();
	EXPECT_EQ(saved_section()["count"], "5");
	for (const char *name : {"Scene 1", "C", "E"})
		ASSERT_TRUE(canvas().remove_scene(name));
	save_scene_list_locked();
	auto saved = saved_section();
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
	open_global_config_at("");
	build();
	ASSERT_TRUE(canvas().create_scene("Main"));
	const size_t mark = HostLog::mark();
	{
		std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
		save_scene_list();
		restore_scene_list();
	}
	EXPECT_FALSE(HostLog::contains("Scene list saved", mark));
	EXPECT_FALSE(HostLog::contains("Restored", mark));
	EXPECT_FALSE(HostLog::contains("No saved scenes", mark));
	EXPECT_EQ(canvas().scene_names(), (std::vector<std::string>{"Scene 1", "Main"}));
}

// Which vertical scene follows the main canvas's program scene, as a table:
// by UUID or by name, the first in the list's order, none for a scene no one
// follows or an empty program.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canvas/scene-follow.hpp"

namespace {

const std::vector<SceneFollow> list = {
	{"Idle", "", ""},
	{"Chat", "Just Chatting", "uuid-chat"},
	{"Play", "Gameplay", "uuid-play"},
	{"Play too", "Gameplay", "uuid-play"},
	{"Break", "BRB", ""},
	{"Renamed", "Old name", "uuid-renamed"},
};

struct Row {
	const char *program_name;
	const char *program_uuid;
	const char *expected;
};

TEST(SceneFollowLookup, TheFirstVerticalSceneThatFollowsTheProgram)
{
	const Row rows[] = {
		{"Just Chatting", "uuid-chat", "Chat"},
		// The first in the list's order.
		{"Gameplay", "uuid-play", "Play"},
		// Known by name alone (a list saved without the UUID).
		{"BRB", "uuid-brb", "Break"},
		// The UUID matches under another name than the one kept.
		{"New name", "uuid-renamed", "Renamed"},
		// A scene that took a followed scene's name.
		{"Gameplay", "uuid-other", "Play"},
		// No one follows it.
		{"Starting Soon", "uuid-soon", ""},
		// An empty name follows none, whatever the program.
		{"", "", ""},
		{"", "uuid-none", ""},
	};
	for (const Row &row : rows)
		EXPECT_EQ(vertical_scene_following(list, row.program_name, row.program_uuid), row.expected)
			<< row.program_name << " / " << row.program_uuid;
}

TEST(SceneFollowLookup, AnEmptyListFollowsNothing)
{
	EXPECT_EQ(vertical_scene_following({}, "Gameplay", "uuid-play"), "");
}

} // namespace

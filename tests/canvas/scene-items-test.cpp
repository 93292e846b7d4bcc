// A vertical scene's stack as the scene list stores it: a list stored
// before items were kept is the bound source alone, what is written reads
// back the same, a shorter stack blanks what the file held beyond it, and
// damaged values keep their defaults.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canvas/scene-items.hpp"

namespace {

using Keys = std::map<std::string, std::string>;

// The returned reader holds a reference to the map, so the map must outlive it. A missing key
// gives null while a blanked key gives "", and the pointer stays good until that entry changes.
FramingKeyReader reader_of(const Keys &keys)
{
	return [&keys](const std::string &key) -> const char * {
		auto found = keys.find(key);
		return found == keys.end() ? nullptr : found->second.c_str();
	};
}

// Assigns or adds and never erases, so the map's size counts every key written so far. The
// blanking test relies on that to show that old keys are emptied and not dropped.
FramingKeyWriter writer_of(Keys &keys)
{
	return [&keys](const std::string &key, const std::string &value) {
		keys[key] = value;
	};
}

// Sets a value in each kind of field: text, position, scale, bounds, crop and flags. The fractions
// (40.5, -12.25, 0.5, 0.75) are exact in binary, so comparing them for equality after a trip
// through text is sound.
SceneItemRecord camera()
{
	SceneItemRecord item;
	item.source_name = "Camera";
	item.source_uuid = "6f1c0e4e-0000-4000-8000-000000000001";
	item.pos_x = 40.5f;
	item.pos_y = -12.25f;
	item.scale_x = 0.5f;
	item.scale_y = 0.75f;
	item.rot = 90.0f;
	item.alignment = 0;
	item.bounds_type = 2;
	item.bounds_x = 1080.0f;
	item.bounds_y = 600.0f;
	item.bounds_alignment = 4;
	item.crop_to_bounds = true;
	item.crop_left = 10;
	item.crop_top = 20;
	item.crop_right = 30;
	item.crop_bottom = 40;
	item.visible = false;
	item.locked = true;
	return item;
}

// Sets just a name and one position. The damaged cases store the same two values, so comparing
// their result with this record also shows that the other fields kept their defaults.
SceneItemRecord chat()
{
	SceneItemRecord item;
	item.source_name = "Chat";
	item.pos_y = 1400.0f;
	return item;
}

TEST(SceneItemsStore, KeysSitBesideTheSceneName)
{
	EXPECT_EQ(scene_items_count_key(2), "scene_2_items");
	const std::vector<std::string> keys = scene_item_keys(2, 3);
	// Twenty keys for one entry, from kind to locked. The size check in WrittenStacksReadBack
	// counts on this number, so a new stored field changes both.
	EXPECT_EQ(keys.size(), 20u);
	EXPECT_EQ(keys.front(), "scene_2_item_3_kind");
	EXPECT_EQ(keys[1], "scene_2_item_3_source");
	EXPECT_EQ(keys.back(), "scene_2_item_3_locked");
}

TEST(SceneItemsStore, AListWithoutItemsIsTheBoundSourceAlone)
{
	const Keys keys = {{"scene_0_name", "Main"}, {"scene_0_source", "Gameplay"}};
	std::vector<std::string> problems;
	// Starts at a value the file does not hold, so the 0 expected below proves that the call
	// filled it in.
	uint64_t stored = 99;
	const std::vector<SceneItemRecord> items = read_scene_items(0, reader_of(keys), 64, &problems, &stored);
	ASSERT_EQ(items.size(), 1u);
	EXPECT_TRUE(items[0].bound);
	EXPECT_EQ(stored, 0u);
	EXPECT_TRUE(problems.empty());
}

TEST(SceneItemsStore, WrittenStacksReadBack)
{
	const std::vector<std::vector<SceneItemRecord>> stacks = {
		{bound_item_record()},
		{bound_item_record(), camera()},
		{camera(), bound_item_record(), chat()},
		{chat(), camera(), bound_item_record()},
	};
	for (const std::vector<SceneItemRecord> &stack : stacks) {
		SCOPED_TRACE(stack.size());
		Keys keys;
		write_scene_items(4, stack, 0, writer_of(keys));
		// One count key and twenty for each entry: a stack of two gives 41 keys, one of three
		// gives 61.
		EXPECT_EQ(keys.size(), 1 + 20 * stack.size());
		std::vector<std::string> problems;
		uint64_t stored = 0;
		EXPECT_EQ(read_scene_items(4, reader_of(keys), 64, &problems, &stored), stack);
		EXPECT_EQ(stored, stack.size());
		EXPECT_TRUE(problems.empty());
	}
}

TEST(SceneItemsStore, AShorterStackBlanksWhatTheFileHeldAndKeepsEveryKey)
{
	Keys keys;
	write_scene_items(1, {camera(), bound_item_record(), chat()}, 0, writer_of(keys));
	const size_t held = keys.size();
	const uint64_t stored = stored_scene_items(1, reader_of(keys));
	EXPECT_EQ(stored, 3u);
	// The old count tells the writer how far the file's entries reach. With 3 held and 1 written,
	// entries 1 and 2 are blanked; passing 0 would leave their old text in place.
	write_scene_items(1, {bound_item_record()}, stored, writer_of(keys));
	EXPECT_EQ(keys.size(), held);
	EXPECT_EQ(keys["scene_1_items"], "1");
	EXPECT_EQ(keys["scene_1_item_0_kind"], "bound");
	// Entry 0 was the camera before, so its name has to be blanked even though the entry itself is
	// still in use.
	EXPECT_EQ(keys["scene_1_item_0_source"], "");
	EXPECT_EQ(keys["scene_1_item_2_source"], "");
	EXPECT_EQ(read_scene_items(1, reader_of(keys), 64), (std::vector<SceneItemRecord>{bound_item_record()}));

	blank_scene_items(1, 3, writer_of(keys));
	EXPECT_EQ(keys.size(), held);
	EXPECT_EQ(keys["scene_1_items"], "");
	EXPECT_EQ(keys["scene_1_item_0_kind"], "");
}

TEST(SceneItemsStore, DamagedEntriesKeepTheirDefaults)
{
	// The problems column separates damage that is reported from entries passed over quietly. In
	// the last row four values are bad (pos_x, scale_x, crop_left and visible), so four problems
	// are expected while name and pos_y still count.
	struct Case {
		const char *what;
		Keys keys;
		std::vector<SceneItemRecord> items;
		size_t problems;
	} cases[] = {
		{"a count that is no number", {{"scene_0_items", "many"}}, {bound_item_record()}, 1},
		{"an unknown kind skipped",
		 {{"scene_0_items", "2"}, {"scene_0_item_0_kind", "shape"}, {"scene_0_item_1_kind", "bound"}},
		 {bound_item_record()},
		 1},
		{"a blanked entry skipped quietly",
		 {{"scene_0_items", "2"}, {"scene_0_item_0_kind", ""}, {"scene_0_item_1_kind", "bound"}},
		 {bound_item_record()},
		 0},
		{"no bound entry: one at the bottom",
		 {{"scene_0_items", "1"},
		  {"scene_0_item_0_kind", "source"},
		  {"scene_0_item_0_source", "Chat"},
		  {"scene_0_item_0_pos_y", "1400"}},
		 {bound_item_record(), chat()},
		 0},
		{"a second bound entry ignored",
		 {{"scene_0_items", "3"},
		  {"scene_0_item_0_kind", "bound"},
		  {"scene_0_item_1_kind", "source"},
		  {"scene_0_item_1_source", "Chat"},
		  {"scene_0_item_1_pos_y", "1400"},
		  {"scene_0_item_2_kind", "bound"}},
		 {bound_item_record(), chat()},
		 0},
		{"a source without a name or UUID skipped",
		 {{"scene_0_items", "1"}, {"scene_0_item_0_kind", "source"}},
		 {bound_item_record()},
		 0},
		{"numbers that are none keep their defaults",
		 {{"scene_0_items", "1"},
		  {"scene_0_item_0_kind", "source"},
		  {"scene_0_item_0_source", "Chat"},
		  {"scene_0_item_0_pos_y", "1400"},
		  {"scene_0_item_0_pos_x", "left"},
		  {"scene_0_item_0_scale_x", "nan"},
		  {"scene_0_item_0_crop_left", "1.5"},
		  {"scene_0_item_0_visible", "maybe"}},
		 {bound_item_record(), chat()},
		 4},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<std::string> problems;
		EXPECT_EQ(read_scene_items(0, reader_of(c.keys), 64, &problems), c.items);
		EXPECT_EQ(problems.size(), c.problems);
	}
}

TEST(SceneItemsStore, ReadingStopsAtTheLimit)
{
	Keys keys;
	// The bound entry is first of the eleven written, so it is among the four that are read and
	// none has to be added for it.
	std::vector<SceneItemRecord> stack = {bound_item_record()};
	for (int i = 0; i < 10; i++)
		stack.push_back(chat());
	write_scene_items(0, stack, 0, writer_of(keys));
	EXPECT_EQ(read_scene_items(0, reader_of(keys), 4).size(), 4u);
}

} // namespace

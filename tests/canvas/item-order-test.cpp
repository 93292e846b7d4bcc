// A vertical scene's item order as tables: the side of an item against the
// bound OBS source, where a new one goes, how the kept stack follows the
// host's order with missing items kept at their places, and the moves.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canvas/item-order.hpp"

namespace {

// A stack written as text, bottom to top: "B" the bound entry without an
// item in the host's scene, "X" the bound entry as item 9, a digit an item
// in the host's scene by id, "m" an item not in it (missing).
std::vector<StackEntry> stack_of(const std::string &text)
{
	std::vector<StackEntry> stack;
	for (const char c : text) {
		if (c == 'B')
			stack.push_back({0, true});
		else if (c == 'X')
			stack.push_back({9, true});
		else if (c == 'm')
			stack.push_back({0, false});
		else
			stack.push_back({c - '0', false});
	}
	return stack;
}

TEST(ItemOrder, SideAgainstTheBoundSource)
{
	struct Case {
		const char *stack;
		size_t index;
		ItemSide side;
	} cases[] = {
		{"1B2", 0, ItemSide::below}, {"1B2", 2, ItemSide::above}, {"m1B", 1, ItemSide::below},
		{"Bmm", 1, ItemSide::above}, {"12", 0, ItemSide::above},  {"12B3", 1, ItemSide::below},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.stack);
		EXPECT_EQ(side_of(stack_of(c.stack), c.index), c.side);
	}
}

TEST(ItemOrder, WhereANewItemGoes)
{
	struct Case {
		const char *stack;
		ItemSide side;
		size_t index;
	} cases[] = {
		{"B", ItemSide::above, 1},   {"B", ItemSide::below, 0},  {"1B2", ItemSide::above, 3},
		{"1B2", ItemSide::below, 1}, {"12", ItemSide::below, 0}, {"m1B", ItemSide::below, 2},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.stack);
		EXPECT_EQ(insert_index(stack_of(c.stack), c.side), c.index);
	}
}

// The merged stack as text: each entry's origin, "s<i>" from the stack,
// "h<i>" from the host.
std::string merged_text(const std::vector<MergedEntry> &merged)
{
	std::string text;
	for (const MergedEntry &entry : merged) {
		if (!text.empty())
			text += " ";
		text += (entry.from_host ? "h" : "s") + std::to_string(entry.index);
	}
	return text;
}

TEST(ItemOrder, TheKeptStackFollowsTheHost)
{
	struct Case {
		const char *what;
		const char *stack;
		std::vector<int64_t> host;
		std::vector<bool> keep;
		const char *merged;
	} cases[] = {
		{"nothing changed", "1X23", {1, 9, 2, 3}, {}, "s0 s1 s2 s3"},
		{"an item added on top", "X42", {9, 4, 2, 5}, {}, "s0 s1 s2 h3"},
		{"reordered in the host", "X42", {9, 2, 4}, {}, "s0 s2 s1"},
		{"an item moved below the bound source", "X42", {4, 9, 2}, {}, "s1 s0 s2"},
		{"the bound source moved above an item", "3X45", {3, 4, 9, 5}, {}, "s0 s2 s1 s3"},
		{"removed by the user", "X423", {9, 4, 3}, {true, true, false, true}, "s0 s1 s3"},
		{"its source gone: kept at its place", "X423", {9, 4, 3}, {}, "s0 s1 s2 s3"},
		{"missing kept above the one below it", "1mB2", {1, 2}, {}, "s0 s1 s2 s3"},
		{"missing with nothing below stays at the bottom", "mm1B", {1}, {}, "s0 s1 s2 s3"},
		{"missing follows the one below it when that moves", "1mB2", {2, 1}, {}, "s3 s0 s1 s2"},
		{"missing whose neighbour went goes above the next one below",
		 "31mB",
		 {3},
		 {true, false, true, true},
		 "s0 s2 s3"},
		{"an empty host keeps the missing and the bound place", "mBm", {}, {}, "s0 s1 s2"},
		{"an item from the host added below everything", "X4", {7, 9, 4}, {}, "h0 s0 s1"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<bool> keep = c.keep;
		const std::vector<StackEntry> stack = stack_of(c.stack);
		// By default an entry outside the host's scene is kept (missing).
		if (keep.empty())
			keep.assign(stack.size(), true);
		EXPECT_EQ(merged_text(merge_host_order(stack, c.host, keep)), c.merged);
	}
}

TEST(ItemOrder, HostPositionIsAboveTheNearestItemBelowThatIsThere)
{
	// Host positions by id: 1 at 0, a fill at 1 under the bound item 9 at
	// 2, 3 at 3.
	auto position_of = [](int64_t id) {
		return id == 1 ? 0 : id == 9 ? 2 : 3;
	};
	struct Case {
		const char *stack;
		size_t index;
		int position;
	} cases[] = {
		{"m1X3", 0, 0}, {"1mX3", 1, 1}, {"1Xm3", 2, 3}, {"1X3m", 3, 4}, {"mmB", 1, 0}, {"1mB", 2, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.stack);
		EXPECT_EQ(host_position(stack_of(c.stack), c.index, position_of), c.position);
	}
}

TEST(ItemOrder, Moves)
{
	struct Case {
		size_t count, index;
		StackMove move;
		std::vector<size_t> order;
	} cases[] = {
		{3, 0, StackMove::up, {1, 0, 2}},     {3, 2, StackMove::up, {0, 1, 2}},
		{3, 1, StackMove::down, {1, 0, 2}},   {3, 0, StackMove::down, {0, 1, 2}},
		{4, 1, StackMove::top, {0, 2, 3, 1}}, {4, 2, StackMove::bottom, {2, 0, 1, 3}},
		{2, 5, StackMove::up, {0, 1}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.count) + " " + std::to_string(c.index));
		EXPECT_EQ(move_entry(c.count, c.index, c.move), c.order);
	}
	// A step up past the bound entry puts the item above it.
	const std::vector<StackEntry> stack = stack_of("1B2");
	const std::vector<size_t> order = move_entry(stack.size(), 0, StackMove::up);
	std::vector<StackEntry> moved;
	for (size_t i : order)
		moved.push_back(stack[i]);
	EXPECT_EQ(side_of(moved, 1), ItemSide::above);
}

} // namespace

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The order of a vertical scene's items, host free. A vertical scene is a
// stack, bottom to top, of its OBS scene (the bound source, framed by the
// canvas) and any number of other items. The host holds the items that are
// there now; the canvas also keeps those whose source is missing (not in
// this scene collection, removed, or the collection still loading), at the
// place they had, so that each comes back there when its source appears.

// Where an item sits against the bound OBS source.
enum class ItemSide { below, above };

// One entry of the kept stack: `id` the host's item id while the item is in
// the host's scene, 0 while it is not (a missing source, the bound source
// unbound); `bound` for the bound OBS source's entry.
struct StackEntry {
	int64_t id = 0;
	bool bound = false;
};

// The side of the entry at `index`: below when the bound entry is above it.
// A stack without a bound entry has every item above.
ItemSide side_of(const std::vector<StackEntry> &stack, size_t index);

// Where a new item goes into the stack (an index to insert at): an item
// added above goes on top of everything, one added below directly under the
// bound entry (so above what was below already: the bottom of the stack
// stays where it was), at the bottom when there is no bound entry.
size_t insert_index(const std::vector<StackEntry> &stack, ItemSide side);

// How the kept stack follows the host's order after the host's scene
// changed (items added, removed or reordered there, by the canvas or by
// obs-websocket). `host` is the host's items bottom to top, by id; `keep`
// tells for an entry that is no longer (or not) in the host's scene whether
// it stays: the bound entry always stays, an item whose source went missing
// stays, one removed from the scene while its source lives goes.
// The result lists, bottom to top, where each entry of the new stack comes
// from: an index into `stack`, or `from_host` for an item that is in the
// host's scene and not yet in the stack (its index into `host` in
// host_index).
struct MergedEntry {
	bool from_host = false;
	size_t index = 0;
};
std::vector<MergedEntry> merge_host_order(const std::vector<StackEntry> &stack, const std::vector<int64_t> &host,
					  const std::vector<bool> &keep);

// The host's order position for the entry at `index` of `stack` once it is
// added to the host's scene: directly above the nearest entry below it that
// is in the host's scene, whose position `position_of` gives (a host that
// puts something of its own under an entry, the bound source's fill, gives
// the entry's own position); 0 when there is none.
template<typename PositionOf>
int host_position(const std::vector<StackEntry> &stack, size_t index, PositionOf position_of)
{
	for (size_t below = index; below-- > 0;)
		if (stack[below].id != 0)
			return position_of(stack[below].id) + 1;
	return 0;
}

// The moves of one entry a user makes (as the host's own order moves):
// one step up or down, to the top or the bottom. A step past the bound entry
// changes the item's side. Returns the stack reordered (as indices into
// `stack`, bottom to top); the same order when the move goes nowhere.
enum class StackMove { up, down, top, bottom };
std::vector<size_t> move_entry(size_t count, size_t index, StackMove move);

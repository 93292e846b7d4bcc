#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "canvas/framing.hpp"

// One entry of a vertical scene's stack as the canvas keeps it and the scene
// list stores it: the bound OBS source's place, or another item with its
// source and transform as the host holds them. Host free.
struct SceneItemRecord {
	// The bound OBS source's place in the stack (its source, framing and
	// transform are the vertical scene's own); the fields below are unused.
	bool bound = false;
	std::string source_name;
	// Preferred over the name when the source is looked up again.
	std::string source_uuid;
	float pos_x = 0.0f;
	float pos_y = 0.0f;
	float scale_x = 1.0f;
	float scale_y = 1.0f;
	float rot = 0.0f;
	// The host's OBS_ALIGN_* bits: top left.
	uint32_t alignment = 5;
	// The host's obs_bounds_type (0: none).
	uint32_t bounds_type = 0;
	float bounds_x = 0.0f;
	float bounds_y = 0.0f;
	uint32_t bounds_alignment = 0;
	bool crop_to_bounds = false;
	int32_t crop_left = 0;
	int32_t crop_top = 0;
	int32_t crop_right = 0;
	int32_t crop_bottom = 0;
	bool visible = true;
	bool locked = false;

	bool operator==(const SceneItemRecord &other) const;
	bool operator!=(const SceneItemRecord &other) const { return !(*this == other); }
};

// The most entries of one vertical scene's stack that are read, and that a
// save blanks beyond a shorter stack (a file's count may be damaged).
inline constexpr size_t max_scene_items = 256;

// The bound OBS source's entry.
inline SceneItemRecord bound_item_record()
{
	SceneItemRecord record;
	record.bound = true;
	return record;
}

// The stored stack of the vertical scene at a position of the list, beside
// its name key, bottom to top: scene_<i>_items (how many entries), then per
// entry j scene_<i>_item_<j>_kind ("bound" or "source"), _source, _uuid,
// _pos_x, _pos_y, _scale_x, _scale_y, _rot, _align, _bounds_type,
// _bounds_x, _bounds_y, _bounds_align, _crop_to_bounds, _crop_left,
// _crop_top, _crop_right, _crop_bottom, _visible, _locked.
std::string scene_items_count_key(uint64_t index);
std::vector<std::string> scene_item_keys(uint64_t index, uint64_t entry);

// A list stored before items were kept has no count: the stack is the bound
// source alone. Entries are read up to max_entries; an empty or unknown kind
// is skipped, a value that is no value keeps its field's default, each such
// key adding one line to `problems`. A stack without a bound entry gets one
// at the bottom. `stored` (when given) is the count the file holds, so that
// a save blanks what it no longer needs.
std::vector<SceneItemRecord> read_scene_items(uint64_t index, const FramingKeyReader &read, size_t max_entries,
					      std::vector<std::string> *problems = nullptr, uint64_t *stored = nullptr);
// Writes every entry and blanks (empties, never drops: a save keeps every
// key a file held) the entries from items.size() up to `stored`.
void write_scene_items(uint64_t index, const std::vector<SceneItemRecord> &items, uint64_t stored,
		       const FramingKeyWriter &write);
// Empties the count and the entries up to `stored` (a blanked position).
void blank_scene_items(uint64_t index, uint64_t stored, const FramingKeyWriter &write);
// The stored count at a position (0 when none or not a number).
uint64_t stored_scene_items(uint64_t index, const FramingKeyReader &read);

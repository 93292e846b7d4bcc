/*
 * Turns a vertical scene's item stack into flat text keys and back, through reader and writer
 * callbacks that the caller supplies. Reading takes the count first, then each entry's kind, and
 * only a source entry has its other fields parsed, each over the record's default. Writing goes
 * the other way and empties leftover entries. The count found by a read has to reach the next
 * write or blank, since the list returned may be shorter than what is stored.
 */
#include "canvas/scene-items.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Indexes field_suffixes, so both lists must keep the same order. The kind stays first:
// write_scene_items() empties a bound entry from field_source onwards. A field added before
// field_count is blanked with the rest, but needs its own line in the reader, the writer and
// operator==.
enum Field {
	field_kind,
	field_source,
	field_uuid,
	field_pos_x,
	field_pos_y,
	field_scale_x,
	field_scale_y,
	field_rot,
	field_align,
	field_bounds_type,
	field_bounds_x,
	field_bounds_y,
	field_bounds_align,
	field_crop_to_bounds,
	field_crop_left,
	field_crop_top,
	field_crop_right,
	field_crop_bottom,
	field_visible,
	field_locked,
	field_count
};

const char *const field_suffixes[field_count] = {"_kind",         "_source",         "_uuid",      "_pos_x",
						 "_pos_y",        "_scale_x",        "_scale_y",   "_rot",
						 "_align",        "_bounds_type",    "_bounds_x",  "_bounds_y",
						 "_bounds_align", "_crop_to_bounds", "_crop_left", "_crop_top",
						 "_crop_right",   "_crop_bottom",    "_visible",   "_locked"};

// These words are stored in the file: entries saved under another spelling would be skipped on
// reading.
constexpr const char *kind_bound = "bound";
constexpr const char *kind_source = "source";

// For example, index 2, entry 0 and field_pos_x give "scene_2_item_0_pos_x".
std::string key_of(uint64_t index, uint64_t entry, Field field)
{
	return "scene_" + std::to_string(index) + "_item_" + std::to_string(entry) + field_suffixes[field];
}

// A null becomes an empty string, and so does a value of spaces alone, which the readers then
// treat as absent. Only spaces are cut, not tabs.
std::string trimmed(const char *stored)
{
	std::string text = stored ? stored : "";
	while (!text.empty() && text.back() == ' ')
		text.pop_back();
	size_t start = 0;
	while (start < text.size() && text[start] == ' ')
		start++;
	return text.substr(start);
}

// Gives the shortest text that parses back to the same float, whatever the locale: 0.1f is stored
// as "0.1". The buffer gets no terminator, so the string ends at result.ptr.
std::string float_text(float value)
{
	char buffer[32];
	const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
	return std::string(buffer, result.ptr);
}

// True only when the whole text is one number in T's range: "12px" fails, and so does "-1" for an
// unsigned T. A leading plus is stepped over because from_chars refuses it.
template<typename T> bool parse_number(const std::string &text, T &value)
{
	const char *begin = text.data();
	const char *end = begin + text.size();
	if (begin < end && *begin == '+')
		begin++;
	const auto result = std::from_chars(begin, end, value);
	return result.ec == std::errc() && result.ptr == end;
}

// Reads the fields of one entry. Its setters leave the value alone when the key is empty or
// unusable, so the record's defaults show through. It borrows the reader and the problem list, and
// must not outlive them.
struct EntryReader {
	const FramingKeyReader &read;
	uint64_t index;
	uint64_t entry;
	std::vector<std::string> *problems;

	void note(const std::string &key, const std::string &text) const
	{
		if (problems)
			problems->push_back("key '" + key + "' holds '" + text.substr(0, 64) + "' — default kept");
	}
	// The stored text of a field; empty when absent.
	std::string text(Field field) const { return trimmed(read(key_of(index, entry, field))); }
	void number(Field field, float &value) const
	{
		const std::string stored = text(field);
		float parsed = 0.0f;
		if (stored.empty())
			return;
		// from_chars also accepts "inf" and "nan", which are no use as a position or scale.
		// Parsing into a local keeps a half-read value such as the 12 of "12px" out of the record.
		if (parse_number(stored, parsed) && std::isfinite(parsed))
			value = parsed;
		else
			note(key_of(index, entry, field), stored);
	}
	template<typename T> void integer(Field field, T &value) const
	{
		const std::string stored = text(field);
		T parsed = 0;
		if (stored.empty())
			return;
		if (parse_number(stored, parsed))
			value = parsed;
		else
			note(key_of(index, entry, field), stored);
	}
	void flag(Field field, bool &value) const
	{
		const std::string stored = text(field);
		if (stored.empty())
			return;
		if (stored == "1" || stored == "true")
			value = true;
		else if (stored == "0" || stored == "false")
			value = false;
		else
			note(key_of(index, entry, field), stored);
	}
};

} // namespace

// Floats are compared exactly, which works across a save because float_text() loses nothing.
bool SceneItemRecord::operator==(const SceneItemRecord &other) const
{
	return bound == other.bound && source_name == other.source_name && source_uuid == other.source_uuid &&
	       pos_x == other.pos_x && pos_y == other.pos_y && scale_x == other.scale_x && scale_y == other.scale_y &&
	       rot == other.rot && alignment == other.alignment && bounds_type == other.bounds_type &&
	       bounds_x == other.bounds_x && bounds_y == other.bounds_y && bounds_alignment == other.bounds_alignment &&
	       crop_to_bounds == other.crop_to_bounds && crop_left == other.crop_left && crop_top == other.crop_top &&
	       crop_right == other.crop_right && crop_bottom == other.crop_bottom && visible == other.visible &&
	       locked == other.locked;
}

std::string scene_items_count_key(uint64_t index)
{
	return "scene_" + std::to_string(index) + "_items";
}

std::vector<std::string> scene_item_keys(uint64_t index, uint64_t entry)
{
	std::vector<std::string> keys;
	for (int field = 0; field < field_count; field++)
		keys.push_back(key_of(index, entry, static_cast<Field>(field)));
	return keys;
}

// Anything but a plain number, "5x" included, counts as nothing stored.
uint64_t stored_scene_items(uint64_t index, const FramingKeyReader &read)
{
	const std::string text = trimmed(read(scene_items_count_key(index)));
	uint64_t count = 0;
	if (text.empty() || !parse_number(text, count))
		return 0;
	return count;
}

// Skipped entries close up: with five stored and two of unknown kind, three source entries come
// back as 0 to 2. A save then needs the five from `stored` to empty entries 3 and 4.
std::vector<SceneItemRecord> read_scene_items(uint64_t index, const FramingKeyReader &read, size_t max_entries,
					      std::vector<std::string> *problems, uint64_t *stored)
{
	const std::string count_text = trimmed(read(scene_items_count_key(index)));
	uint64_t count = 0;
	if (!count_text.empty() && !parse_number(count_text, count) && problems)
		problems->push_back("key '" + scene_items_count_key(index) + "' holds '" + count_text.substr(0, 64) +
				    "' — no items read");
	if (stored)
		*stored = count;

	std::vector<SceneItemRecord> items;
	bool bound_seen = false;
	for (uint64_t entry = 0; entry < count && items.size() < max_entries; entry++) {
		const EntryReader in{read, index, entry, problems};
		const std::string kind = in.text(field_kind);
		SceneItemRecord item;
		if (kind == kind_bound) {
			// One place for the bound source; a second is no entry.
			if (bound_seen)
				continue;
			bound_seen = true;
			item.bound = true;
			items.push_back(item);
			continue;
		}
		if (kind != kind_source) {
			if (!kind.empty() && problems)
				problems->push_back("key '" + key_of(index, entry, field_kind) + "' holds '" +
						    kind.substr(0, 64) + "' — entry skipped");
			continue;
		}
		item.source_name = in.text(field_source);
		item.source_uuid = in.text(field_uuid);
		// Either one is enough to look the source up again; with neither, the entry could never be
		// bound.
		if (item.source_name.empty() && item.source_uuid.empty())
			continue;
		in.number(field_pos_x, item.pos_x);
		in.number(field_pos_y, item.pos_y);
		in.number(field_scale_x, item.scale_x);
		in.number(field_scale_y, item.scale_y);
		in.number(field_rot, item.rot);
		in.integer(field_align, item.alignment);
		// Any 32-bit number passes here; apply_record() turns one beyond the host's last bounds
		// type into no bounds.
		in.integer(field_bounds_type, item.bounds_type);
		in.number(field_bounds_x, item.bounds_x);
		in.number(field_bounds_y, item.bounds_y);
		in.integer(field_bounds_align, item.bounds_alignment);
		in.flag(field_crop_to_bounds, item.crop_to_bounds);
		// Negative crops are kept as read and raised to zero only when applied to an item.
		in.integer(field_crop_left, item.crop_left);
		in.integer(field_crop_top, item.crop_top);
		in.integer(field_crop_right, item.crop_right);
		in.integer(field_crop_bottom, item.crop_bottom);
		in.flag(field_visible, item.visible);
		in.flag(field_locked, item.locked);
		items.push_back(item);
	}
	// The front of the list is the bottom of the stack, so the added entry lies below every other
	// item.
	if (!bound_seen) {
		SceneItemRecord bound;
		bound.bound = true;
		items.insert(items.begin(), bound);
	}
	return items;
}

void write_scene_items(uint64_t index, const std::vector<SceneItemRecord> &items, uint64_t stored,
		       const FramingKeyWriter &write)
{
	write(scene_items_count_key(index), std::to_string(items.size()));
	for (size_t entry = 0; entry < items.size(); entry++) {
		const SceneItemRecord &item = items[entry];
		auto put = [&](Field field, const std::string &value) {
			write(key_of(index, entry, field), value);
		};
		if (item.bound) {
			put(field_kind, kind_bound);
			// The rest of the entry is the vertical scene's own: emptied, so
			// that an entry that held an item before holds nothing stale.
			for (int field = field_source; field < field_count; field++)
				put(static_cast<Field>(field), "");
			continue;
		}
		put(field_kind, kind_source);
		put(field_source, item.source_name);
		put(field_uuid, item.source_uuid);
		put(field_pos_x, float_text(item.pos_x));
		put(field_pos_y, float_text(item.pos_y));
		put(field_scale_x, float_text(item.scale_x));
		put(field_scale_y, float_text(item.scale_y));
		put(field_rot, float_text(item.rot));
		put(field_align, std::to_string(item.alignment));
		put(field_bounds_type, std::to_string(item.bounds_type));
		put(field_bounds_x, float_text(item.bounds_x));
		put(field_bounds_y, float_text(item.bounds_y));
		put(field_bounds_align, std::to_string(item.bounds_alignment));
		put(field_crop_to_bounds, item.crop_to_bounds ? "1" : "0");
		put(field_crop_left, std::to_string(item.crop_left));
		put(field_crop_top, std::to_string(item.crop_top));
		put(field_crop_right, std::to_string(item.crop_right));
		put(field_crop_bottom, std::to_string(item.crop_bottom));
		put(field_visible, item.visible ? "1" : "0");
		put(field_locked, item.locked ? "1" : "0");
	}
	// With five stored and three items, entries 3 and 4 are emptied; a stack that grew leaves
	// nothing to do. An emptied kind is later skipped without a problem line.
	for (uint64_t entry = items.size(); entry < std::min<uint64_t>(stored, max_scene_items); entry++)
		for (const std::string &key : scene_item_keys(index, entry))
			write(key, "");
}

// The caller must fetch the stored count beforehand: once the count key is empty,
// stored_scene_items() returns 0 and the old entries could no longer be found.
void blank_scene_items(uint64_t index, uint64_t stored, const FramingKeyWriter &write)
{
	write(scene_items_count_key(index), "");
	for (uint64_t entry = 0; entry < std::min<uint64_t>(stored, max_scene_items); entry++)
		for (const std::string &key : scene_item_keys(index, entry))
			write(key, "");
}

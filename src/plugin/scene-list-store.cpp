#include "plugin/scene-list-store.hpp"

#include <algorithm>

#include "canvas/framing.hpp"
#include "canvas/scene-items.hpp"
#include "canvas/vertical-canvas.hpp"
#include "config/config-store.hpp"
#include "config/setting-limits.hpp"
#include "base/module-log.hpp"
#include "plugin/runtime.hpp"

namespace {

// The OBS scene a vertical scene follows; absent in lists saved before
// vertical scenes followed one (they follow none).
std::string scene_follow_key(uint64_t index)
{
	return "scene_" + std::to_string(index) + "_follow";
}

std::string scene_follow_uuid_key(uint64_t index)
{
	return "scene_" + std::to_string(index) + "_follow_uuid";
}

// The number of consecutive positions from 0 that carry a name key.
uint64_t count_stored_entries(config_t *global)
{
	// Stops at the first gap: name keys at 0, 1 and 3 give 2. It asks for the key, not for text in
	// it.
	uint64_t count = 0;
	while (count < max_scanned_scene_positions &&
	       config_has_user_value(global, scenes_section, scene_name_key(count).c_str()))
		count++;
	return count;
}

// The number of positions the names read from a damaged file reach: one past
// the highest position that has a name key.
uint64_t positions_named_in(const std::vector<std::string> &keys)
{
	uint64_t reach = 0;
	for (const std::string &key : keys) {
		const std::string prefix = "scene_";
		const std::string suffix = "_name";
		if (key.size() <= prefix.size() + suffix.size() || key.compare(0, prefix.size(), prefix) != 0 ||
		    key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
			continue;
		uint64_t position = 0;
		const std::string digits = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
		if (parse_stored_count(digits.c_str(), position) && position < max_scanned_scene_positions)
			reach = std::max(reach, position + 1);
	}
	return reach;
}

} // namespace

void save_scene_list_to(Runtime &runtime, config_t *global, VerticalCanvas *canvas)
{
	Runtime::SceneListOwner &owner = runtime.scene_list_owner;
	// A canvas shut down has no list of its own any more.
	if (!global || !canvas || !canvas->initialised())
		return;
	// A list this canvas never read is someone's saved work: keep it.
	if (owner.canvas != canvas && config_has_user_value(global, scenes_section, scene_count_key)) {
		nb_log(LOG_INFO, "Scene list not saved — the saved list was not loaded into this canvas");
		return;
	}
	if (owner.canvas != canvas)
		owner = {canvas, false, {}};

	const std::vector<std::string> names = canvas->scene_names();
	const std::string active = canvas->active_scene_name();
	const SceneListSavePlan plan = plan_scene_list_save(names.size(), owner.has_tail ? &owner.tail : nullptr);
	const FramingKeyWriter writer = [global](const std::string &key, const std::string &value) {
		config_set_string(global, scenes_section, key.c_str(), value.c_str());
	};
	const FramingKeyReader reader = [global](const std::string &key) {
		return config_get_string(global, scenes_section, key.c_str());
	};

	config_set_uint(global, scenes_section, scene_count_key, plan.count);
	config_set_string(global, scenes_section, active_scene_key, active.c_str());
	for (size_t i = 0; i < names.size(); i++) {
		config_set_string(global, scenes_section, scene_name_key(i).c_str(), names[i].c_str());
		config_set_string(global, scenes_section, scene_source_key(i).c_str(),
				  canvas->scene_source(names[i]).c_str());
		config_set_string(global, scenes_section, scene_source_uuid_key(i).c_str(),
				  canvas->scene_source_uuid(names[i]).c_str());
		write_framing(i, canvas->scene_framing(names[i]), writer);
		// A scene that follows none, in a file that never held the keys at
		// its position, is stored as before.
		const std::string follow = canvas->scene_follow(names[i]);
		if (!follow.empty() || config_has_user_value(global, scenes_section, scene_follow_key(i).c_str())) {
			config_set_string(global, scenes_section, scene_follow_key(i).c_str(), follow.c_str());
			config_set_string(global, scenes_section, scene_follow_uuid_key(i).c_str(),
					  canvas->scene_follow_uuid(names[i]).c_str());
		}
		// A scene that is its OBS scene alone, in a file that never held
		// items at its position, is stored as before items were kept.
		const std::vector<SceneItemRecord> stack = canvas->scene_stack(names[i]);
		const bool has_count = config_has_user_value(global, scenes_section, scene_items_count_key(i).c_str());
		if (stack.size() > 1 || has_count)
			write_scene_items(i, stack, stored_scene_items(i, reader), writer);
	}
	for (uint64_t position : plan.blank_positions) {
		config_set_string(global, scenes_section, scene_name_key(position).c_str(), "");
		config_set_string(global, scenes_section, scene_source_key(position).c_str(), "");
		config_set_string(global, scenes_section, scene_source_uuid_key(position).c_str(), "");
		blank_framing(position, writer);
		for (const std::string &key : {scene_follow_key(position), scene_follow_uuid_key(position)})
			if (config_has_user_value(global, scenes_section, key.c_str()))
				config_set_string(global, scenes_section, key.c_str(), "");
		if (config_has_user_value(global, scenes_section, scene_items_count_key(position).c_str()))
			blank_scene_items(position, stored_scene_items(position, reader), writer);
	}
	if (owner.has_tail) {
		owner.tail.loaded_positions.clear();
		for (size_t i = 0; i < names.size(); i++)
			owner.tail.loaded_positions.push_back(i);
	}

	if (!save_config_file(global))
		nb_log(LOG_WARNING, "Failed to save global config");
	nb_log(LOG_INFO, "Scene list saved (%zu scene(s))", names.size());
}

void restore_scene_list_from(Runtime &runtime, config_t *global, VerticalCanvas *canvas)
{
	Runtime::SceneListOwner &owner = runtime.scene_list_owner;
	std::string &damage_told_for = runtime.damage_told_for;
	if (!global || !canvas)
		return;
	owner = {canvas, false, {}};

	// A file that could not be read whole: its list is what could be read,
	// and the file as it was is kept beside it.
	const GlobalFileRead file = global == global_config() ? global_file_read() : GlobalFileRead{};
	const bool damaged = file.scenes_damaged;
	const std::string damage = damaged ? file.path + "\n" + file.copy_path : std::string();
	const bool tell_damage = damaged && damage != damage_told_for;
	if (tell_damage)
		damage_told_for = damage;

	const char *count_text = config_get_string(global, scenes_section, scene_count_key);
	uint64_t count = 0;
	if (count_text && !parse_stored_count(count_text, count)) {
		// The entries are still there: read what the file holds.
		count = count_stored_entries(global);
		nb_log(LOG_WARNING, "Saved scene count '%.64s' is not a number — reading the %llu stored entries",
		       count_text, static_cast<unsigned long long>(count));
	}
	if (damaged) {
		// The count's line may be the one lost, or the entries past it.
		const uint64_t named = positions_named_in(file.scene_keys);
		if (named > count)
			count = named;
	}
	if (count == 0) {
		if (tell_damage)
			nb_log(LOG_WARNING,
			       "Scene list in '%s' could not be read — the vertical canvas starts with Scene 1; the file "
			       "as it was is kept as '%s'",
			       file.path.c_str(), file.copy_path.c_str());
		else
			nb_log(LOG_INFO, "No saved scenes — keeping default Scene 1");
		return;
	}

	canvas->remove_scene("Scene 1");

	// A damaged count must not keep the UI thread walking missing keys.
	uint64_t positions = count;
	if (positions > max_scanned_scene_positions) {
		nb_log(LOG_WARNING, "Saved scene count %llu is out of range — reading the first %llu",
		       static_cast<unsigned long long>(count),
		       static_cast<unsigned long long>(max_scanned_scene_positions));
		positions = max_scanned_scene_positions;
	}

	struct Entry {
		uint64_t position;
		std::string name;
		std::string source;
		// Absent in lists saved before UUIDs were kept: the name alone then.
		std::string source_uuid;
		// Absent keys: cover-and-centre.
		Framing framing;
		// Bottom to top, the OBS scene's place among the other items;
		// absent keys: the OBS scene alone.
		std::vector<SceneItemRecord> stack;
		// Absent keys: follows none.
		std::string follow;
		std::string follow_uuid;
	};
	std::vector<Entry> entries;
	uint64_t read = 0;
	for (; read < positions && entries.size() < max_vertical_scenes; read++) {
		const char *name = config_get_string(global, scenes_section, scene_name_key(read).c_str());
		if (!name || !*name)
			continue;
		const char *source = config_get_string(global, scenes_section, scene_source_key(read).c_str());
		const char *uuid = config_get_string(global, scenes_section, scene_source_uuid_key(read).c_str());
		std::vector<std::string> problems;
		const Framing framing = read_framing(
			read,
			[global](const std::string &key) {
				return config_get_string(global, scenes_section, key.c_str());
			},
			&problems);
		for (const std::string &problem : problems)
			nb_log(LOG_WARNING, "Saved framing of vertical scene '%s': %s", name, problem.c_str());
		problems.clear();
		std::vector<SceneItemRecord> stack = read_scene_items(
			read,
			[global](const std::string &key) {
				return config_get_string(global, scenes_section, key.c_str());
			},
			max_scene_items, &problems);
		for (const std::string &problem : problems)
			nb_log(LOG_WARNING, "Saved items of vertical scene '%s': %s", name, problem.c_str());
		const char *follow = config_get_string(global, scenes_section, scene_follow_key(read).c_str());
		const char *follow_uuid =
			config_get_string(global, scenes_section, scene_follow_uuid_key(read).c_str());
		entries.push_back({read, name, source ? source : "", uuid ? uuid : "", framing, std::move(stack),
				   follow ? follow : "", follow_uuid ? follow_uuid : ""});
	}
	if (read < count) {
		if (entries.size() >= max_vertical_scenes)
			nb_log(LOG_WARNING,
			       "Saved scene list holds %llu entries — the first %zu are loaded (a vertical canvas holds "
			       "at most %zu), the rest stay in the file",
			       static_cast<unsigned long long>(count), entries.size(), max_vertical_scenes);
		owner.has_tail = true;
		owner.tail.stored_count = count;
		owner.tail.positions_read = read;
	}

	std::vector<std::string> names;
	names.reserve(entries.size());
	for (const Entry &entry : entries)
		names.push_back(entry.name);
	const std::vector<std::string> unique = unique_scene_names(names);
	for (size_t i = 0; i < entries.size(); i++) {
		if (unique[i] != entries[i].name)
			nb_log(LOG_WARNING, "Saved vertical scene name '%s' is used twice — restored as '%s'",
			       entries[i].name.c_str(), unique[i].c_str());
		canvas->create_scene(unique[i]);
		canvas->set_scene_framing(unique[i], entries[i].framing);
		if (!entries[i].source.empty())
			canvas->assign_scene_source(unique[i], entries[i].source, entries[i].source_uuid);
		if (entries[i].stack.size() > 1)
			canvas->set_scene_stack(unique[i], entries[i].stack);
		if (!entries[i].follow.empty())
			canvas->set_scene_follow(unique[i], entries[i].follow, entries[i].follow_uuid);
		if (owner.has_tail)
			owner.tail.loaded_positions.push_back(entries[i].position);
	}

	const char *active = config_get_string(global, scenes_section, active_scene_key);
	if (active && *active)
		canvas->set_active_scene(active);

	if (tell_damage)
		nb_log(LOG_WARNING,
		       "Scene list in '%s' could not be read whole — restored the %zu scene(s) that could be read; "
		       "the file as it was is kept as '%s'",
		       file.path.c_str(), entries.size(), file.copy_path.c_str());
	nb_log(LOG_INFO, "Restored %llu scene(s), active: %s", static_cast<unsigned long long>(count),
	       active ? active : "(none)");
}

void reapply_scene_sources_of(VerticalCanvas *canvas)
{
	if (!canvas)
		return;
	for (const std::string &name : canvas->scene_names()) {
		const std::string source = canvas->scene_source(name);
		if (source.empty())
			continue;
		nb_log(LOG_INFO, "Re-applying source '%s' → scene '%s'", source.c_str(), name.c_str());
		canvas->assign_scene_source(name, source, canvas->scene_source_uuid(name));
	}
}

void release_scene_list_of(Runtime &runtime, const VerticalCanvas *canvas)
{
	if (runtime.scene_list_owner.canvas == canvas)
		runtime.scene_list_owner = {};
}

void save_scene_list(Runtime &runtime)
{
	save_scene_list_to(runtime, global_config(), runtime.vertical_canvas.get());
	// Every change of the list is saved: the per-scene hotkeys follow it.
	runtime.refresh_remote_control();
}

void restore_scene_list(Runtime &runtime)
{
	restore_scene_list_from(runtime, global_config(), runtime.vertical_canvas.get());
	runtime.scene_list_restored = runtime.vertical_canvas != nullptr;
	runtime.refresh_remote_control();
}

void reapply_scene_sources(Runtime &runtime)
{
	reapply_scene_sources_of(runtime.vertical_canvas.get());
}

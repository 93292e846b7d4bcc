/*
 * Writes the canvas's scenes to the global configuration by position and rebuilds them from there.
 * The functions that take a configuration or canvas do the work and return quietly when one is
 * null; the others pass in the objects of the shared runtime state. Of these, only
 * save_scene_list_locked takes the runtime mutex itself. Restoring creates each scene before it
 * assigns its source, and picks the active scene at the end.
 */
#include "config/scene-list-store.hpp"

#include <mutex>

#include "canvas/vertical-canvas.hpp"
#include "config/config-store.hpp"
#include "plugin/module-log.hpp"
#include "plugin/runtime.hpp"

// The keys of one position share its index, counted from 0: scene_0_name, scene_0_source,
// scene_0_source_uuid. Changing the pattern would make lists already on disk unreadable.
std::string scene_name_key(uint64_t index)
{
	return "scene_" + std::to_string(index) + "_name";
}

std::string scene_source_key(uint64_t index)
{
	return "scene_" + std::to_string(index) + "_source";
}

std::string scene_source_uuid_key(uint64_t index)
{
	return "scene_" + std::to_string(index) + "_source_uuid";
}

void save_scene_list_to(config_t *global, VerticalCanvas *canvas)
{
	if (!global || !canvas)
		return;

	const std::vector<std::string> names = canvas->scene_names();
	const std::string active = canvas->active_scene_name();

	config_set_uint(global, scenes_section, "count", names.size());
	config_set_string(global, scenes_section, "activescene", active.c_str());
	// Entries past the new count are not deleted: going from three scenes to two leaves the
	// scene_2 keys in the file, and the count keeps restore from reading them.
	for (size_t i = 0; i < names.size(); i++) {
		config_set_string(global, scenes_section, scene_name_key(i).c_str(), names[i].c_str());
		config_set_string(global, scenes_section, scene_source_key(i).c_str(),
				  canvas->scene_source(names[i]).c_str());
		config_set_string(global, scenes_section, scene_source_uuid_key(i).c_str(),
				  canvas->scene_source_uuid(names[i]).c_str());
	}

	if (!save_config_file(global))
		nb_log(LOG_WARNING, "Failed to save global config");
	nb_log(LOG_INFO, "Scene list saved (%zu scene(s))", names.size());
}

void restore_scene_list_from(config_t *global, VerticalCanvas *canvas)
{
	if (!global || !canvas)
		return;

	const uint64_t count = config_get_uint(global, scenes_section, "count");
	if (count == 0) {
		nb_log(LOG_INFO, "No saved scenes — keeping default Scene 1");
		return;
	}

	// Must come before the loop; afterwards it would delete a saved scene that has this name.
	canvas->remove_scene("Scene 1");

	// A damaged count must not keep the UI thread walking missing keys.
	uint64_t positions = count;
	if (positions > max_restored_scenes) {
		nb_log(LOG_WARNING, "Saved scene count %llu is out of range — reading the first %llu",
		       static_cast<unsigned long long>(count), static_cast<unsigned long long>(max_restored_scenes));
		positions = max_restored_scenes;
	}

	for (uint64_t i = 0; i < positions; i++) {
		const char *name = config_get_string(global, scenes_section, scene_name_key(i).c_str());
		const char *source = config_get_string(global, scenes_section, scene_source_key(i).c_str());
		// Absent in lists saved before UUIDs were kept: the name alone then.
		const char *uuid = config_get_string(global, scenes_section, scene_source_uuid_key(i).c_str());
		// A blank name marks an unused position. The scenes after it are still restored, and the
		// next save numbers the list afresh without the gap.
		if (!name || !*name)
			continue;
		const std::string scene_name = name;
		const std::string source_name = source ? source : "";
		canvas->create_scene(scene_name);
		if (!source_name.empty())
			canvas->assign_scene_source(scene_name, source_name, uuid ? uuid : "");
	}

	const char *active = config_get_string(global, scenes_section, "activescene");
	if (active && *active)
		canvas->set_active_scene(active);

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

void save_scene_list()
{
	save_scene_list_to(global_config(), runtime_state().vertical_canvas.get());
}

void save_scene_list_locked()
{
	// The mutex is recursive, so a thread that already holds it can call this without blocking
	// itself.
	std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
	save_scene_list();
}

void restore_scene_list()
{
	restore_scene_list_from(global_config(), runtime_state().vertical_canvas.get());
	// Depends on there being a canvas, not on what was read: an empty saved list also counts as
	// restored.
	runtime_state().scene_list_restored = runtime_state().vertical_canvas != nullptr;
}

void reapply_scene_sources()
{
	reapply_scene_sources_of(runtime_state().vertical_canvas.get());
}

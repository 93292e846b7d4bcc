#include "config/config-store.hpp"

#include <cstring>
#include <map>
#include <mutex>

#include <obs-frontend-api.h>
#include <obs-module.h>
#include <util/bmem.h>
#include <util/platform.h>

#include "config/key-protection.hpp"
#include "config/settings-file.hpp"
#include "base/module-handle.hpp"
#include "base/module-log.hpp"

namespace {

SettingsFile global_file;
SettingsFile profile_file;
// The handles of the files above, for the accessors.
config_t *global_handle = nullptr;
config_t *profile_handle = nullptr;

// A key of the global file's section VerticalCanvas and the value a file
// without it gives: the defaults registered when the file opens and
// global_value_was_stored read the same entry. The profile file's keys are
// the rows of vertical-settings.hpp.
enum class KeyKind { text, integer, flag };
struct ConfigKey {
	const char *name;
	KeyKind kind;
	const char *text = ""; // text: the fallback
	int64_t integer = 0;   // integer: the fallback
	bool flag = false;     // flag: the fallback
};

constexpr ConfigKey text_key(const char *name, const char *fallback)
{
	return {name, KeyKind::text, fallback};
}
constexpr ConfigKey integer_key(const char *name, int64_t fallback)
{
	return {name, KeyKind::integer, "", fallback};
}
constexpr ConfigKey flag_key(const char *name, bool fallback)
{
	return {name, KeyKind::flag, "", 0, fallback};
}

// The global file: where the dock was.
constexpr ConfigKey global_keys[] = {
	flag_key(dock_visible_key, true),
	flag_key(dock_floating_key, true),
	integer_key(dock_area_key, 2), // Qt::RightDockWidgetArea
	text_key(dock_geometry_key, ""),
};
// Sizes stored_global_keys as well, whose entries match global_keys index by index.
constexpr size_t global_key_count = sizeof(global_keys) / sizeof(global_keys[0]);

// Global keys that held a value of their own when the file was opened, in
// the order of global_keys.
bool stored_global_keys[global_key_count] = {};

// Stored texts of the profile file already reported as adjusted, by key, so
// that each bad value is reported once and not at every read.
std::mutex reported_mutex;
std::map<std::string, std::string> reported_values;

// Takes ownership of a string the host allocated: it is copied and then freed with the host's
// bfree(). Null gives an empty string.
std::string take_host_string(char *text)
{
	std::string copy = text ? text : "";
	bfree(text);
	return copy;
}

// The global file's sections; a key that lost its header belongs where its
// name says.
std::string global_home_of(std::string_view key)
{
	for (const char *name :
	     {start_stream_bindings_key, stop_stream_bindings_key, next_scene_bindings_key, previous_scene_bindings_key,
	      scene_bindings_key, start_recording_bindings_key, stop_recording_bindings_key, save_replay_bindings_key})
		if (key == name)
			return hotkeys_section;
	if (key == scene_count_key || key == active_scene_key || key.rfind("scene_", 0) == 0)
		return scenes_section;
	return config_section;
}

const IniLayout global_layout{{config_section, scenes_section, hotkeys_section}, global_home_of};
const IniLayout profile_layout{{config_section}, nullptr};

void close_file(SettingsFile &file, config_t *&handle)
{
	close_settings_file(file);
	handle = nullptr;
}

// Before a save of the profile file: a key stored as typed (by hand, or by a
// version that did not seal it) is sealed now.
void seal_plain_stream_key(const std::string &key)
{
	const char *stored = config_get_string(profile_handle, config_section, key.c_str());
	if (!stored || !*stored || key_protection::is_protected(stored))
		return;
	const std::string plain = stored;
	std::string sealed;
	if (key_protection::seal(plain, sealed) != key_protection::SealResult::sealed) {
		warn_key_stored_as_typed();
		return;
	}
	config_set_string(profile_handle, config_section, key.c_str(), sealed.c_str());
	nb_log(LOG_INFO, "Stream key '%s' in '%s' was stored in the clear — sealed", key.c_str(),
	       profile_file.path.c_str());
}

void seal_plain_stream_keys()
{
	for (size_t index = 0; index < max_destinations; index++)
		seal_plain_stream_key(destination_stream_key_key(index));
}

void forget_removed(const std::vector<std::string> &removed)
{
	for (const std::string &key : removed)
		remove_settings_key(profile_file, config_section, key);
}

// Accepts both separators, as Windows paths may mix them. "/a/b/c.ini" gives "/a/b"; "c.ini" has
// no separator and gives an empty string.
std::string directory_of(const std::string &path)
{
	size_t cut = path.find_last_of("/\\");
	return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

void register_default(config_t *config, const ConfigKey &key)
{
	switch (key.kind) {
	case KeyKind::text:
		config_set_default_string(config, config_section, key.name, key.text);
		break;
	case KeyKind::integer:
		config_set_default_int(config, config_section, key.name, key.integer);
		break;
	case KeyKind::flag:
		config_set_default_bool(config, config_section, key.name, key.flag);
		break;
	}
}

void register_global_defaults(config_t *config)
{
	for (const ConfigKey &key : global_keys)
		register_default(config, key);
}

// True the first time `stored` is reported for `key` since the profile file
// was opened (or since the key last held another bad value).
bool first_report(const char *key, const std::string &stored)
{
	std::lock_guard<std::mutex> lock(reported_mutex);
	// Only the last bad text of a key is remembered. Reads of "abc", "abc", "xyz", "abc" give
	// true, false, true, true.
	auto [entry, added] = reported_values.try_emplace(key, stored);
	if (!added && entry->second == stored)
		return false;
	entry->second = stored;
	return true;
}

// A hand-edited file may hold anything: the log gets the start of it.
void report_adjusted(const char *key, const std::string &stored, const std::string &used, const std::string &rule)
{
	// The stored text itself goes into the log, cut after 64 bytes: one of 65 bytes shows its
	// first 64 and an ellipsis. Do not route a key that holds a secret through here;
	// get_stream_key() does not.
	if (first_report(key, stored))
		nb_log(LOG_WARNING, "Profile setting '%s' holds '%.64s'%s — using %s (allowed: %s)", key,
		       stored.c_str(), stored.size() > 64 ? "…" : "", used.c_str(), rule.c_str());
}

} // namespace

config_t *global_config()
{
	return global_handle;
}

config_t *profile_config()
{
	return profile_handle;
}

void ensure_parent_directory(const std::string &path)
{
	std::string directory = directory_of(path);
	// Failure shows up when the file is opened or saved.
	if (!directory.empty())
		os_mkdirs(directory.c_str());
}

// Tells a value the user had from one written during this run. If a key of global_keys was missing
// when the file was opened and has been set since, the answer is still false.
bool global_value_was_stored(const char *key)
{
	if (!global_handle || !key)
		return false;
	for (size_t i = 0; i < global_key_count; i++)
		if (strcmp(global_keys[i].name, key) == 0)
			return stored_global_keys[i];
	// Keys outside global_keys have no snapshot, so the answer follows the current contents,
	// including values written since opening.
	return config_has_user_value(global_handle, config_section, key);
}

void open_global_config_at(const std::string &path)
{
	close_file(global_file, global_handle);
	for (bool &stored : stored_global_keys)
		stored = false;
	key_protection::set_key_file("");
	if (path.empty()) {
		nb_log(LOG_WARNING, "Could not resolve global config path");
		return;
	}
	ensure_parent_directory(path);
	if (!open_settings_file(path, global_layout, global_file)) {
		nb_log(LOG_WARNING, "Failed to open global config: %s", path.c_str());
		return;
	}
	global_handle = global_file.handle;
	for (size_t i = 0; i < global_key_count; i++)
		stored_global_keys[i] = config_has_user_value(global_handle, config_section, global_keys[i].name);
	register_global_defaults(global_handle);
	std::string directory = directory_of(path);
	key_protection::set_key_file(directory.empty() ? "" : directory + "/" + stream_key_secret_file_name);
	nb_log(LOG_INFO, "Global config loaded from: %s", path.c_str());
}

void open_global_config()
{
	obs_module_t *module = module_handle();
	// Without a module handle the path stays empty, and open_global_config_at() handles that the
	// same way as a path the host could not give.
	std::string path = module ? take_host_string(obs_module_get_config_path(module, global_config_file_name))
				  : std::string();
	open_global_config_at(path);
}

std::string profile_config_path()
{
	std::string directory = take_host_string(obs_frontend_get_current_profile_path());
	// Stops here so that a missing profile path does not turn into a file name at the root of the
	// file system.
	if (directory.empty())
		return {};
	return directory + "/" + profile_config_file_name;
}

void open_profile_config_at(const std::string &path)
{
	close_file(profile_file, profile_handle);
	if (path.empty()) {
		nb_log(LOG_WARNING, "Could not resolve profile config path");
		return;
	}
	ensure_parent_directory(path);
	if (!open_settings_file(path, profile_layout, profile_file)) {
		nb_log(LOG_WARNING, "Failed to open profile config: %s", path.c_str());
		return;
	}
	profile_handle = profile_file.handle;
	register_setting_defaults(profile_handle, config_section);
	const char *stored_key = config_has_user_value(profile_handle, config_section, stream_key_ini_key)
					 ? config_get_string(profile_handle, config_section, stream_key_ini_key)
					 : nullptr;
	if (stored_key && *stored_key && !key_protection::is_protected(stored_key))
		nb_log(LOG_INFO, "Stream key in '%s' is stored in the clear — it is sealed at the next save",
		       path.c_str());
	{
		std::lock_guard<std::mutex> lock(reported_mutex);
		reported_values.clear();
	}
	nb_log(LOG_INFO, "Profile config loaded from: %s", path.c_str());
}

void open_profile_config()
{
	open_profile_config_at(profile_config_path());
}

void close_config_files()
{
	close_file(global_file, global_handle);
	close_file(profile_file, profile_handle);
	key_protection::set_key_file("");
}

// The index is part of the key's name: 3 gives "scene_3_name". The two functions below build
// matching names, so one index ties a scene's entries together.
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

bool save_config_file(config_t *config)
{
	if (!config)
		return false;
	if (config == profile_handle) {
		seal_plain_stream_keys();
		return save_settings_file(profile_file);
	}
	if (config == global_handle)
		return save_settings_file(global_file);
	return config_save_safe(config, "tmp", nullptr) == CONFIG_SUCCESS;
}

GlobalFileRead global_file_read()
{
	GlobalFileRead read;
	read.path = global_file.path;
	read.damaged = !global_file.problems.empty();
	read.copy_path = global_file.copy_path;
	read.scenes_damaged = read.damaged && problems_touch_section(global_file.problems, scenes_section);
	if (read.damaged)
		read.scene_keys = key_names_in(global_file.kept, scenes_section);
	return read;
}

VerticalSettings load_vertical_settings()
{
	return read_settings(profile_handle, config_section, report_adjusted);
}

void store_vertical_settings(const VerticalSettings &settings)
{
	forget_removed(write_settings(profile_handle, config_section, settings));
}

void edit_vertical_settings(const std::function<void(VerticalSettings &)> &edit)
{
	if (!profile_handle)
		return;
	const VerticalSettings before = read_settings(profile_handle, config_section, nullptr);
	VerticalSettings settings = before;
	edit(settings);
	forget_removed(write_settings(profile_handle, config_section, settings, &before));
}

// Reads the host's own profile settings, not the file opened here. The handle belongs to the
// frontend and must not be closed. The text is copied, so the result stays valid when the host
// changes or closes its config; a missing profile or value gives an empty string.
std::string main_profile_text(const char *section, const char *name)
{
	config_t *main_profile = obs_frontend_get_profile_config();
	const char *text = main_profile ? config_get_string(main_profile, section, name) : nullptr;
	return text ? text : "";
}

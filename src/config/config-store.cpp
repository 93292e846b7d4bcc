#include "config/config-store.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include <obs-frontend-api.h>
#include <obs-module.h>
#include <util/bmem.h>
#include <util/platform.h>

#include "config/key-protection.hpp"
#include "base/module-handle.hpp"
#include "base/module-log.hpp"

namespace {

config_t *global_handle = nullptr;
config_t *profile_handle = nullptr;
// "stored as typed" is worth one warning per run, not one per save.
std::atomic<bool> plain_key_warned{false};

// Dock keys that held a value of their own when the global file was opened.
struct StoredDockKeys {
	bool dockvisible = false;
	bool dockfloating = false;
	bool dockarea = false;
	bool dockgeometry = false;
} stored_dock_keys;

// Stored texts of the profile file already reported as adjusted, by key, so
// that each bad value is reported once and not at every read.
std::mutex reported_mutex;
std::map<std::string, std::string> reported_values;

std::string take_host_string(char *text)
{
	std::string copy = text ? text : "";
	bfree(text);
	return copy;
}

void close_handle(config_t *&handle)
{
	if (handle) {
		config_close(handle);
		handle = nullptr;
	}
}

std::string directory_of(const std::string &path)
{
	size_t cut = path.find_last_of("/\\");
	return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

void register_global_defaults(config_t *config)
{
	config_set_default_bool(config, config_section, "dockvisible", true);
	config_set_default_bool(config, config_section, "dockfloating", true);
	config_set_default_int(config, config_section, "dockarea", 2);
	config_set_default_string(config, config_section, "dockgeometry", "");
}

void register_profile_defaults(config_t *config)
{
	config_set_default_string(config, config_section, "rtmpurl", "");
	config_set_default_string(config, config_section, "streamkey", "");
	config_set_default_uint(config, config_section, "videobitrate", default_video_bitrate);
	config_set_default_uint(config, config_section, "canvaswidth", default_canvas_width);
	config_set_default_uint(config, config_section, "canvasheight", default_canvas_height);
	config_set_default_uint(config, config_section, "fpsnum", default_fps_num);
	config_set_default_uint(config, config_section, "fpsden", default_fps_den);
	config_set_default_bool(config, config_section, "autostartwithmain", true);
	config_set_default_string(config, config_section, "encoderpreset", default_encoder_preset);
	config_set_default_bool(config, config_section, "useactivesceneaudio", true);
}

std::string get_text(const char *key, const char *fallback)
{
	if (!profile_handle)
		return fallback;
	const char *value = config_get_string(profile_handle, config_section, key);
	return value ? value : "";
}

void set_text(const char *key, const char *value)
{
	if (profile_handle && value)
		config_set_string(profile_handle, config_section, key, value);
}

// True the first time `stored` is reported for `key` since the profile file
// was opened (or since the key last held another bad value).
bool first_report(const char *key, const std::string &stored)
{
	std::lock_guard<std::mutex> lock(reported_mutex);
	auto [entry, added] = reported_values.try_emplace(key, stored);
	if (!added && entry->second == stored)
		return false;
	entry->second = stored;
	return true;
}

// A hand-edited file may hold anything: the log gets the start of it.
void report_adjusted(const char *key, const std::string &stored, const std::string &used, const std::string &rule)
{
	if (first_report(key, stored))
		nb_log(LOG_WARNING, "Profile setting '%s' holds '%.64s'%s — using %s (allowed: %s)", key,
		       stored.c_str(), stored.size() > 64 ? "…" : "", used.c_str(), rule.c_str());
}

uint32_t get_number(const char *key, const UintRule &rule)
{
	if (!profile_handle)
		return rule.fallback;
	const char *stored = config_get_string(profile_handle, config_section, key);
	const CheckedValue checked = check_stored_uint(stored, rule);
	if (checked.adjusted)
		report_adjusted(key, stored ? stored : "", std::to_string(checked.value), describe_rule(rule));
	return checked.value;
}

void set_number(const char *key, uint32_t value)
{
	if (profile_handle)
		config_set_uint(profile_handle, config_section, key, value);
}

bool get_flag(const char *key)
{
	return profile_handle ? config_get_bool(profile_handle, config_section, key) : true;
}

void set_flag(const char *key, bool value)
{
	if (profile_handle)
		config_set_bool(profile_handle, config_section, key, value);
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

bool global_value_was_stored(const char *key)
{
	if (!global_handle || !key)
		return false;
	const std::string name = key;
	if (name == "dockvisible")
		return stored_dock_keys.dockvisible;
	if (name == "dockfloating")
		return stored_dock_keys.dockfloating;
	if (name == "dockarea")
		return stored_dock_keys.dockarea;
	if (name == "dockgeometry")
		return stored_dock_keys.dockgeometry;
	return config_has_user_value(global_handle, config_section, key);
}

void open_global_config_at(const std::string &path)
{
	close_handle(global_handle);
	stored_dock_keys = {};
	key_protection::set_key_file("");
	if (path.empty()) {
		nb_log(LOG_WARNING, "Could not resolve global config path");
		return;
	}
	ensure_parent_directory(path);
	if (config_open(&global_handle, path.c_str(), CONFIG_OPEN_ALWAYS) != CONFIG_SUCCESS) {
		global_handle = nullptr;
		nb_log(LOG_WARNING, "Failed to open global config: %s", path.c_str());
		return;
	}
	stored_dock_keys.dockvisible = config_has_user_value(global_handle, config_section, "dockvisible");
	stored_dock_keys.dockfloating = config_has_user_value(global_handle, config_section, "dockfloating");
	stored_dock_keys.dockarea = config_has_user_value(global_handle, config_section, "dockarea");
	stored_dock_keys.dockgeometry = config_has_user_value(global_handle, config_section, "dockgeometry");
	register_global_defaults(global_handle);
	std::string directory = directory_of(path);
	key_protection::set_key_file(directory.empty() ? "" : directory + "/" + stream_key_secret_file_name);
	nb_log(LOG_INFO, "Global config loaded from: %s", path.c_str());
}

void open_global_config()
{
	obs_module_t *module = module_handle();
	std::string path = module ? take_host_string(obs_module_get_config_path(module, global_config_file_name))
				  : std::string();
	open_global_config_at(path);
}

std::string profile_config_path()
{
	std::string directory = take_host_string(obs_frontend_get_current_profile_path());
	if (directory.empty())
		return {};
	return directory + "/" + profile_config_file_name;
}

void open_profile_config_at(const std::string &path)
{
	close_handle(profile_handle);
	if (path.empty()) {
		nb_log(LOG_WARNING, "Could not resolve profile config path");
		return;
	}
	ensure_parent_directory(path);
	if (config_open(&profile_handle, path.c_str(), CONFIG_OPEN_ALWAYS) != CONFIG_SUCCESS) {
		profile_handle = nullptr;
		nb_log(LOG_WARNING, "Failed to open profile config: %s", path.c_str());
		return;
	}
	register_profile_defaults(profile_handle);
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
	close_handle(global_handle);
	close_handle(profile_handle);
	key_protection::set_key_file("");
}

bool save_config_file(config_t *config)
{
	return config && config_save_safe(config, "tmp", nullptr) == CONFIG_SUCCESS;
}

std::string get_rtmp_url()
{
	return get_text("rtmpurl", "");
}

void set_rtmp_url(const char *url)
{
	set_text("rtmpurl", url);
}

std::string get_stream_key()
{
	std::string stored = get_text("streamkey", "");
	std::string key;
	if (key_protection::open(stored, key) == key_protection::OpenResult::failed)
		nb_log(LOG_WARNING, "Stored stream key could not be decrypted — enter it again in the settings");
	return key;
}

void set_stream_key(const char *key)
{
	if (!profile_handle || !key)
		return;
	std::string stored;
	if (*key == '\0') {
		// Nothing to hide in an empty key.
	} else if (key_protection::seal(key, stored) == key_protection::SealResult::unavailable &&
		   !plain_key_warned.exchange(true)) {
		nb_log(LOG_WARNING, "Stream key protection unavailable — the key is stored as typed");
	}
	set_text("streamkey", stored.c_str());
}

uint32_t get_video_bitrate()
{
	return get_number("videobitrate", video_bitrate_rule);
}

void set_video_bitrate(uint32_t kbps)
{
	set_number("videobitrate", kbps);
}

std::string get_encoder_preset()
{
	const std::string stored = get_text("encoderpreset", default_encoder_preset);
	if (is_encoder_preset(stored))
		return stored;
	report_adjusted("encoderpreset", stored, default_encoder_preset, "an x264 preset, ultrafast to veryslow");
	return default_encoder_preset;
}

void set_encoder_preset(const char *preset)
{
	set_text("encoderpreset", preset);
}

uint32_t get_canvas_width()
{
	return get_number("canvaswidth", canvas_width_rule);
}

void set_canvas_width(uint32_t width)
{
	set_number("canvaswidth", width);
}

uint32_t get_canvas_height()
{
	return get_number("canvasheight", canvas_height_rule);
}

void set_canvas_height(uint32_t height)
{
	set_number("canvasheight", height);
}

uint32_t get_fps_num()
{
	return get_number("fpsnum", fps_num_rule);
}

void set_fps_num(uint32_t num)
{
	set_number("fpsnum", num);
}

uint32_t get_fps_den()
{
	return get_number("fpsden", fps_den_rule);
}

void set_fps_den(uint32_t den)
{
	set_number("fpsden", den);
}

bool get_auto_start_with_main()
{
	return get_flag("autostartwithmain");
}

void set_auto_start_with_main(bool enabled)
{
	set_flag("autostartwithmain", enabled);
}

bool get_use_active_scene_audio()
{
	return get_flag("useactivesceneaudio");
}

void set_use_active_scene_audio(bool enabled)
{
	set_flag("useactivesceneaudio", enabled);
}

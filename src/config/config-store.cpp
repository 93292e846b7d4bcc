#include "config/config-store.hpp"

#include <atomic>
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
// "stored as typed" is worth one warning per run, not one per save.
std::atomic<bool> plain_key_warned{false};

// A key of section VerticalCanvas and the value a file without it gives. The
// defaults registered when a file opens and the accessors below read the
// same entry, so a key's name and fallback are written once.
enum class KeyKind { text, number, integer, flag };
struct ConfigKey {
	const char *name;
	KeyKind kind;
	const char *text = "";          // text: the fallback
	const UintRule *rule = nullptr; // number: range and fallback
	int64_t integer = 0;            // integer: the fallback
	bool flag = false;              // flag: the fallback
};

constexpr ConfigKey text_key(const char *name, const char *fallback)
{
	return {name, KeyKind::text, fallback};
}
constexpr ConfigKey number_key(const char *name, const UintRule &rule)
{
	return {name, KeyKind::number, "", &rule};
}
constexpr ConfigKey integer_key(const char *name, int64_t fallback)
{
	return {name, KeyKind::integer, "", nullptr, fallback};
}
constexpr ConfigKey flag_key(const char *name, bool fallback)
{
	return {name, KeyKind::flag, "", nullptr, 0, fallback};
}

// The global file: where the dock was.
constexpr ConfigKey global_keys[] = {
	flag_key(dock_visible_key, true),
	flag_key(dock_floating_key, true),
	integer_key(dock_area_key, 2), // Qt::RightDockWidgetArea
	text_key(dock_geometry_key, ""),
};
constexpr size_t global_key_count = sizeof(global_keys) / sizeof(global_keys[0]);

// The profile file: the stream, its encoding and canvas, the switches.
constexpr ConfigKey rtmp_url_key = text_key("rtmpurl", "");
constexpr ConfigKey stream_key_key = text_key("streamkey", "");
constexpr ConfigKey video_bitrate_key = number_key("videobitrate", video_bitrate_rule);
constexpr ConfigKey canvas_width_key = number_key("canvaswidth", canvas_width_rule);
constexpr ConfigKey canvas_height_key = number_key("canvasheight", canvas_height_rule);
constexpr ConfigKey fps_num_key = number_key("fpsnum", fps_num_rule);
constexpr ConfigKey fps_den_key = number_key("fpsden", fps_den_rule);
constexpr ConfigKey auto_start_with_main_key = flag_key("autostartwithmain", default_auto_start_with_main);
constexpr ConfigKey encoder_preset_key = text_key("encoderpreset", default_encoder_preset);
constexpr ConfigKey use_active_scene_audio_key = flag_key("useactivesceneaudio", default_use_active_scene_audio);
constexpr ConfigKey audio_tracks_key = text_key("audiotracks", audio_tracks_text(default_audio_tracks));
constexpr ConfigKey transition_kind_key = text_key("transitionkind", default_transition_kind);
constexpr ConfigKey transition_duration_key = number_key("transitionduration", transition_duration_rule);
// The vertical recording and replay buffer.
constexpr ConfigKey recording_folder_key = text_key("recfolder", "");
constexpr ConfigKey recording_container_key = text_key("reccontainer", container_name(default_recording_container));
constexpr ConfigKey recording_pattern_key = text_key("recpattern", "");
constexpr ConfigKey record_with_main_key = flag_key("recwithmain", default_record_with_main);
constexpr ConfigKey replay_seconds_key = number_key("replayseconds", replay_seconds_rule);
constexpr const ConfigKey *profile_keys[] = {
	&rtmp_url_key,
	&stream_key_key,
	&video_bitrate_key,
	&canvas_width_key,
	&canvas_height_key,
	&fps_num_key,
	&fps_den_key,
	&auto_start_with_main_key,
	&encoder_preset_key,
	&use_active_scene_audio_key,
	&audio_tracks_key,
	&transition_kind_key,
	&transition_duration_key,
	&recording_folder_key,
	&recording_container_key,
	&recording_pattern_key,
	&record_with_main_key,
	&replay_seconds_key,
};

// Global keys that held a value of their own when the file was opened, in
// the order of global_keys.
bool stored_global_keys[global_key_count] = {};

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
void seal_plain_stream_key()
{
	const char *stored = config_get_string(profile_handle, config_section, stream_key_key.name);
	if (!stored || !*stored || key_protection::is_protected(stored))
		return;
	const std::string plain = stored;
	std::string sealed;
	if (key_protection::seal(plain, sealed) != key_protection::SealResult::sealed) {
		if (!plain_key_warned.exchange(true))
			nb_log(LOG_WARNING, "Stream key protection unavailable — the key is stored as typed");
		return;
	}
	config_set_string(profile_handle, config_section, stream_key_key.name, sealed.c_str());
	nb_log(LOG_INFO, "Stream key in '%s' was stored in the clear — sealed", profile_file.path.c_str());
}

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
	case KeyKind::number:
		config_set_default_uint(config, config_section, key.name, key.rule->fallback);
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

void register_profile_defaults(config_t *config)
{
	for (const ConfigKey *key : profile_keys)
		register_default(config, *key);
}

std::string get_text(const ConfigKey &key)
{
	if (!profile_handle)
		return key.text;
	const char *value = config_get_string(profile_handle, config_section, key.name);
	return value ? value : "";
}

void set_text(const ConfigKey &key, const char *value)
{
	if (profile_handle && value)
		config_set_string(profile_handle, config_section, key.name, value);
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

uint32_t get_number(const ConfigKey &key)
{
	const UintRule &rule = *key.rule;
	if (!profile_handle)
		return rule.fallback;
	const char *stored = config_get_string(profile_handle, config_section, key.name);
	const CheckedValue checked = check_stored_uint(stored, rule);
	if (checked.adjusted)
		report_adjusted(key.name, stored ? stored : "", std::to_string(checked.value), describe_rule(rule));
	return checked.value;
}

void set_number(const ConfigKey &key, uint32_t value)
{
	if (profile_handle)
		config_set_uint(profile_handle, config_section, key.name, value);
}

bool get_flag(const ConfigKey &key)
{
	return profile_handle ? config_get_bool(profile_handle, config_section, key.name) : key.flag;
}

void set_flag(const ConfigKey &key, bool value)
{
	if (profile_handle)
		config_set_bool(profile_handle, config_section, key.name, value);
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
	for (size_t i = 0; i < global_key_count; i++)
		if (strcmp(global_keys[i].name, key) == 0)
			return stored_global_keys[i];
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
	register_profile_defaults(profile_handle);
	const char *stored_key = config_has_user_value(profile_handle, config_section, stream_key_key.name)
					 ? config_get_string(profile_handle, config_section, stream_key_key.name)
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
		seal_plain_stream_key();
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

std::string get_rtmp_url()
{
	return get_text(rtmp_url_key);
}

void set_rtmp_url(const char *url)
{
	set_text(rtmp_url_key, url);
}

std::string get_stream_key()
{
	std::string stored = get_text(stream_key_key);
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
	set_text(stream_key_key, stored.c_str());
}

uint32_t get_video_bitrate()
{
	return get_number(video_bitrate_key);
}

void set_video_bitrate(uint32_t kbps)
{
	set_number(video_bitrate_key, kbps);
}

std::string get_encoder_preset()
{
	const std::string stored = get_text(encoder_preset_key);
	if (is_encoder_preset(stored))
		return stored;
	report_adjusted(encoder_preset_key.name, stored, encoder_preset_key.text,
			"an x264 preset, ultrafast to veryslow");
	return encoder_preset_key.text;
}

void set_encoder_preset(const char *preset)
{
	set_text(encoder_preset_key, preset);
}

uint32_t get_canvas_width()
{
	return get_number(canvas_width_key);
}

void set_canvas_width(uint32_t width)
{
	set_number(canvas_width_key, width);
}

uint32_t get_canvas_height()
{
	return get_number(canvas_height_key);
}

void set_canvas_height(uint32_t height)
{
	set_number(canvas_height_key, height);
}

uint32_t get_fps_num()
{
	return get_number(fps_num_key);
}

void set_fps_num(uint32_t num)
{
	set_number(fps_num_key, num);
}

uint32_t get_fps_den()
{
	return get_number(fps_den_key);
}

void set_fps_den(uint32_t den)
{
	set_number(fps_den_key, den);
}

bool get_auto_start_with_main()
{
	return get_flag(auto_start_with_main_key);
}

void set_auto_start_with_main(bool enabled)
{
	set_flag(auto_start_with_main_key, enabled);
}

bool get_use_active_scene_audio()
{
	return get_flag(use_active_scene_audio_key);
}

void set_use_active_scene_audio(bool enabled)
{
	set_flag(use_active_scene_audio_key, enabled);
}

AudioTracks get_audio_tracks()
{
	const std::string stored = get_text(audio_tracks_key);
	AudioTracks tracks = default_audio_tracks;
	if (!parse_audio_tracks(stored, tracks))
		report_adjusted(audio_tracks_key.name, stored, audio_tracks_key.text, "all or 1");
	return tracks;
}

void set_audio_tracks(AudioTracks tracks)
{
	set_text(audio_tracks_key, audio_tracks_text(tracks));
}

std::string get_transition_kind()
{
	const std::string stored = get_text(transition_kind_key);
	if (is_transition_kind_text(stored))
		return stored;
	report_adjusted(transition_kind_key.name, stored, transition_kind_key.text,
			"a transition's id: letters, digits, _ - and ., at most " +
				std::to_string(max_transition_kind_length));
	return transition_kind_key.text;
}

void set_transition_kind(const char *kind)
{
	set_text(transition_kind_key, kind);
}

uint32_t get_transition_duration()
{
	return get_number(transition_duration_key);
}

void set_transition_duration(uint32_t ms)
{
	set_number(transition_duration_key, ms);
}

std::string get_recording_folder()
{
	return get_text(recording_folder_key);
}

void set_recording_folder(const char *folder)
{
	set_text(recording_folder_key, folder);
}

RecordingContainer get_recording_container()
{
	const std::string stored = get_text(recording_container_key);
	RecordingContainer container = default_recording_container;
	if (!parse_container(stored.c_str(), container))
		report_adjusted(recording_container_key.name, stored, recording_container_key.text,
				"mkv, mp4, mov, flv, ts or hybrid_mp4");
	return container;
}

void set_recording_container(RecordingContainer container)
{
	set_text(recording_container_key, container_name(container));
}

std::string get_recording_pattern()
{
	return get_text(recording_pattern_key);
}

void set_recording_pattern(const char *pattern)
{
	set_text(recording_pattern_key, pattern);
}

bool get_record_with_main()
{
	return get_flag(record_with_main_key);
}

void set_record_with_main(bool enabled)
{
	set_flag(record_with_main_key, enabled);
}

uint32_t get_replay_seconds()
{
	return get_number(replay_seconds_key);
}

void set_replay_seconds(uint32_t seconds)
{
	set_number(replay_seconds_key, seconds);
}

std::string main_profile_text(const char *section, const char *name)
{
	config_t *main_profile = obs_frontend_get_profile_config();
	const char *text = main_profile ? config_get_string(main_profile, section, name) : nullptr;
	return text ? text : "";
}

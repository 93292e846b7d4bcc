#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <util/config-file.h>

#include "config/vertical-settings.hpp"

// The module's two ini files: the global one in the module's configuration
// directory (dock placement, scene list) and one per host profile (stream
// destination, key, encoding, canvas, switches: the rows of
// vertical-settings.hpp, read and written as one value). Either may be
// absent; then every read gives the key's fallback, which equals its
// registered default, and every write does nothing. Both are read and
// written through settings-file.hpp: a file that could not be read whole is
// copied aside and its readable values are used.

inline constexpr const char *config_section = "VerticalCanvas";
inline constexpr const char *global_config_file_name = "settings-global.ini";
inline constexpr const char *profile_config_file_name = "nimbrel-vertical-canvas.ini";
// Beside the global file: the user's sealing key for the stream key.
inline constexpr const char *stream_key_secret_file_name = "streamkey.secret";

// The global file's keys in section VerticalCanvas (dock placement); their
// defaults are registered from the table in config-store.cpp.
inline constexpr const char *dock_visible_key = "dockvisible";
inline constexpr const char *dock_floating_key = "dockfloating";
inline constexpr const char *dock_area_key = "dockarea";
inline constexpr const char *dock_geometry_key = "dockgeometry";
// The UUID of the canvas last offered to OBS: a profile whose Enhanced
// Broadcasting picked that canvas is pointed at its successor.
inline constexpr const char *offered_canvas_key = "offeredcanvas";

// The global file's section of the vertical scenes: how many positions the
// list has, the active scene, and per position its name, its OBS scene and
// that scene's UUID (preferred when the list is restored); beside them the
// scene's framing, under the keys of canvas/framing.hpp.
inline constexpr const char *scenes_section = "Scenes";
inline constexpr const char *scene_count_key = "count";
inline constexpr const char *active_scene_key = "activescene";
std::string scene_name_key(uint64_t index);
std::string scene_source_key(uint64_t index);
std::string scene_source_uuid_key(uint64_t index);

// The global file's section of hotkey bindings, beside the scene list: each
// value is the host's saved bindings as JSON ({"bindings": [...]}); the
// scenes' value maps each vertical scene's name to its bindings.
inline constexpr const char *hotkeys_section = "Hotkeys";
inline constexpr const char *start_stream_bindings_key = "start_stream";
inline constexpr const char *stop_stream_bindings_key = "stop_stream";
inline constexpr const char *next_scene_bindings_key = "next_scene";
inline constexpr const char *previous_scene_bindings_key = "previous_scene";
inline constexpr const char *scene_bindings_key = "scenes";
inline constexpr const char *start_recording_bindings_key = "start_recording";
inline constexpr const char *stop_recording_bindings_key = "stop_recording";
inline constexpr const char *save_replay_bindings_key = "save_replay";
inline constexpr const char *start_replay_bindings_key = "start_replay_buffer";
inline constexpr const char *stop_replay_bindings_key = "stop_replay_buffer";

config_t *global_config();
config_t *profile_config();

void open_global_config();
void open_profile_config();
// The open steps after the path is known; the tests use them with paths of
// their own.
void open_global_config_at(const std::string &path);
void open_profile_config_at(const std::string &path);
// Closes both files without saving (unload saves first).
void close_config_files();

std::string profile_config_path();
void ensure_parent_directory(const std::string &path);

// Whether the global file held a value of its own for `key` (section
// VerticalCanvas) when it was opened. The host's config_has_user_value also
// answers true for a key that only has a registered default, so the answer
// is taken before the defaults are registered.
bool global_value_was_stored(const char *key);

// Saves one of the two files (settings-file.hpp: a new file, flushed, read
// back and renamed over the old one; never one that lacks a key the file
// held); a stream key stored in the clear is sealed first. true on success.
bool save_config_file(config_t *config);

// How the global file was read, for the scene list's restore.
struct GlobalFileRead {
	std::string path;
	// Not read whole when it was opened: the config held what could be read
	// (saves since have written that), the file as it was is at copy_path
	// (empty: no copy could be made).
	bool damaged = false;
	std::string copy_path;
	// Damage in the scene list's section, or where no section is known.
	bool scenes_damaged = false;
	// When damaged: the names of the scene list's keys the config holds
	// from the read on.
	std::vector<std::string> scene_keys;
};
GlobalFileRead global_file_read();

// The profile file's settings as one value (vertical-settings.hpp), read
// whole: numbers brought inside their rules, a choice that is none read as
// its default; a value that had to be changed is logged once per opened
// profile file as a warning naming the key, the stored text and the value
// used. Without an open profile file: every default.
VerticalSettings load_vertical_settings();
// Writes the value into the open profile file's keys (a row whose value and
// text are already there stays as it is; the stream key is sealed); the
// file itself is written by save_config_file. Without an open profile file
// nothing happens.
void store_vertical_settings(const VerticalSettings &settings);
// The value as the file holds it, changed by `edit`: only the rows whose
// value `edit` changed are written.
void edit_vertical_settings(const std::function<void(VerticalSettings &)> &edit);

// The host's own profile (its basic.ini), for the main recording's folder and
// file name pattern; empty texts without a profile.
std::string main_profile_text(const char *section, const char *name);

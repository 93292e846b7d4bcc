#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <util/config-file.h>

#include "base/defaults.hpp"
#include "base/recording-defaults.hpp"
#include "config/setting-limits.hpp"

// The vertical stream's settings of one host profile as one value, and the
// table that says, once per setting, how it is stored in the profile file
// (its ini key, kind, rule and default) and what obs-websocket calls it. The
// store reads and writes the value whole, the settings dialog edits a copy,
// the vendor walks the table for its fields, the runtime builds its records
// from the value.

// One place the vertical stream goes to: its own connection on the
// canvas's one encode. The first destination is stored under the keys the
// profile file has always used for the one stream (rtmpurl, streamkey,
// audiotracks), so that an older version still reads it; the others under
// "dest<N>_" and the field's key, N from 2.
struct DestinationSettings {
	// Unique among the destinations, never empty.
	std::string name;
	// The server, RTMP or SRT, as typed.
	std::string server;
	// In the clear here; sealed in the file (key-protection.hpp).
	std::string stream_key;
	bool enabled = true;
	// One track (what single-track ingests play) or all six.
	AudioTracks audio = AudioTracks::first;
	// Its own video bitrate in kbps; 0: the profile's.
	uint32_t video_bitrate = 0;
};

inline constexpr size_t max_destinations = 16;
inline constexpr const char *first_destination_name = "Vertical";

// The first destination of a profile that has none stored of its own: a
// file of the one-stream form reads as it, with that form's audio.
inline DestinationSettings first_destination()
{
	DestinationSettings first;
	first.name = first_destination_name;
	first.audio = default_audio_tracks;
	return first;
}

struct VerticalSettings {
	// Never empty once read: a profile has at least its first destination.
	std::vector<DestinationSettings> destinations{first_destination()};
	uint32_t video_bitrate = default_video_bitrate;
	std::string encoder_preset = default_encoder_preset;
	uint32_t canvas_width = default_canvas_width;
	uint32_t canvas_height = default_canvas_height;
	uint32_t fps_num = default_fps_num;
	uint32_t fps_den = default_fps_den;
	bool auto_start_with_main = default_auto_start_with_main;
	bool use_active_scene_audio = default_use_active_scene_audio;
	// The transition between vertical scenes: the host's id of its kind and
	// its duration.
	std::string transition_kind = default_transition_kind;
	uint32_t transition_duration_ms = default_transition_duration_ms;
	// The vertical recording and replay buffer. An empty folder means the
	// main recording's folder, an empty pattern the main recording's file
	// name pattern with the vertical suffix.
	std::string recording_folder;
	RecordingContainer recording_container = default_recording_container;
	std::string recording_pattern;
	bool record_with_main = default_record_with_main;
	uint32_t replay_seconds = default_replay_seconds;
};

inline constexpr UintRule replay_seconds_rule{default_replay_seconds, min_replay_seconds, max_replay_seconds, false};
// A destination's own bitrate: 0 (the profile's) or inside the video rule.
inline constexpr UintRule destination_bitrate_rule{0, min_video_bitrate, max_video_bitrate, false};

// How a setting is stored: text as typed; a secret, sealed in the file; an
// unsigned number inside its rule; a switch; a choice stored as its text
// (any other text reads as the default, with a warning).
enum class SettingKind { text, secret, number, flag, choice };

// What obs-websocket may do with a setting: nothing (not in its replies),
// read it (a secret only as whether it is set; a server masked), or read and
// set it.
enum class RemoteUse { none, shown, settable };

// One setting of a record (VerticalSettings; a per-destination record gets
// a table of its own, its keys written with the destination's prefix). Rows
// are made by the builders below, so that each names only what its kind
// needs.
template<class Record> struct SettingRow {
	const char *key;
	SettingKind kind;
	// text and secret: the member; choice and text: the default's text.
	std::string Record::*text = nullptr;
	const char *fallback_text = "";
	// number: the member and its rule (which holds the default).
	uint32_t Record::*number = nullptr;
	const UintRule *rule = nullptr;
	// flag: the member and its default.
	bool Record::*flag = nullptr;
	bool fallback_flag = false;
	// choice: the stored text taken into the record (false: not a choice),
	// the record's choice as its stored text, what is allowed in words (for
	// the warning) and, when the choices are a list of names, that list.
	bool (*parse)(const std::string &stored, Record &into) = nullptr;
	std::string (*format)(const Record &from) = nullptr;
	const char *allowed = "";
	const char *const *choices = nullptr;
	size_t choice_count = 0;
	// The name obs-websocket's GetSettings and SetSettings use; null: none.
	const char *remote = nullptr;
	RemoteUse remote_use = RemoteUse::none;
	// Set remotely, it applies when the runtime is next built (the canvas).
	bool rebuilds = false;

	constexpr SettingRow shown_as(const char *name) const
	{
		SettingRow row = *this;
		row.remote = name;
		row.remote_use = RemoteUse::shown;
		return row;
	}
	constexpr SettingRow settable_as(const char *name, bool applies_at_rebuild = false) const
	{
		SettingRow row = *this;
		row.remote = name;
		row.remote_use = RemoteUse::settable;
		row.rebuilds = applies_at_rebuild;
		return row;
	}
};

template<class Record> constexpr SettingRow<Record> text_row(const char *key, std::string Record::*member)
{
	SettingRow<Record> row{key, SettingKind::text};
	row.text = member;
	return row;
}

template<class Record> constexpr SettingRow<Record> secret_row(const char *key, std::string Record::*member)
{
	SettingRow<Record> row{key, SettingKind::secret};
	row.text = member;
	return row;
}

template<class Record>
constexpr SettingRow<Record> number_row(const char *key, uint32_t Record::*member, const UintRule &rule)
{
	SettingRow<Record> row{key, SettingKind::number};
	row.number = member;
	row.rule = &rule;
	return row;
}

template<class Record> constexpr SettingRow<Record> flag_row(const char *key, bool Record::*member, bool fallback)
{
	SettingRow<Record> row{key, SettingKind::flag};
	row.flag = member;
	row.fallback_flag = fallback;
	return row;
}

template<class Record>
constexpr SettingRow<Record> choice_row(const char *key, const char *fallback,
					bool (*parse)(const std::string &, Record &),
					std::string (*format)(const Record &), const char *allowed,
					const char *const *choices = nullptr, size_t choice_count = 0)
{
	SettingRow<Record> row{key, SettingKind::choice};
	row.fallback_text = fallback;
	row.parse = parse;
	row.format = format;
	row.allowed = allowed;
	row.choices = choices;
	row.choice_count = choice_count;
	return row;
}

template<class Record> struct SettingTable {
	const SettingRow<Record> *rows;
	size_t count;
	const SettingRow<Record> *begin() const { return rows; }
	const SettingRow<Record> *end() const { return rows + count; }
};

// The stream key's ini key, which the store also seals before a save.
inline constexpr const char *stream_key_ini_key = "streamkey";
// How many destinations the file holds (absent: one).
inline constexpr const char *destination_count_ini_key = "destcount";

// The profile file's rows, in the order obs-websocket lists its settings.
SettingTable<VerticalSettings> vertical_setting_rows();

// The row with ini key `key`, or null.
const SettingRow<VerticalSettings> *find_setting_row(const std::string &key);
// The row obs-websocket calls `name`, or null.
const SettingRow<VerticalSettings> *find_remote_row(const std::string &name);

// The record's value of one row as the text the file stores (a secret: the
// text in the clear).
std::string setting_text(const SettingRow<VerticalSettings> &row, const VerticalSettings &settings);
// The two records hold the same value for the row.
bool same_setting(const SettingRow<VerticalSettings> &row, const VerticalSettings &a, const VerticalSettings &b);
// Copies the row's value from one record to the other.
void copy_setting(const SettingRow<VerticalSettings> &row, const VerticalSettings &from, VerticalSettings &to);

// A destination's rows; each row's key is the field's own ("name",
// "server", ...), written with the destination's prefix (destination_key).
SettingTable<DestinationSettings> destination_setting_rows();
// The ini key of `row` for the destination at `index` (0: the first, under
// the keys of the one-stream form).
std::string destination_key(size_t index, const SettingRow<DestinationSettings> &row);
// The stream key's ini key of the destination at `index`.
std::string destination_stream_key_key(size_t index);

std::string setting_text(const SettingRow<DestinationSettings> &row, const DestinationSettings &destination);
bool same_setting(const SettingRow<DestinationSettings> &row, const DestinationSettings &a,
		  const DestinationSettings &b);
void copy_setting(const SettingRow<DestinationSettings> &row, const DestinationSettings &from, DestinationSettings &to);

// The destination called `name`, or null.
const DestinationSettings *find_destination(const VerticalSettings &settings, const std::string &name);
DestinationSettings *find_destination(VerticalSettings &settings, const std::string &name);

// A value read from a file that had to be changed: the key, the stored
// text, the value used and what the row allows.
using SettingReport = void (*)(const char *key, const std::string &stored, const std::string &used,
			       const std::string &allowed);

// The rows' defaults, registered in `section` of a config just opened.
void register_setting_defaults(config_t *config, const char *section);

// The record held by `section` of `config` (null: every default). Numbers
// are brought inside their rules and choices that are none read as the
// default; each such change goes to `report` (null: none). A secret that
// cannot be opened reads empty, with a warning in the log when `report` is
// given. The destinations are every one whose keys the file holds, in the
// order of their numbers; a count that disagrees with them, an empty name or
// one given twice is reported (the name used is made unique), and nothing
// stored is dropped.
VerticalSettings read_settings(config_t *config, const char *section, SettingReport report);

// Writes `settings` into `section` of `config` (the file is saved apart):
// a row is written when the value differs from what the config holds or
// when the config holds it in another text (a value outside its rule, a
// choice that is none); the others stay as they are. With `before`, only
// the rows whose value differs from it are looked at. A secret is sealed.
// The keys of destinations beyond the value's are removed from the config;
// the keys removed are returned (the file's store forgets them too).
std::vector<std::string> write_settings(config_t *config, const char *section, const VerticalSettings &settings,
					const VerticalSettings *before = nullptr);

// The key could not be sealed and is stored as typed: said once per run.
void warn_key_stored_as_typed();

/*
 * Reads and writes a profile's settings by walking two constant tables, one for the profile and
 * one for the fields of a destination, so that a setting's kind, rule and default decide how it is
 * handled. The row helpers in the unnamed namespace hold the switch over the kinds, and the public
 * functions choose the table, the key and the section. Defaults are registered first, then a read
 * fills a whole record and reports what it had to change, and a write puts back only what differs.
 * Destinations are stored by position, so their keys come from an index and a row together.
 */
#include "config/vertical-settings.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <set>

#include <util/dstr.h>

#include "base/module-log.hpp"
#include "config/key-protection.hpp"

namespace {

using Row = SettingRow<VerticalSettings>;

// Shared by the whole process, so the warning is logged once however many destinations or profiles
// are written.
std::atomic<bool> plain_key_warned{false};

// A choice held as its text, any text that `valid` takes.
template<std::string VerticalSettings::*member, bool (*valid)(const std::string &)>
bool parse_checked_text(const std::string &stored, VerticalSettings &into)
{
	// A refused text leaves the record as it was; read_row relies on the false to put the row's
	// fallback in.
	if (!valid(stored))
		return false;
	into.*member = stored;
	return true;
}

template<std::string VerticalSettings::*member> std::string format_text(const VerticalSettings &from)
{
	return from.*member;
}

bool parse_tracks(const std::string &stored, DestinationSettings &into)
{
	return parse_audio_tracks(stored, into.audio);
}

std::string format_tracks(const DestinationSettings &from)
{
	return audio_tracks_text(from.audio);
}

bool parse_recording_container(const std::string &stored, VerticalSettings &into)
{
	return parse_container(stored.c_str(), into.recording_container);
}

std::string format_recording_container(const VerticalSettings &from)
{
	return container_name(from.recording_container);
}

using S = VerticalSettings;

// The row's text spells the limit as the literal 64, so a change of the constant has to stop the
// build here until that text is changed with it.
static_assert(max_transition_kind_length == 64, "the transition kind's rule below names the limit");

// The profile file's settings, section VerticalCanvas. The ini keys are what
// stored files hold and must not change; the remote names are what
// obs-websocket clients send.
const Row rows[] = {
	number_row("videobitrate", &S::video_bitrate, video_bitrate_rule).settable_as("videoBitrate"),
	choice_row<S>("encoderpreset", default_encoder_preset,
		      parse_checked_text<&S::encoder_preset, is_encoder_preset>, format_text<&S::encoder_preset>,
		      "an x264 preset, ultrafast to veryslow", encoder_presets, std::size(encoder_presets))
		.settable_as("encoderPreset"),
	number_row("canvaswidth", &S::canvas_width, canvas_width_rule).settable_as("canvasWidth", true),
	number_row("canvasheight", &S::canvas_height, canvas_height_rule).settable_as("canvasHeight", true),
	number_row("fpsnum", &S::fps_num, fps_num_rule).settable_as("fpsNum", true),
	number_row("fpsden", &S::fps_den, fps_den_rule).settable_as("fpsDen", true),
	flag_row("autostartwithmain", &S::auto_start_with_main, default_auto_start_with_main)
		.settable_as("autoStartWithMain"),
	flag_row("useactivesceneaudio", &S::use_active_scene_audio, default_use_active_scene_audio)
		.settable_as("useActiveSceneAudio", true),
	// The host's id of the kind; whether the host has it is for the canvas.
	choice_row<S>("transitionkind", default_transition_kind,
		      parse_checked_text<&S::transition_kind, is_transition_kind_text>,
		      format_text<&S::transition_kind>, "a transition's id: letters, digits, _ - and ., at most 64"),
	number_row("transitionduration", &S::transition_duration_ms, transition_duration_rule),
	text_row("recfolder", &S::recording_folder),
	choice_row<S>("reccontainer", container_name(default_recording_container), parse_recording_container,
		      format_recording_container, "mkv, mp4, mov, flv, ts or hybrid_mp4"),
	text_row("recpattern", &S::recording_pattern),
	flag_row("recwithmain", &S::record_with_main, default_record_with_main),
	number_row("replayseconds", &S::replay_seconds, replay_seconds_rule),
};

using D = DestinationSettings;
using DestinationRow = SettingRow<DestinationSettings>;

// A destination's fields. The first destination's keys are those of the
// one-stream form (first_destination_keys, in the same order); the others
// are "dest<N>_" and the row's key.
const DestinationRow destination_rows[] = {
	text_row("name", &D::name),
	text_row("server", &D::server),
	secret_row("streamkey", &D::stream_key),
	flag_row("enabled", &D::enabled, true),
	choice_row<D>("audio", "1", parse_tracks, format_tracks, "all or 1"),
	number_row("videobitrate", &D::video_bitrate, destination_bitrate_rule),
};
// Matched to destination_rows by position: entry 1 here, "rtmpurl", is the first destination's key
// for the row "server". Moving a row there means moving its key here.
const char *const first_destination_keys[] = {
	"destname", "rtmpurl", stream_key_ini_key, "destenabled", "audiotracks", "destvideobitrate",
};
// Compares the lengths only; the order of the two lists has to be kept by hand.
static_assert(std::size(first_destination_keys) == std::size(destination_rows), "one key per field");

// Gives the default in the same text form a file would hold, so that read_row can send an absent
// value through the same parsing as a stored one.
template<class Record> std::string default_text(const SettingRow<Record> &row)
{
	switch (row.kind) {
	case SettingKind::number:
		return std::to_string(row.rule->fallback);
	case SettingKind::flag:
		return row.fallback_flag ? "true" : "false";
	case SettingKind::text:
	case SettingKind::secret:
	case SettingKind::choice:
		break;
	}
	return row.fallback_text;
}

// The row's value from the text a file holds (null: the default). Sets
// `adjusted` when the text is not the value's own.
template<class Record> void read_row(const SettingRow<Record> &row, const char *stored, Record &into, bool &adjusted)
{
	// Cleared here for each row, so a caller may pass the same variable again without resetting
	// it.
	adjusted = false;
	const std::string text = stored ? stored : default_text(row);
	switch (row.kind) {
	case SettingKind::text:
		into.*row.text = text;
		return;
	case SettingKind::secret: {
		std::string plain;
		// A text that does not open counts as adjusted, which is how read_destination knows to log
		// the warning about entering the key again.
		adjusted = key_protection::open(text, plain) == key_protection::OpenResult::failed;
		into.*row.text = plain;
		return;
	}
	case SettingKind::number: {
		// The rule's check supplies both the usable number and whether it differs from what was
		// stored, so a value outside the rule does not reach the record.
		const CheckedValue checked = check_stored_uint(text.c_str(), *row.rule);
		into.*row.number = checked.value;
		adjusted = checked.adjusted;
		return;
	}
	// A switch is never marked as adjusted: "TRUE" and "2" read as on, while "yes" has no leading
	// number, gives 0 and reads as off without a report.
	case SettingKind::flag:
		// As the host reads a switch: "true" or a non-zero number.
		into.*row.flag = astrcmpi(text.c_str(), "true") == 0 || strtoull(text.c_str(), nullptr, 10) != 0;
		return;
	case SettingKind::choice:
		// The fallback goes through the same parse function, because a choice row has no member
		// pointer to assign to. Its fallback text must therefore be one that parse takes.
		if (!row.parse(text, into)) {
			row.parse(row.fallback_text, into);
			adjusted = true;
		}
		return;
	}
}

template<class Record> std::string row_text(const SettingRow<Record> &row, const Record &record)
{
	switch (row.kind) {
	case SettingKind::text:
	case SettingKind::secret:
		return record.*row.text;
	case SettingKind::number:
		return std::to_string(record.*row.number);
	case SettingKind::flag:
		return record.*row.flag ? "true" : "false";
	case SettingKind::choice:
		break;
	}
	// Only a choice gets here; its text comes from the row's own format function.
	return row.format(record);
}

template<class Record> void copy_row(const SettingRow<Record> &row, const Record &from, Record &to)
{
	switch (row.kind) {
	case SettingKind::text:
	case SettingKind::secret:
		to.*row.text = from.*row.text;
		return;
	case SettingKind::number:
		to.*row.number = from.*row.number;
		return;
	case SettingKind::flag:
		to.*row.flag = from.*row.flag;
		return;
	case SettingKind::choice:
		// A choice is copied through its text, since the row knows the field only by its parse and
		// format functions. What format gives must be accepted by parse for the copy to take
		// place.
		row.parse(row.format(from), to);
		return;
	}
}

// Writes one row under `key` when the config holds another value or text.
template<class Record>
void write_row(config_t *config, const char *section, const std::string &key, const SettingRow<Record> &row,
	       const Record &record)
{
	// With nothing stored this yields the registered default, or null if there is none. A value
	// equal to the registered default is thus not written, while the fields of a newly added
	// second destination, which have no registered defaults, are written even when they are plain
	// defaults.
	const char *stored = config_get_string(config, section, key.c_str());
	Record held;
	bool adjusted = false;
	read_row(row, stored, held, adjusted);
	const std::string text = row_text(row, record);
	if (row.kind == SettingKind::secret) {
		// Keys are compared in the clear, after opening the stored one, so an unchanged key is not
		// sealed and written again.
		if (row_text(row, held) == text)
			return;
		// Stays empty for an empty key, so clearing the key stores an empty text.
		std::string sealed;
		// Nothing to hide in an empty key.
		if (!text.empty() && key_protection::seal(text, sealed) == key_protection::SealResult::unavailable)
			warn_key_stored_as_typed();
		config_set_string(config, section, key.c_str(), sealed.c_str());
		return;
	}
	// The text is compared rather than the value: a stored "007" that reads as 7 differs from "7"
	// and is rewritten in the plain form.
	if (stored && text == stored)
		return;
	switch (row.kind) {
	case SettingKind::number:
		config_set_uint(config, section, key.c_str(), record.*row.number);
		break;
	case SettingKind::flag:
		config_set_bool(config, section, key.c_str(), record.*row.flag);
		break;
	case SettingKind::text:
	case SettingKind::secret:
	case SettingKind::choice:
		config_set_string(config, section, key.c_str(), text.c_str());
		break;
	}
}

// Works by the row's address, so it needs a reference to an element of destination_rows itself. A
// copy of a row would give a meaningless index.
size_t destination_row_index(const DestinationRow &row)
{
	return static_cast<size_t>(&row - destination_rows);
}

// One stored field is enough for a destination to count as present. Only user values are asked
// for, since registered defaults say nothing about what the file holds.
bool destination_stored(config_t *config, const char *section, size_t index)
{
	for (const DestinationRow &row : destination_rows)
		if (config_has_user_value(config, section, destination_key(index, row).c_str()))
			return true;
	return false;
}

// The destination at `index` as the file holds it; a field it lacks keeps
// the default of its place (the first: the one-stream form's).
DestinationSettings read_destination(config_t *config, const char *section, size_t index, SettingReport report)
{
	// The two sets of defaults differ: the first destination has a name and default_audio_tracks,
	// the others an empty name and the first track only.
	const DestinationSettings defaults = index == 0 ? first_destination() : DestinationSettings();
	DestinationSettings destination = defaults;
	for (const DestinationRow &row : destination_rows) {
		const std::string key = destination_key(index, row);
		const char *stored = config_has_user_value(config, section, key.c_str())
					     ? config_get_string(config, section, key.c_str())
					     : nullptr;
		// Skipped rather than passed to read_row as null, which would put in the row's default and
		// lose the one belonging to this place.
		if (!stored)
			continue;
		bool adjusted = false;
		read_row(row, stored, destination, adjusted);
		// A choice that is none reads as the default of its place.
		if (adjusted && row.kind == SettingKind::choice)
			copy_row(row, defaults, destination);
		// By now read_row or the copy above has put a usable value in; what follows only tells
		// about the change.
		if (!adjusted || !report)
			continue;
		// A secret is told in the log and not through `report`, so its stored text is not handed
		// on as an ordinary setting's would be.
		if (row.kind == SettingKind::secret) {
			if (index == 0)
				nb_log(LOG_WARNING,
				       "Stored stream key could not be decrypted — enter it again in the settings");
			else
				nb_log(LOG_WARNING,
				       "Stored stream key of destination %zu could not be decrypted — enter it again in "
				       "the settings",
				       index + 1);
			continue;
		}
		// Only number rows have a rule to describe; the others carry their allowed values in
		// words.
		const std::string allowed = row.kind == SettingKind::number ? describe_rule(*row.rule) : row.allowed;
		report(key.c_str(), stored, row_text(row, destination), allowed);
	}
	return destination;
}

// Every destination the file holds, their names made unique and non-empty.
std::vector<DestinationSettings> read_destinations(config_t *config, const char *section, SettingReport report)
{
	// Read without asking whether anything is stored, so the list has at least one entry even for
	// an empty section.
	std::vector<DestinationSettings> destinations{read_destination(config, section, 0, report)};
	// A gap does not end the search: with no dest2_ keys but some dest3_ keys, the latter are
	// still read and take position 1 in the list.
	for (size_t index = 1; index < max_destinations; index++)
		if (destination_stored(config, section, index))
			destinations.push_back(read_destination(config, section, index, report));

	const char *count_text = config_has_user_value(config, section, destination_count_ini_key)
					 ? config_get_string(config, section, destination_count_ini_key)
					 : nullptr;
	// The stored count decides nothing about what is read; it is only compared with what was
	// found. An absent count stands for 1, so a file with two destinations and no count is
	// reported with an empty stored text.
	uint64_t count = 1;
	const bool count_read = !count_text || parse_stored_count(count_text, count);
	if (report && (!count_read || count != destinations.size()))
		report(destination_count_ini_key, count_text ? count_text : "", std::to_string(destinations.size()),
		       "the number of destinations the file holds, 1–" + std::to_string(max_destinations));

	// Names are settled in file order, so the earlier holder keeps its name. Three destinations
	// called "A" become "A", "A (2)" and "A (3)": for the third, n = 2 is already taken and the
	// loop goes on to 3.
	std::set<std::string> taken;
	for (size_t index = 0; index < destinations.size(); index++) {
		DestinationSettings &destination = destinations[index];
		const std::string stored = destination.name;
		// An empty name takes one from its place, so position 1 gives "Destination 2". If that is
		// taken, the loop below starts over from "Destination" and tries "Destination (2)".
		std::string name = stored.empty() ? (index == 0 ? std::string(first_destination_name)
								: "Destination " + std::to_string(index + 1))
						  : stored;
		for (unsigned n = 2; taken.count(name); n++)
			name = (stored.empty() ? std::string("Destination") : stored) + " (" + std::to_string(n) + ")";
		taken.insert(name);
		if (name != stored &&
		    (index > 0 || !stored.empty() ||
		     config_has_user_value(config, section, first_destination_keys[0])) &&
		    report)
			report(destination_key(index, destination_rows[0]).c_str(), stored, name,
			       "a name of its own, not empty and not another destination's");
		destination.name = name;
	}
	return destinations;
}

} // namespace

SettingTable<DestinationSettings> destination_setting_rows()
{
	return {destination_rows, std::size(destination_rows)};
}

// The file numbers destinations from 1 while the index starts at 0: the "server" row gives
// "rtmpurl" for index 0 and "dest2_server" for index 1. The row must be one from
// destination_setting_rows, because index 0 looks its key up by the row's address.
std::string destination_key(size_t index, const SettingRow<DestinationSettings> &row)
{
	if (index == 0)
		return first_destination_keys[destination_row_index(row)];
	return "dest" + std::to_string(index + 1) + "_" + row.key;
}

std::string destination_stream_key_key(size_t index)
{
	// Row 2 is the stream key in destination_rows; reordering that table has to change this number
	// too.
	return destination_key(index, destination_rows[2]);
}

std::string setting_text(const SettingRow<DestinationSettings> &row, const DestinationSettings &destination)
{
	return row_text(row, destination);
}

bool same_setting(const SettingRow<DestinationSettings> &row, const DestinationSettings &a,
		  const DestinationSettings &b)
{
	// Equality is that of the stored text, which works for each kind alike, including choices that
	// have no member pointer.
	return row_text(row, a) == row_text(row, b);
}

void copy_setting(const SettingRow<DestinationSettings> &row, const DestinationSettings &from, DestinationSettings &to)
{
	copy_row(row, from, to);
}

const DestinationSettings *find_destination(const VerticalSettings &settings, const std::string &name)
{
	// The pointer returned leads into the vector, so it holds only until destinations are added,
	// removed or replaced.
	for (const DestinationSettings &destination : settings.destinations)
		if (destination.name == name)
			return &destination;
	return nullptr;
}

DestinationSettings *find_destination(VerticalSettings &settings, const std::string &name)
{
	for (DestinationSettings &destination : settings.destinations)
		if (destination.name == name)
			return &destination;
	return nullptr;
}

SettingTable<VerticalSettings> vertical_setting_rows()
{
	// A view of the constant table, not a copy, so the rows stay valid and keep their addresses
	// while the module is loaded.
	return {rows, std::size(rows)};
}

const SettingRow<VerticalSettings> *find_setting_row(const std::string &key)
{
	// Looks through the profile's rows only; a destination's key such as "dest2_server" is not
	// found here.
	for (const Row &row : rows)
		if (key == row.key)
			return &row;
	return nullptr;
}

const SettingRow<VerticalSettings> *find_remote_row(const std::string &name)
{
	// Rows without a remote name are passed over, so a remote client cannot reach a setting that
	// was not given one.
	for (const Row &row : rows)
		if (row.remote && name == row.remote)
			return &row;
	return nullptr;
}

std::string setting_text(const Row &row, const VerticalSettings &settings)
{
	return row_text(row, settings);
}

bool same_setting(const Row &row, const VerticalSettings &a, const VerticalSettings &b)
{
	return row_text(row, a) == row_text(row, b);
}

void copy_setting(const Row &row, const VerticalSettings &from, VerticalSettings &to)
{
	copy_row(row, from, to);
}

// The key and the fallback text are passed apart from the row because the first destination uses
// its own keys and, for text and choices, its own defaults. Numbers and switches take theirs from
// the row.
template<class Record>
void register_row_default(config_t *config, const char *section, const char *key, const SettingRow<Record> &row,
			  const std::string &fallback_text)
{
	switch (row.kind) {
	case SettingKind::number:
		config_set_default_uint(config, section, key, row.rule->fallback);
		break;
	case SettingKind::flag:
		config_set_default_bool(config, section, key, row.fallback_flag);
		break;
	case SettingKind::text:
	case SettingKind::secret:
	case SettingKind::choice:
		config_set_default_string(config, section, key, fallback_text.c_str());
		break;
	}
}

void register_setting_defaults(config_t *config, const char *section)
{
	for (const Row &row : rows)
		register_row_default(config, section, row.key, row, row.fallback_text);
	// The first destination's, as a file of the one-stream form reads.
	const DestinationSettings first = first_destination();
	for (const DestinationRow &row : destination_rows)
		register_row_default(config, section, first_destination_keys[destination_row_index(row)], row,
				     row_text(row, first));
	// Matches a file of the one-stream form, which holds no count and has one destination.
	config_set_default_uint(config, section, destination_count_ini_key, 1);
}

VerticalSettings read_settings(config_t *config, const char *section, SettingReport report)
{
	VerticalSettings settings;
	// Without a config the caller still gets a complete record, with the first destination in
	// place.
	if (!config)
		return settings;
	for (const Row &row : rows) {
		const char *stored = config_get_string(config, section, row.key);
		bool adjusted = false;
		read_row(row, stored, settings, adjusted);
		if (!adjusted || !report)
			continue;
		const std::string allowed = row.kind == SettingKind::number ? describe_rule(*row.rule) : row.allowed;
		report(row.key, stored ? stored : "", setting_text(row, settings), allowed);
	}
	settings.destinations = read_destinations(config, section, report);
	return settings;
}

std::vector<std::string> write_settings(config_t *config, const char *section, const VerticalSettings &settings,
					const VerticalSettings *before)
{
	std::vector<std::string> removed;
	if (!config)
		return removed;
	for (const Row &row : rows) {
		if (before && same_setting(row, *before, settings))
			continue;
		write_row(config, section, row.key, row, settings);
	}
	// Entries past the limit are not written, as no reader would look for their keys.
	const size_t count = std::min(settings.destinations.size(), max_destinations);
	for (size_t index = 0; index < count; index++) {
		const DestinationSettings &destination = settings.destinations[index];
		// Compared by position, not by name. When the second of three destinations is deleted, the
		// old third is now at index 1, its differing fields are written over the dest2_ keys, and
		// the dest3_ keys go in the loop further down.
		const DestinationSettings *was =
			before && index < before->destinations.size() ? &before->destinations[index] : nullptr;
		for (const DestinationRow &row : destination_rows) {
			if (was && same_setting(row, *was, destination))
				continue;
			write_row(config, section, destination_key(index, row), row, destination);
		}
	}
	const char *stored_count = config_get_string(config, section, destination_count_ini_key);
	if (!stored_count || std::to_string(count) != stored_count)
		config_set_uint(config, section, destination_count_ini_key, count);
	// The first destination always stays: a value without one keeps the file's.
	for (size_t index = std::max<size_t>(count, 1); index < max_destinations; index++)
		for (const DestinationRow &row : destination_rows) {
			// With two destinations this clears indexes 2 to 15, the keys from dest3_ to dest16_.
			const std::string key = destination_key(index, row);
			// Only keys the file really holds are removed and returned, so the caller's list has
			// no names that were absent anyway.
			if (!config_has_user_value(config, section, key.c_str()))
				continue;
			config_remove_value(config, section, key.c_str());
			removed.push_back(key);
		}
	return removed;
}

void warn_key_stored_as_typed()
{
	// exchange sets the flag and returns the old value in one step, so of two threads arriving
	// together only one logs.
	if (!plain_key_warned.exchange(true))
		nb_log(LOG_WARNING, "Stream key protection unavailable — the key is stored as typed");
}

/*
 * Turns request data into checked settings and destination edits, and turns settings, readings and
 * samples into values a remote client can be shown. Setting rows drive the general path:
 * settings_to_data walks them to fill a reply, and update_settings_from looks a request's fields
 * up among them and hands the accepted ones to read_item. Destinations have their own path:
 * destination_edit_from only parses a request, and apply_destination_edit merges the parsed edit
 * into a settings value afterwards. Request errors travel as texts, where an empty string means
 * success. RateWindow is the one piece that keeps state between calls.
 */
#include "control/control-logic.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <obs.hpp>

#include "config/setting-limits.hpp"

namespace {

using Row = SettingRow<VerticalSettings>;

// Names that stand for secrets beside the secret rows' remote names.
const char *const secret_fields[] = {"streamKey", "key", "passphrase", "hasStreamKey"};
// The first destination's fields as GetSettings shows them.
constexpr const char *server_field = "server";
// Also listed in secret_fields, so a GetSettings reply sent back unchanged as a SetSettings
// request is refused.
constexpr const char *has_stream_key_field = "hasStreamKey";

// Compares contents, not pointers, and case counts: "streamkey" does not match "streamKey".
bool is_one_of(const std::string &name, const char *const *names, size_t count)
{
	return std::any_of(names, names + count, [&](const char *n) { return name == n; });
}

std::string choices_text(const Row &row)
{
	std::string text;
	for (size_t i = 0; i < row.choice_count; i++)
		text += (text.empty() ? "" : ", ") + std::string(row.choices[i]);
	return text;
}

// The item's number when it is a whole one (a JSON number may come as a
// double); false for any other item.
bool whole_number_of(obs_data_item_t *item, long long &number)
{
	if (obs_data_item_gettype(item) != OBS_DATA_NUMBER)
		return false;
	// Integers are taken as they are; only doubles need the checks below.
	if (obs_data_item_numtype(item) != OBS_DATA_NUM_DOUBLE) {
		number = obs_data_item_get_int(item);
		return true;
	}
	const double d = obs_data_item_get_double(item);
	// Infinities and NaN are ruled out first, then fractions, then sizes beyond 1e15. Up to that
	// size a double holds every whole number exactly, so the cast loses nothing: 6000.0 becomes
	// 6000, while 6000.5 is refused.
	if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 1e15)
		return false;
	number = static_cast<long long>(d);
	return true;
}

// The item's value as a whole number, or an error text.
std::string read_whole_number(obs_data_item_t *item, const Row &row, uint32_t &value)
{
	const std::string name = row.remote;
	const std::string expected = name + " must be a whole number (" + describe_rule(*row.rule) + ")";
	long long number = 0;
	if (!whole_number_of(item, number))
		return expected;
	const std::string got = " (got " + std::to_string(number) + ")";
	// Must come before the cast to an unsigned type, which would turn -1 into a huge positive
	// number and make the rule judge the wrong value.
	if (number <= 0)
		return expected + got;
	const CheckedValue checked = check_uint(static_cast<uint64_t>(number), *row.rule);
	// check_uint hands back an adjusted value for one outside the rule. A remote request is
	// refused instead of being silently corrected, and the error repeats the number it gave.
	if (checked.adjusted)
		return expected + got;
	value = checked.value;
	return {};
}

// The request's item taken into `settings` by its settable row, or an error
// text.
std::string read_item(obs_data_item_t *item, const Row &row, VerticalSettings &settings)
{
	const std::string name = row.remote;
	switch (row.kind) {
	case SettingKind::number: {
		uint32_t value = 0;
		std::string error = read_whole_number(item, row, value);
		// The field is written only after the whole check has passed, so a refused number leaves
		// the old one in place.
		if (error.empty())
			settings.*row.number = value;
		return error;
	}
	case SettingKind::flag:
		if (obs_data_item_gettype(item) != OBS_DATA_BOOLEAN)
			return name + " must be true or false";
		settings.*row.flag = obs_data_item_get_bool(item);
		return {};
	case SettingKind::choice: {
		const char *text = obs_data_item_gettype(item) == OBS_DATA_STRING ? obs_data_item_get_string(item)
										  : nullptr;
		// parse gets the settings themselves, so a choice needs no assignment here. A value that
		// is not text skips parse and gets the same error as an unknown word.
		if (!text || !row.parse(text, settings))
			return name + " must be one of: " + choices_text(row);
		return {};
	}
	case SettingKind::text:
	case SettingKind::secret:
		break;
	}
	// Reached for text rows only when called from update_settings_from, which refuses secret rows
	// before it gets here. An empty text is accepted; only a value of another type is an error.
	const char *text = obs_data_item_gettype(item) == OBS_DATA_STRING ? obs_data_item_get_string(item) : nullptr;
	if (!text)
		return name + " must be text";
	settings.*row.text = text;
	return {};
}

} // namespace

// A value outside the enum's names also reads as "stopped".
const char *stream_state_name(StreamState state)
{
	switch (state) {
	case StreamState::connecting:
		return "connecting";
	case StreamState::live:
		return "live";
	case StreamState::reconnecting:
		return "reconnecting";
	case StreamState::stopped:
		break;
	}
	return "stopped";
}

// The order of the tests decides. An active output in reconnect mode is reconnecting even if its
// connect time is -1, and a connect time of 0 already counts as live.
StreamState derive_stream_state(bool active, bool reconnecting, int connect_time_ms)
{
	if (!active)
		return StreamState::stopped;
	if (reconnecting)
		return StreamState::reconnecting;
	if (connect_time_ms < 0)
		return StreamState::connecting;
	return StreamState::live;
}

// At least two samples are kept whatever the caller asks for, since kbps needs a pair to measure
// between.
RateWindow::RateWindow(uint64_t window_ns_, size_t max_samples_)
	: window_ns(window_ns_), max_samples(std::max<size_t>(max_samples_, 2))
{
}

void RateWindow::add(uint64_t time_ns, uint64_t total_bytes)
{
	// Bytes or time running backwards mean the old samples belong to another run. Dropping them
	// also keeps the unsigned subtractions here and in kbps from wrapping around.
	if (!samples.empty() && (total_bytes < samples.back().bytes || time_ns < samples.back().time_ns))
		samples.clear();
	samples.push_back({time_ns, total_bytes});
	// Keep one sample at or beyond the window's start, so the window is full.
	while (samples.size() > 2 && time_ns - samples[1].time_ns >= window_ns)
		samples.erase(samples.begin());
	// The count limit wins over the window: with samples arriving very often, the oldest go even
	// though the kept span is then shorter than window_ns.
	while (samples.size() > max_samples)
		samples.erase(samples.begin());
}

void RateWindow::clear()
{
	samples.clear();
}

uint32_t RateWindow::kbps() const
{
	if (samples.size() < 2)
		return 0;
	const Sample &first = samples.front();
	const Sample &last = samples.back();
	const uint64_t dt_ns = last.time_ns - first.time_ns;
	// Two samples may carry the same time, since add refuses only an earlier one; this avoids a
	// division by zero.
	if (dt_ns == 0)
		return 0;
	// Bytes to bits, then per second, then per thousand. 3,125,000 bytes over 5 s are 25,000,000
	// bits, or 5,000,000 bits per second, which gives 5000.
	const double bits = static_cast<double>(last.bytes - first.bytes) * 8.0;
	const double kbps = bits / (static_cast<double>(dt_ns) / 1e9) / 1000.0;
	return static_cast<uint32_t>(std::lround(std::min(kbps, 4e9)));
}

std::string neighbour_scene(const std::vector<std::string> &names, const std::string &active, int step)
{
	if (names.empty())
		return {};
	auto it = std::find(names.begin(), names.end(), active);
	if (it == names.end())
		return names.front();
	const long long count = static_cast<long long>(names.size());
	// Signed arithmetic, because a step back from the first place gives -1.
	long long index = (it - names.begin()) + step;
	// The remainder of a negative number is negative in C++, so the count is added before the
	// second remainder. With three scenes, -1 % 3 is -1, plus 3 is 2, the last scene; an index of
	// 5 gives 2 as well.
	index = ((index % count) + count) % count;
	return names[static_cast<size_t>(index)];
}

SceneListChange diff_scene_lists(const std::vector<std::string> &before, const std::vector<std::string> &after)
{
	SceneListChange change;
	// A rename is only looked for between lists of equal length. A rename that comes together with
	// an added or removed scene is reported as a removal and an addition.
	if (before.size() == after.size()) {
		std::vector<size_t> differing;
		for (size_t i = 0; i < before.size(); i++)
			if (before[i] != after[i])
				differing.push_back(i);
		// The new name must not have been in the old list. A, B becoming A, C is a rename of B to
		// C, but A, B becoming A, A is not: it goes on to the set comparison, which reports B as
		// removed.
		const bool new_name_unused = differing.size() == 1 && std::find(before.begin(), before.end(),
										after[differing[0]]) == before.end();
		if (new_name_unused) {
			change.renamed.emplace_back(before[differing[0]], after[differing[0]]);
			return change;
		}
	}
	// Sets ignore position, so a pure reordering such as A, B to B, A yields an empty change. The
	// loops below walk the lists, not the sets, to report names in list order.
	const std::set<std::string> old_names(before.begin(), before.end());
	const std::set<std::string> new_names(after.begin(), after.end());
	for (const std::string &name : before)
		if (!new_names.count(name))
			change.removed.push_back(name);
	for (const std::string &name : after)
		if (!old_names.count(name))
			change.added.push_back(name);
	return change;
}

void settings_to_data(const ControlSettings &settings, obs_data_t *data)
{
	// With no destinations stored, the defaults of first_destination are shown, so the reply has
	// both fields in either case.
	const DestinationSettings first = settings.destinations.empty() ? first_destination()
									: settings.destinations.front();
	obs_data_set_string(data, server_field, first.server.c_str());
	obs_data_set_bool(data, has_stream_key_field, !first.stream_key.empty());
	for (const Row &row : vertical_setting_rows()) {
		if (row.remote_use == RemoteUse::none)
			continue;
		switch (row.kind) {
		case SettingKind::secret:
			// Only whether the secret is set goes out, as a boolean, never its text.
			obs_data_set_bool(data, row.remote, !(settings.*row.text).empty());
			break;
		case SettingKind::number:
			obs_data_set_int(data, row.remote, settings.*row.number);
			break;
		case SettingKind::flag:
			obs_data_set_bool(data, row.remote, settings.*row.flag);
			break;
		case SettingKind::text:
		case SettingKind::choice:
			obs_data_set_string(data, row.remote, setting_text(row, settings).c_str());
			break;
		}
	}
}

std::string settable_setting_names()
{
	std::string text;
	for (const Row &row : vertical_setting_rows())
		if (row.remote_use == RemoteUse::settable)
			text += (text.empty() ? "" : ", ") + std::string(row.remote);
	return text;
}

// Works on a copy of `current` that fields are written into one by one. The first bad field puts
// the copy back to `current`, so the caller gets either all the changes or none.
SettingsUpdate update_settings_from(const ControlSettings &current, obs_data_t *request)
{
	SettingsUpdate update;
	update.settings = current;
	if (!request) {
		update.error = "SetSettings needs at least one of: " + settable_setting_names();
		return update;
	}
	// obs_data_first and obs_data_item_next hold a reference to the item at hand, and next
	// releases it while moving on. A loop left early must therefore release the item itself.
	for (obs_data_item_t *item = obs_data_first(request); item; obs_data_item_next(&item)) {
		const std::string name = obs_data_item_get_name(item);
		const Row *row = find_remote_row(name);
		std::string error;
		// Secret names are tested before anything else, so they get this answer whether or not a
		// row exists for them, and never reach read_item.
		if (is_one_of(name, secret_fields, std::size(secret_fields)) ||
		    (row && row->kind == SettingKind::secret)) {
			error = "'" + name + "' cannot be read or set through obs-websocket";
		} else if ((row && row->remote_use == RemoteUse::shown) || name == server_field) {
			error = "'" + name + "' is set in the settings dialog only";
		} else if (!row) {
			error = "Unknown setting '" + name + "' — settable: " + settable_setting_names();
		} else {
			error = read_item(item, *row, update.settings);
		}
		if (!error.empty()) {
			obs_data_item_release(&item);
			update.settings = current;
			update.changed.clear();
			update.needs_rebuild = false;
			update.error = error;
			return update;
		}
		update.changed.push_back(name);
		// row cannot be null here, as a field without a row has already ended in an error. One
		// field that needs a rebuild marks the whole update.
		update.needs_rebuild = update.needs_rebuild || row->rebuilds;
	}
	if (update.changed.empty())
		update.error = "SetSettings needs at least one of: " + settable_setting_names();
	// In the order the settings are listed, whatever order the request had.
	std::vector<std::string> ordered;
	// Walking the rows instead of the request gives the order. Rows without a remote name are
	// skipped before the comparison, which would otherwise read a null pointer.
	for (const Row &row : vertical_setting_rows())
		if (row.remote &&
		    std::find(update.changed.begin(), update.changed.end(), row.remote) != update.changed.end())
			ordered.push_back(row.remote);
	update.changed = ordered;
	return update;
}

const char *audio_choice_name(AudioTracks tracks)
{
	return tracks == AudioTracks::all ? "all" : "one";
}

// On an unknown word `tracks` keeps its value, so callers must look at the result before using it.
bool parse_audio_choice(const std::string &text, AudioTracks &tracks)
{
	if (text == "all")
		tracks = AudioTracks::all;
	else if (text == "one")
		tracks = AudioTracks::first;
	else
		return false;
	return true;
}

namespace {

// The item's text, or an error naming the field.
std::string read_text(obs_data_item_t *item, const char *field, std::string &into)
{
	if (obs_data_item_gettype(item) != OBS_DATA_STRING)
		return std::string(field) + " must be a text";
	const char *text = obs_data_item_get_string(item);
	into = text ? text : "";
	return {};
}

std::string read_switch(obs_data_item_t *item, const char *field, bool &into)
{
	if (obs_data_item_gettype(item) != OBS_DATA_BOOLEAN)
		return std::string(field) + " must be true or false";
	into = obs_data_item_get_bool(item);
	return {};
}

std::string read_destination_bitrate(obs_data_item_t *item, uint32_t &into)
{
	const std::string expected =
		"videoBitrate must be 0 (the profile's) or a whole number " + describe_rule(video_bitrate_rule);
	long long number = 0;
	if (!whole_number_of(item, number))
		return expected;
	// Zero is handled before the rule because it stands for the profile's bitrate here. The shared
	// read_whole_number refuses it, which is why destinations have a reader of their own.
	if (number == 0) {
		into = 0;
		return {};
	}
	if (number < 0 || check_uint(static_cast<uint64_t>(number), video_bitrate_rule).adjusted)
		return expected + " (got " + std::to_string(number) + ")";
	into = static_cast<uint32_t>(number);
	return {};
}

std::string check_name(const std::string &name)
{
	if (name.empty())
		return "name must be a destination's name (a text that is not empty)";
	// The limit counts bytes, not letters: in UTF-8 a name of 33 two-byte letters is 66 bytes and
	// too long.
	if (name.size() > max_destination_name_length)
		return "name must be at most " + std::to_string(max_destination_name_length) + " bytes";
	return {};
}

} // namespace

// Only the fields present in the request are set in the edit; the others stay empty optionals,
// which apply_destination_edit leaves alone. A name by itself is a valid request.
DestinationEditRead destination_edit_from(obs_data_t *request)
{
	DestinationEditRead read;
	const char *fields = "name, server, streamKey, enabled, audio, videoBitrate";
	if (!request) {
		read.error = std::string("SetDestination needs name and any of: ") + fields;
		return read;
	}
	bool named = false;
	for (obs_data_item_t *item = obs_data_first(request); item; obs_data_item_next(&item)) {
		const std::string field = obs_data_item_get_name(item);
		std::string error;
		if (field == "name") {
			error = read_text(item, "name", read.edit.name);
			if (error.empty())
				error = check_name(read.edit.name);
			named = true;
		} else if (field == "server") {
			std::string text;
			error = read_text(item, "server", text);
			// Stored before the error is looked at; the check at the end of the loop throws the
			// whole edit away if there was one.
			read.edit.server = text;
		} else if (field == "streamKey") {
			std::string text;
			error = read_text(item, "streamKey", text);
			read.edit.stream_key = text;
		} else if (field == "enabled") {
			bool flag = true;
			error = read_switch(item, "enabled", flag);
			read.edit.enabled = flag;
		} else if (field == "audio") {
			std::string text;
			AudioTracks tracks = AudioTracks::first;
			error = read_text(item, "audio", text);
			if (error.empty() && !parse_audio_choice(text, tracks))
				error = "audio must be \"one\" or \"all\"";
			read.edit.audio = tracks;
		} else if (field == "videoBitrate") {
			uint32_t bitrate = 0;
			error = read_destination_bitrate(item, bitrate);
			read.edit.video_bitrate = bitrate;
		} else {
			error = "Unknown field '" + field + "' — SetDestination takes: " + fields;
		}
		if (!error.empty()) {
			obs_data_item_release(&item);
			read.edit = DestinationEdit();
			read.error = error;
			return read;
		}
	}
	if (!named) {
		read.edit = DestinationEdit();
		read.error = std::string("SetDestination needs name and any of: ") + fields;
	}
	return read;
}

std::string apply_destination_edit(VerticalSettings &settings, const DestinationEdit &edit)
{
	// Points either into the settings or, for a new name, at the local `added`, so the assignments
	// below serve both cases.
	DestinationSettings *destination = find_destination(settings, edit.name);
	DestinationSettings added;
	if (!destination) {
		// Tested before anything is written, which keeps `settings` unchanged on this error.
		// Editing an existing destination is still possible when the list is full.
		if (settings.destinations.size() >= max_destinations)
			return "At most " + std::to_string(max_destinations) + " destinations — remove one first";
		added.name = edit.name;
		destination = &added;
	}
	if (edit.server)
		destination->server = *edit.server;
	if (edit.stream_key)
		destination->stream_key = *edit.stream_key;
	if (edit.enabled)
		destination->enabled = *edit.enabled;
	if (edit.audio)
		destination->audio = *edit.audio;
	if (edit.video_bitrate)
		destination->video_bitrate = *edit.video_bitrate;
	// The new destination joins the list only once it is complete.
	if (destination == &added)
		settings.destinations.push_back(added);
	return {};
}

std::string remove_destination(VerticalSettings &settings, const std::string &name)
{
	auto found = std::find_if(settings.destinations.begin(), settings.destinations.end(),
				  [&](const DestinationSettings &d) { return d.name == name; });
	if (found == settings.destinations.end())
		return "No destination named '" + name + "'";
	// Position decides, not the name, so the list never becomes empty through this function.
	if (found == settings.destinations.begin())
		return "'" + name +
		       "' is the first destination (the dock's) — it can be changed or disabled, not removed";
	settings.destinations.erase(found);
	return {};
}

DestinationChoice destination_choice_from(obs_data_t *request, const char *field, bool required,
					  const VerticalSettings &settings)
{
	DestinationChoice choice;
	// The item returned by name holds a reference, released once at the end for both the good and
	// the bad value.
	obs_data_item_t *item = request ? obs_data_item_byname(request, field) : nullptr;
	if (!item) {
		if (required)
			choice.error = std::string(field) + " must be a destination's name";
		return choice;
	}
	if (obs_data_item_gettype(item) != OBS_DATA_STRING) {
		choice.error = std::string(field) + " must be a destination's name";
	} else {
		const char *text = obs_data_item_get_string(item);
		choice.name = text ? text : "";
		// A field that is present is looked up even when its text is empty; only an absent one
		// means that no destination was chosen.
		if (!find_destination(settings, choice.name)) {
			choice.error = "No destination named '" + choice.name + "'";
			choice.name.clear();
		}
	}
	obs_data_item_release(&item);
	return choice;
}

const char *destination_state_name(DestinationState state)
{
	switch (state) {
	case DestinationState::stopped:
		return "stopped";
	case DestinationState::connecting:
		return "connecting";
	case DestinationState::live:
		return "live";
	case DestinationState::reconnecting:
		return "reconnecting";
	case DestinationState::stopping:
		return "stopping";
	case DestinationState::error:
		return "error";
	}
	return "stopped";
}

DestinationState derive_destination_state(bool active, bool stopping, bool reconnecting, int connect_time_ms,
					  bool has_problem)
{
	// A problem shows only while the stream is inactive. An active stream with a problem text
	// still reads as stopping, connecting, reconnecting or live.
	if (!active)
		return has_problem ? DestinationState::error : DestinationState::stopped;
	if (stopping)
		return DestinationState::stopping;
	// `active` is true at this point, so derive_stream_state cannot answer stopped; that case is
	// listed only to complete the switch.
	switch (derive_stream_state(active, reconnecting, connect_time_ms)) {
	case StreamState::connecting:
		return DestinationState::connecting;
	case StreamState::reconnecting:
		return DestinationState::reconnecting;
	case StreamState::live:
	case StreamState::stopped:
		break;
	}
	return DestinationState::live;
}

// The text obs_data_get_json returns belongs to `data`. Returning a string copies it, so callers
// may release their data right after.
std::string json_of(obs_data_t *data)
{
	const char *json = obs_data_get_json(data);
	return json ? json : "{}";
}

std::string error_reply(const std::string &text)
{
	OBSDataAutoRelease data = obs_data_create();
	obs_data_set_string(data, "error", text.c_str());
	return obs_data_get_json(data);
}

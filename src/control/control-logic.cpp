/*
 * Turns readings and requests into answers for remote control: a state name, a bitrate, a
 * neighbouring scene, the difference between two scene lists, and a checked set of settings. The
 * parts share no mutable state; RateWindow alone keeps data between calls. The constant table
 * setting_fields drives the settings half: it decides which names are accepted, how a value is
 * parsed, which ControlSettings member receives it, and in what order names are reported. Failures
 * come back as texts or empty values, not exceptions, and error_reply wraps such a text as JSON.
 */
#include "control/control-logic.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <obs.hpp>

#include "config/setting-limits.hpp"

namespace {

// Selects the parsing branch in update_settings_from. The last branch there takes whatever is
// neither a whole number nor a switch, so a new kind needs a branch of its own.
enum class FieldKind { whole_number, switch_, preset };

// One setting a request may change.
struct SettingField {
	const char *name;
	FieldKind kind;
	// Dereferenced without a check for whole_number rows, as is the member pointer below, so both
	// must be set there; other kinds leave them null.
	const UintRule *rule;              // whole numbers
	uint32_t ControlSettings::*number; // whole numbers
	bool ControlSettings::*flag;       // switches
	bool canvas;                       // applies when the runtime is next built
};

// Row order is visible outside: it orders both the names in error texts and
// SettingsUpdate::changed. The preset row has no member pointer because its branch writes
// encoder_preset directly.
const SettingField setting_fields[] = {
	{"videoBitrate", FieldKind::whole_number, &video_bitrate_rule, &ControlSettings::video_bitrate, nullptr, false},
	{"encoderPreset", FieldKind::preset, nullptr, nullptr, nullptr, false},
	{"canvasWidth", FieldKind::whole_number, &canvas_width_rule, &ControlSettings::canvas_width, nullptr, true},
	{"canvasHeight", FieldKind::whole_number, &canvas_height_rule, &ControlSettings::canvas_height, nullptr, true},
	{"fpsNum", FieldKind::whole_number, &fps_num_rule, &ControlSettings::fps_num, nullptr, true},
	{"fpsDen", FieldKind::whole_number, &fps_den_rule, &ControlSettings::fps_den, nullptr, true},
	{"autoStartWithMain", FieldKind::switch_, nullptr, nullptr, &ControlSettings::auto_start_with_main, false},
	{"useActiveSceneAudio", FieldKind::switch_, nullptr, nullptr, &ControlSettings::use_active_scene_audio, true},
};

// Names that stand for secrets or for the destination, which may carry one.
const char *const secret_fields[] = {"streamKey", "key", "passphrase", "hasStreamKey"};
const char *const read_only_fields[] = {"server"};

const SettingField *find_field(const std::string &name)
{
	for (const SettingField &field : setting_fields)
		if (name == field.name)
			return &field;
	return nullptr;
}

bool is_one_of(const std::string &name, const char *const *names, size_t count)
{
	return std::any_of(names, names + count, [&](const char *n) { return name == n; });
}

std::string presets_text()
{
	std::string text;
	for (const char *preset : encoder_presets)
		text += (text.empty() ? "" : ", ") + std::string(preset);
	return text;
}

// The item's value as a whole number, or an error text.
std::string read_whole_number(obs_data_item_t *item, const SettingField &field, uint32_t &value)
{
	const std::string name = field.name;
	const std::string expected = name + " must be a whole number (" + describe_rule(*field.rule) + ")";
	// No conversion from text: the string "30" is refused, the number 30 is not.
	if (obs_data_item_gettype(item) != OBS_DATA_NUMBER)
		return expected;
	long long number = 0;
	if (obs_data_item_numtype(item) == OBS_DATA_NUM_DOUBLE) {
		const double d = obs_data_item_get_double(item);
		// Lets 30.0 through but refuses 29.97, infinity and NaN. The 1e15 bound keeps the cast
		// below within the range of long long.
		if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 1e15)
			return expected;
		number = static_cast<long long>(d);
	} else {
		number = obs_data_item_get_int(item);
	}
	const std::string got = " (got " + std::to_string(number) + ")";
	// Must come before the unsigned cast, which would turn -1 into 18446744073709551615.
	if (number <= 0)
		return expected + got;
	// A value the rule would have to adjust is refused with the number received, so the caller
	// never gets a different setting than it asked for.
	const CheckedValue checked = check_uint(static_cast<uint64_t>(number), *field.rule);
	if (checked.adjusted)
		return expected + got;
	value = checked.value;
	return {};
}

} // namespace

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

StreamState derive_stream_state(bool active, bool reconnecting, int connect_time_ms)
{
	if (!active)
		return StreamState::stopped;
	// Tested before the connect time, so an active output in reconnect mode reads reconnecting
	// even when that time is -1.
	if (reconnecting)
		return StreamState::reconnecting;
	if (connect_time_ms < 0)
		return StreamState::connecting;
	return StreamState::live;
}

// At least two samples are kept whatever the caller asks, since kbps() needs a pair.
RateWindow::RateWindow(uint64_t window_ns_, size_t max_samples_)
	: window_ns(window_ns_), max_samples(std::max<size_t>(max_samples_, 2))
{
}

void RateWindow::add(uint64_t time_ns, uint64_t total_bytes)
{
	// Also restarts when the clock goes backwards. Both values must never decrease within the
	// window, or the unsigned subtractions here and in kbps() would wrap.
	if (!samples.empty() && (total_bytes < samples.back().bytes || time_ns < samples.back().time_ns))
		samples.clear();
	// With a 5 s window and samples at 0 to 6 s, adding the one at 6 drops 0, because the sample
	// at 1 is already 5 s old; 1 stays, because 2 is only 4 s old.
	samples.push_back({time_ns, total_bytes});
	// Keep one sample at or beyond the window's start, so the window is full.
	while (samples.size() > 2 && time_ns - samples[1].time_ns >= window_ns)
		samples.erase(samples.begin());
	// When samples come fast this cap wins, and the rate then covers less time than window_ns.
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
	// add() accepts two samples with the same time, which would otherwise divide by zero.
	if (dt_ns == 0)
		return 0;
	// For example, 3,750,000 bytes over 5 s are 30,000,000 bits, or 6000 kbps.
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
	long long index = (it - names.begin()) + step;
	// The remainder of a negative number is negative in C++, hence the added count: with three
	// scenes, index 0 and step -1 give -1, then 2, the last scene.
	index = ((index % count) + count) % count;
	return names[static_cast<size_t>(index)];
}

SceneListChange diff_scene_lists(const std::vector<std::string> &before, const std::vector<std::string> &after)
{
	SceneListChange change;
	// A, B, C becoming A, X, C is a rename of B to X. Two names changed at once are reported as
	// removals and additions, and a mere reordering yields an empty change.
	if (before.size() == after.size()) {
		std::vector<size_t> differing;
		for (size_t i = 0; i < before.size(); i++)
			if (before[i] != after[i])
				differing.push_back(i);
		const bool new_name_unused = differing.size() == 1 && std::find(before.begin(), before.end(),
										after[differing[0]]) == before.end();
		if (new_name_unused) {
			change.renamed.emplace_back(before[differing[0]], after[differing[0]]);
			return change;
		}
	}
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

void settings_to_data(const ControlSettings &s, obs_data_t *data)
{
	obs_data_set_string(data, "server", s.server_masked.c_str());
	obs_data_set_bool(data, "hasStreamKey", s.has_stream_key);
	obs_data_set_int(data, "videoBitrate", s.video_bitrate);
	obs_data_set_string(data, "encoderPreset", s.encoder_preset.c_str());
	obs_data_set_int(data, "canvasWidth", s.canvas_width);
	obs_data_set_int(data, "canvasHeight", s.canvas_height);
	obs_data_set_int(data, "fpsNum", s.fps_num);
	obs_data_set_int(data, "fpsDen", s.fps_den);
	obs_data_set_bool(data, "autoStartWithMain", s.auto_start_with_main);
	obs_data_set_bool(data, "useActiveSceneAudio", s.use_active_scene_audio);
}

std::string settable_setting_names()
{
	std::string text;
	for (const SettingField &field : setting_fields)
		text += (text.empty() ? "" : ", ") + std::string(field.name);
	return text;
}

SettingsUpdate update_settings_from(const ControlSettings &current, obs_data_t *request)
{
	SettingsUpdate update;
	update.settings = current;
	if (!request) {
		update.error = "SetSettings needs at least one of: " + settable_setting_names();
		return update;
	}
	// obs_data_item_next releases the item it leaves, so a loop that runs to its end holds no
	// reference.
	for (obs_data_item_t *item = obs_data_first(request); item; obs_data_item_next(&item)) {
		const std::string name = obs_data_item_get_name(item);
		const SettingField *field = find_field(name);
		std::string error;
		// Runs before the null check on field, so these names get their own refusal instead of
		// being called unknown.
		if (is_one_of(name, secret_fields, std::size(secret_fields))) {
			error = "'" + name + "' cannot be read or set through obs-websocket";
		} else if (is_one_of(name, read_only_fields, std::size(read_only_fields))) {
			error = "'" + name + "' is set in the settings dialog only";
		} else if (!field) {
			error = "Unknown setting '" + name + "' — settable: " + settable_setting_names();
		} else if (field->kind == FieldKind::whole_number) {
			uint32_t value = 0;
			error = read_whole_number(item, *field, value);
			if (error.empty())
				update.settings.*(field->number) = value;
		} else if (field->kind == FieldKind::switch_) {
			if (obs_data_item_gettype(item) != OBS_DATA_BOOLEAN)
				error = name + " must be true or false";
			else
				update.settings.*(field->flag) = obs_data_item_get_bool(item);
		} else {
			const char *text = obs_data_item_gettype(item) == OBS_DATA_STRING
						   ? obs_data_item_get_string(item)
						   : nullptr;
			if (!text || !is_encoder_preset(text))
				error = name + " must be one of: " + presets_text();
			else
				update.settings.encoder_preset = text;
		}
		if (!error.empty()) {
			// Leaving early skips obs_data_item_next, so the reference is released here. Fields
			// taken before the bad one are then rolled back.
			obs_data_item_release(&item);
			update.settings = current;
			update.changed.clear();
			update.needs_rebuild = false;
			update.error = error;
			return update;
		}
		// Counts fields that were given, not values that differ: sending the current canvasWidth
		// still sets needs_rebuild.
		update.changed.push_back(name);
		update.needs_rebuild = update.needs_rebuild || field->canvas;
	}
	if (update.changed.empty())
		update.error = "SetSettings needs at least one of: " + settable_setting_names();
	// In the order the settings are listed, whatever order the request had.
	std::vector<std::string> ordered;
	for (const SettingField &field : setting_fields)
		if (std::find(update.changed.begin(), update.changed.end(), field.name) != update.changed.end())
			ordered.push_back(field.name);
	update.changed = ordered;
	return update;
}

std::string error_reply(const std::string &text)
{
	OBSDataAutoRelease data = obs_data_create();
	obs_data_set_string(data, "error", text.c_str());
	// The JSON text belongs to data; it is copied into the returned string before data is
	// released.
	return obs_data_get_json(data);
}

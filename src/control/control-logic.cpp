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
constexpr const char *has_stream_key_field = "hasStreamKey";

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

// The item's value as a whole number, or an error text.
std::string read_whole_number(obs_data_item_t *item, const Row &row, uint32_t &value)
{
	const std::string name = row.remote;
	const std::string expected = name + " must be a whole number (" + describe_rule(*row.rule) + ")";
	if (obs_data_item_gettype(item) != OBS_DATA_NUMBER)
		return expected;
	long long number = 0;
	if (obs_data_item_numtype(item) == OBS_DATA_NUM_DOUBLE) {
		const double d = obs_data_item_get_double(item);
		if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 1e15)
			return expected;
		number = static_cast<long long>(d);
	} else {
		number = obs_data_item_get_int(item);
	}
	const std::string got = " (got " + std::to_string(number) + ")";
	if (number <= 0)
		return expected + got;
	const CheckedValue checked = check_uint(static_cast<uint64_t>(number), *row.rule);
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
		if (!text || !row.parse(text, settings))
			return name + " must be one of: " + choices_text(row);
		return {};
	}
	case SettingKind::text:
	case SettingKind::secret:
		break;
	}
	const char *text = obs_data_item_gettype(item) == OBS_DATA_STRING ? obs_data_item_get_string(item) : nullptr;
	if (!text)
		return name + " must be text";
	settings.*row.text = text;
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
	if (reconnecting)
		return StreamState::reconnecting;
	if (connect_time_ms < 0)
		return StreamState::connecting;
	return StreamState::live;
}

RateWindow::RateWindow(uint64_t window_ns_, size_t max_samples_)
	: window_ns(window_ns_), max_samples(std::max<size_t>(max_samples_, 2))
{
}

void RateWindow::add(uint64_t time_ns, uint64_t total_bytes)
{
	if (!samples.empty() && (total_bytes < samples.back().bytes || time_ns < samples.back().time_ns))
		samples.clear();
	samples.push_back({time_ns, total_bytes});
	// Keep one sample at or beyond the window's start, so the window is full.
	while (samples.size() > 2 && time_ns - samples[1].time_ns >= window_ns)
		samples.erase(samples.begin());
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
	if (dt_ns == 0)
		return 0;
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
	index = ((index % count) + count) % count;
	return names[static_cast<size_t>(index)];
}

SceneListChange diff_scene_lists(const std::vector<std::string> &before, const std::vector<std::string> &after)
{
	SceneListChange change;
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

void settings_to_data(const ControlSettings &settings, obs_data_t *data)
{
	const DestinationSettings first = settings.destinations.empty() ? first_destination()
									: settings.destinations.front();
	obs_data_set_string(data, server_field, first.server.c_str());
	obs_data_set_bool(data, has_stream_key_field, !first.stream_key.empty());
	for (const Row &row : vertical_setting_rows()) {
		if (row.remote_use == RemoteUse::none)
			continue;
		switch (row.kind) {
		case SettingKind::secret:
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

SettingsUpdate update_settings_from(const ControlSettings &current, obs_data_t *request)
{
	SettingsUpdate update;
	update.settings = current;
	if (!request) {
		update.error = "SetSettings needs at least one of: " + settable_setting_names();
		return update;
	}
	for (obs_data_item_t *item = obs_data_first(request); item; obs_data_item_next(&item)) {
		const std::string name = obs_data_item_get_name(item);
		const Row *row = find_remote_row(name);
		std::string error;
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
		update.needs_rebuild = update.needs_rebuild || row->rebuilds;
	}
	if (update.changed.empty())
		update.error = "SetSettings needs at least one of: " + settable_setting_names();
	// In the order the settings are listed, whatever order the request had.
	std::vector<std::string> ordered;
	for (const Row &row : vertical_setting_rows())
		if (row.remote &&
		    std::find(update.changed.begin(), update.changed.end(), row.remote) != update.changed.end())
			ordered.push_back(row.remote);
	update.changed = ordered;
	return update;
}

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

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <obs-data.h>

#include "config/vertical-settings.hpp"

// The rules behind the vertical stream's remote control (hotkeys and
// obs-websocket requests): what state a reading means, the bitrate over the
// last seconds, scene stepping and list changes, and the settings a request
// may read and change. No host state: obs_data is only a container here.

enum class StreamState { stopped, connecting, live, reconnecting };

// "stopped", "connecting", "live", "reconnecting".
const char *stream_state_name(StreamState state);

// Not active: stopped. Active and in reconnect mode: reconnecting. Active with
// no connection made yet (connect time -1): connecting. Else live.
StreamState derive_stream_state(bool active, bool reconnecting, int connect_time_ms);

// Bytes sent over a sliding window of samples; bounded by `max_samples`.
class RateWindow {
public:
	explicit RateWindow(uint64_t window_ns = 5000000000ULL, size_t max_samples = 64);

	// A new sample; a byte count below the last one (a new run) starts over.
	void add(uint64_t time_ns, uint64_t total_bytes);
	void clear();
	// Kilobits per second between the oldest and newest sample of the
	// window, rounded; 0 with fewer than two samples.
	uint32_t kbps() const;
	size_t size() const { return samples.size(); }

private:
	struct Sample {
		uint64_t time_ns;
		uint64_t bytes;
	};
	uint64_t window_ns;
	size_t max_samples;
	std::vector<Sample> samples;
};

// The scene `step` places after (or before, negative) `active` in `names`,
// wrapping around; the first one when `active` is not in the list; empty for
// an empty list.
std::string neighbour_scene(const std::vector<std::string> &names, const std::string &active, int step);

// How a scene list became another: names that went, names that came, and
// renames (a single position whose name changed while the rest stayed).
struct SceneListChange {
	std::vector<std::pair<std::string, std::string>> renamed; // old, new
	std::vector<std::string> removed;
	std::vector<std::string> added;
	bool empty() const { return renamed.empty() && removed.empty() && added.empty(); }
};
SceneListChange diff_scene_lists(const std::vector<std::string> &before, const std::vector<std::string> &after);

// The settings of the vertical stream as remote control gets and hands them
// back: the whole value, with the server already as the remote may see it
// (masked). Only the rows of vertical-settings.hpp that carry a remote name
// are read, and only the settable ones changed; the stream key never leaves
// the module (its row is shown as whether it is set).
using ControlSettings = VerticalSettings;

// The settings as a request's reply: each row's remote name with its value
// (never the key).
void settings_to_data(const ControlSettings &settings, obs_data_t *data);

// A SetSettings request applied to `current`: every field is checked before
// any is taken, so a request with one bad field changes nothing.
struct SettingsUpdate {
	ControlSettings settings;
	std::vector<std::string> changed; // remote names, in the order of settable_setting_names
	std::string error;                // empty when the update may be applied
	// A canvas field changed: it applies when the runtime is next built.
	bool needs_rebuild = false;
};
SettingsUpdate update_settings_from(const ControlSettings &current, obs_data_t *request);

// The names SetSettings takes, comma separated, for error texts.
std::string settable_setting_names();

// ---- the destinations ------------------------------------------------------

// A destination's audio as requests name it: "one" or "all".
const char *audio_choice_name(AudioTracks tracks);
bool parse_audio_choice(const std::string &text, AudioTracks &tracks);

// A SetDestination request: the destination's name and each field it sets.
struct DestinationEdit {
	std::string name;
	std::optional<std::string> server;
	std::optional<std::string> stream_key;
	std::optional<bool> enabled;
	std::optional<AudioTracks> audio;
	std::optional<uint32_t> video_bitrate;
};
struct DestinationEditRead {
	DestinationEdit edit;
	std::string error; // empty when the request may be applied
};
// Every field checked before any is taken: a name (non-empty text, no
// longer than max_destination_name_length), server and streamKey texts,
// enabled a switch, audio "one" or "all", videoBitrate 0 or inside the video
// bitrate's rule; no other field.
DestinationEditRead destination_edit_from(obs_data_t *request);
inline constexpr size_t max_destination_name_length = 64;

// The edit applied to `settings`: the named destination updated, or a new
// one added (enabled, one audio track, the profile's bitrate unless the
// edit says otherwise). An error text, and `settings` unchanged, when a new
// one would pass max_destinations.
std::string apply_destination_edit(VerticalSettings &settings, const DestinationEdit &edit);
// The named destination removed; an error text (nothing removed) when there
// is none of that name or it is the first (the dock's, never removed).
std::string remove_destination(VerticalSettings &settings, const std::string &name);

// The name a request gives in `field` (RemoveDestination: "name", required;
// StartStream and StopStream: "destination", optional): absent gives an
// empty name, and an error only when `required`; a name that is no text or
// names no destination of `settings` is an error.
struct DestinationChoice {
	std::string name;
	std::string error;
};
DestinationChoice destination_choice_from(obs_data_t *request, const char *field, bool required,
					  const VerticalSettings &settings);

// The state of one destination's stream, for GetStatus and GetDestinations.
enum class DestinationState { stopped, connecting, live, reconnecting, stopping, error };
// "stopped", "connecting", "live", "reconnecting", "stopping", "error".
const char *destination_state_name(DestinationState state);
// Not active: error when it has a problem, else stopped; active: stopping
// when a stop was asked for, else as derive_stream_state.
DestinationState derive_destination_state(bool active, bool stopping, bool reconnecting, int connect_time_ms,
					  bool has_problem);

// `data` as JSON text ("{}" when the host gives none).
std::string json_of(obs_data_t *data);
// {"error": text} as JSON.
std::string error_reply(const std::string &text);

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/control-logic.hpp"
#include "output/vertical-output.hpp"
#include "output/vertical-recording.hpp"

// One vertical scene as remote control sees it.
struct ControlScene {
	std::string name;
	std::string source; // the OBS source it shows; empty when none
	bool source_missing = false;
};

// One destination's stream as remote control sees it.
struct DestinationReading {
	std::string name;
	bool enabled = true;
	OutputReading reading;
	// A stop was asked for and the host has not ended the run yet.
	bool stopping = false;
	// Why it could not start or why its run ended, in the user's words.
	std::string problem;
};

// What remote control needs of the running module, filled in where the
// runtime is assembled. Every hook is called on the UI thread, holding no
// lock of the control's; each takes the runtime's locks itself.
struct ControlHooks {
	// A start by hand of every enabled destination (it is not stopped with
	// the main stream); false when none runs (the reading's problem says
	// why). The stop is every destination's.
	std::function<bool()> start_stream;
	std::function<void()> stop_stream;
	// The same for one destination, by name.
	std::function<bool(const std::string &)> start_destination;
	std::function<void(const std::string &)> stop_destination;
	// Every destination's stream, in the settings' order; empty while there
	// is no runtime.
	std::function<std::vector<DestinationReading>()> read_destinations;
	// Stores and applies an edit or a removal already checked against
	// read_settings; an error text when it could not be made.
	std::function<std::string(const DestinationEdit &)> set_destination;
	std::function<std::string(const std::string &)> remove_destination;
	// Empty while there is no runtime.
	std::function<std::optional<OutputReading>()> read_stream;
	// Empty while there is no runtime or its saved list is not restored yet.
	std::function<std::optional<std::vector<ControlScene>>()> scenes;
	std::function<std::string()> active_scene;
	std::function<bool(const std::string &)> set_active_scene;
	std::function<ControlSettings()> read_settings;
	// Stores and applies settings already checked by update_settings_from.
	std::function<void(const ControlSettings &)> apply_settings;

	// The recording and the replay buffer (a start by hand; empty readings
	// while there is no runtime). A start is false when it did not happen
	// (the reading's error says why); a save is false when no replay buffer
	// runs.
	std::function<bool()> start_recording;
	std::function<void()> stop_recording;
	std::function<std::optional<RecordingStatus>()> read_recording;
	std::function<bool()> save_replay;
	std::function<std::optional<RecordingStatus>()> read_replay;
	// The replay buffer itself: a start is false when it did not happen.
	std::function<bool()> start_replay;
	std::function<void()> stop_replay;
};

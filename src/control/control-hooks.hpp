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

// What remote control needs of the running module, filled in where the
// runtime is assembled. Every hook is called on the UI thread, holding no
// lock of the control's; each takes the runtime's locks itself.
struct ControlHooks {
	// A start by hand (it is not stopped with the main stream); false when
	// it did not start (the reading's problem says why).
	std::function<bool()> start_stream;
	std::function<void()> stop_stream;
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

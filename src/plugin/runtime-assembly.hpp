#pragma once

#include <string>
#include <vector>

#include "output/vertical-output.hpp"

class Runtime;

// Builds and tears down the runtime's canvas and controllers, and applies
// saved settings to them. UI thread.

// From the current profile; false (and nothing built) when the canvas or the
// controller fails.
bool create_runtime_from_current_profile(Runtime &runtime);
// The scene list saved, the dock handed nothing, then every controller and
// the canvas gone.
void destroy_runtime(Runtime &runtime);
void apply_settings_to_output(Runtime &runtime);
// The transition, at once.
void apply_settings_to_canvas(Runtime &runtime);
// The settings applied and the profile file saved.
void save_settings(Runtime &runtime);

// Every enabled destination's stream (`name` empty) or the named one's,
// enabled or not; true when at least one runs after it.
bool start_destination_streams(Runtime &runtime, StartRequest request, const std::string &name = {});
// Every destination's stream (`name` empty) or the named one's; with
// `only_started_with_main`, only those the main stream started.
void stop_destination_streams(Runtime &runtime, const std::string &name = {}, bool only_started_with_main = false);
// The names of the destinations whose stream is active.
std::vector<std::string> live_destinations(const Runtime &runtime);

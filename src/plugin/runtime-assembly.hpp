#pragma once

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

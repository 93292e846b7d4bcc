#pragma once

#include <mutex>

// The module-wide runtime: the vertical canvas and its output controller,
// built from the current profile and torn down at profile changes and unload.
// runtime_mutex comes first in the lock order: nothing that holds a canvas or
// controller lock takes it.
std::recursive_mutex &runtime_mutex();

// Caller holds runtime_mutex.
bool create_runtime_from_current_profile();
// Caller holds runtime_mutex.
void destroy_runtime();
// Caller holds runtime_mutex.
void apply_settings_to_output();
// Takes runtime_mutex itself.
void save_settings();

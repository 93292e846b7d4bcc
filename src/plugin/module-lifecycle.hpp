#pragma once

#include <cstdint>

// The host API the module is written against: 32.0.4.
inline constexpr uint32_t module_api_version = (32u << 24) | (0u << 16) | 4u;

class Runtime;

// The load and unload sequences behind obs_module_load / obs_module_unload,
// on the runtime made for this load of the module. UI thread.
bool module_load(Runtime &runtime);
// After every module has loaded: hotkeys and the obs-websocket vendor.
void module_post_load(Runtime &runtime);
void module_unload(Runtime &runtime);

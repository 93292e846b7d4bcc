#pragma once

#include <cstdint>

// The host API the module is written against: 32.0.4.
inline constexpr uint32_t module_api_version = (32u << 24) | (0u << 16) | 4u;

// The load and unload sequences behind obs_module_load / obs_module_unload.
bool module_load();
// After every module has loaded: hotkeys and the obs-websocket vendor.
void module_post_load();
void module_unload();

// The host's exit event has been delivered: right after it the host drops its
// frontend interface with every event callback, so unload has none to remove.
void frontend_gone_after_exit();
// True from the host's exit event on: the frontend goes before the module.
bool frontend_gone();
// A host session begins (module load): its frontend is there.
void frontend_present();

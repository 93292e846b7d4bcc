#pragma once

// The vertical stream's remote control (hotkeys, obs-websocket vendor) wired
// to the runtime. UI thread.

// After every module has loaded (obs_module_post_load).
void start_remote_control();
// The vertical scene list was restored or changed (UI thread, runtime lock
// may be held): the per-scene hotkeys follow it at once.
void refresh_remote_control();
// The host is exiting: bindings saved, vendor requests gone.
void stop_remote_control();
// Module unload: every hotkey unregistered.
void end_remote_control();

#pragma once

class Runtime;

// The vertical stream's remote control (hotkeys, obs-websocket vendor) wired
// to the runtime, which owns it. UI thread. When the vertical scene list is
// restored or changed, the runtime has the per-scene hotkeys follow it
// (Runtime::refresh_remote_control).

// After every module has loaded (obs_module_post_load).
void start_remote_control(Runtime &runtime);
// The host is exiting: bindings saved, vendor requests gone.
void stop_remote_control(Runtime &runtime);
// Module unload: every hotkey unregistered.
void end_remote_control(Runtime &runtime);

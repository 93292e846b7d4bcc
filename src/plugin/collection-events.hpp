#pragma once

class Runtime;
class VerticalCanvas;

// The canvas and the host's scene collections and sources: letting go of the
// collection before the host clears it, binding again once the next one has
// loaded, and the hooks through which the canvas hands its own work (a
// renamed, removed or re-created OBS scene, a video reset) to the UI thread.

// Before init: a queued poster on the UI thread and a listener that saves
// the scene list and refreshes the dock when the canvas followed the host.
void install_canvas_hooks(Runtime &runtime, VerticalCanvas &canvas);
// After the canvas is gone: pending queued work of the hooks is dropped.
void remove_canvas_hooks(Runtime &runtime);

// Scene collection changing or cleaned up, or the host about to clear its
// scenes at exit: the canvas lets go of every reference into it.
void detach_canvas_from_collection(Runtime &runtime);
// At start-up the host clears its (empty) scene data before loading the first
// collection and reports no change afterwards: the canvas binds again
// before the saved list is restored.
void resume_canvas_after_first_load(Runtime &runtime);
// The host clears a collection by removing each of its scenes (and then each
// of its sources) while it walks its list of them, and takes the next one
// from the one it has just let go of. When that was the last reference, the
// host's destruction thread may free and zero it under the walk, which then
// ends early: the scenes after it stay, with every source in them, and the
// host refuses the next collection. From the collection changing (or the
// host's shutdown) to its clean-up event, raised once the walks are over, a
// reference to each of its scenes and sources is held, so that none goes
// inside a walk; at the clean-up they go, before the host waits for them to
// be destroyed.
void hold_collection_for_clear(Runtime &runtime);
// The held references go (also when no clean-up followed).
void release_collection_hold(Runtime &runtime);
// The next collection has loaded: bind again by UUID, then name; the dock
// and the saved list follow.
void attach_canvas_to_collection(Runtime &runtime);

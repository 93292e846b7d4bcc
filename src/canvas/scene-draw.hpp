#pragma once

#include <obs.h>
#include <obs.hpp>

#include "canvas/placement.hpp"

// How a vertical scene's private scene is drawn. The host draws an OBS scene
// that is an item of another scene through a texture of the OBS scene's own
// size (the main canvas's), cleared and filled every frame, and then draws
// that texture scaled into the frame. Where the placed OBS scene covers the
// whole frame (cover, at any pan and zoom) nothing of it outside its own
// bounds can reach the frame, so the texture holds nothing the frame edges
// would not cut off anyway: this private filter of the module, on the
// private scene, then draws the OBS scene straight into the frame with the
// item's transform instead, as long as that item is the only one of the
// private scene shown. Any other case (a fit, a fill, another kind of
// source, a placement that leaves part of the frame uncovered now that the
// source has another size, other items of the vertical scene above or below
// it, the OBS scene's item hidden) goes through the private scene as the
// host draws it: every item in its order.
inline constexpr const char *scene_draw_filter_id = "nimbrel_scene_draw";

// The filter type, registered once per host (UI thread).
void register_scene_draw_filter();

// A new filter on `scene`; null when the host made none. The scene holds its
// own reference; the one returned is the caller's.
OBSSourceAutoRelease attach_scene_draw(obs_scene_t *scene);

// From now on draws `target` (held weakly) at `placement`, an item's
// position and scale in frame pixels, on a frame of width x height. UI
// thread; the graphics thread reads it under the filter's own lock.
void set_scene_draw(obs_source_t *filter, obs_source_t *target, const Placement &placement, uint32_t width,
		    uint32_t height);
// Back to the host's own drawing of the private scene.
void clear_scene_draw(obs_source_t *filter);

bool is_scene_draw(obs_source_t *source);

// True when the filter drew the last frame it was asked for itself (for the
// tests).
bool scene_draw_drew_directly(obs_source_t *filter);

#pragma once

#include <cstdint>
#include <string>

#include <util/config-file.h>

#include "config/config-store.hpp"

class Runtime;
class VerticalCanvas;

// The vertical scenes (names in order, each one's OBS scene, the active one)
// in section scenes_section of the global file (its keys are in
// config-store.hpp), shared by every host profile.

// With the runtime's canvas and the global file; the per-scene hotkeys
// follow.
void save_scene_list(Runtime &runtime);
void restore_scene_list(Runtime &runtime);
void reapply_scene_sources(Runtime &runtime);

// The same steps on a given file and canvas (the runtime keeps which canvas
// the saved list belongs to); each does nothing when either is absent.
void save_scene_list_to(Runtime &runtime, config_t *global, VerticalCanvas *canvas);
void restore_scene_list_from(Runtime &runtime, config_t *global, VerticalCanvas *canvas);
void reapply_scene_sources_of(VerticalCanvas *canvas);

// The canvas is going away: the saved list no longer belongs to it. Until a
// canvas restores the list (or saves to a file without one), saves leave a
// stored list alone.
void release_scene_list_of(Runtime &runtime, const VerticalCanvas *canvas);

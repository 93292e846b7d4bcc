#pragma once

#include <cstdint>
#include <string>

#include <util/config-file.h>

class VerticalCanvas;

// The vertical scenes (names in order, each one's OBS scene, the active one)
// in section "Scenes" of the global file, shared by every host profile.

inline constexpr const char *scenes_section = "Scenes";

std::string scene_name_key(uint64_t index);
std::string scene_source_key(uint64_t index);
// UUID of the OBS source beside its name; preferred when the list is restored.
std::string scene_source_uuid_key(uint64_t index);

// With the runtime's canvas and the global file. Caller holds runtime_mutex.
void save_scene_list();
// Takes runtime_mutex itself (for the dock).
void save_scene_list_locked();
// Caller holds runtime_mutex.
void restore_scene_list();
// Caller holds runtime_mutex.
void reapply_scene_sources();

// The same steps on a given file and canvas; each does nothing when either
// is absent.
void save_scene_list_to(config_t *global, VerticalCanvas *canvas);
void restore_scene_list_from(config_t *global, VerticalCanvas *canvas);
void reapply_scene_sources_of(VerticalCanvas *canvas);

// The canvas is going away: the saved list no longer belongs to it. Until a
// canvas restores the list (or saves to a file without one), saves leave a
// stored list alone.
void release_scene_list_of(const VerticalCanvas *canvas);

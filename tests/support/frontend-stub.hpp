#pragma once

// A stand-in for the OBS application's frontend (the obs_frontend_* calls),
// written from what the module expects of it. Tests set what the host would
// report (profile folder, main window, scene list) and raise its events.

#include <string>
#include <vector>

#include <obs-frontend-api.h>

namespace nbtest::frontend {

struct MenuItem {
	std::string name;
	obs_frontend_cb callback;
	void *private_data;
};

struct DockRecord {
	std::string id;
	std::string title;
	void *widget;
	void *dock_widget; // the QDockWidget wrapped around it, when a main window was set
};

// Back to a host with no profile, no main window, no callbacks.
void reset();

// An empty path makes the host report no profile folder (null).
void set_profile_path(const std::string &path);
// A QMainWindow (or null); docks added by id are wrapped in a QDockWidget in it.
void set_main_window(void *main_window);
// Names of the host's scenes, in order (they must exist as OBS scenes).
void set_scene_names(const std::vector<std::string> &names);

// The scene on the main canvas's program as obs_frontend_get_current_scene
// reports it (held weakly), or null. Its SCENE_CHANGED is raised apart.
void set_current_scene(obs_source_t *scene);

// Calls every registered event callback, as the host does.
void raise_event(obs_frontend_event event);

size_t event_callback_count();
std::vector<MenuItem> tools_menu_items();
std::vector<DockRecord> docks();
// The host's main stream state as obs_frontend_streaming_active reports it.
void set_streaming_active(bool active);
// The output obs_frontend_get_streaming_output hands out (held weakly), or null.
void set_streaming_output(obs_output_t *output);

// The host's own profile (basic.ini) as obs_frontend_get_profile_config
// reports it (not owned), or null.
void set_profile_config(config_t *config);
// The main recording's state as obs_frontend_recording_active reports it.
void set_recording_active(bool active);

// The host's list of canvases (obs_frontend_add_canvas and the rest). A
// scene collection load takes every canvas off it, as the host does, and
// may put back one loaded from the collection (without a mix).
std::vector<obs_canvas_t *> canvases();
void remove_all_canvases();
// A canvas as the host loads it from a saved collection: its name and UUID,
// no mix. Null when libobs made none.
obs_canvas_t *load_saved_canvas(const std::string &name, const std::string &uuid);

} // namespace nbtest::frontend

#pragma once

#include <obs-frontend-api.h>

#include "base/defaults.hpp"

// The host's frontend events: auto-start and stop with the main stream, the
// rebuild at a profile change, the stop at exit, and the scene-list restore
// and dock creation once the host has finished loading.

class Runtime;

// Registered with the runtime as its private data. UI thread (the host
// raises its events there). An event that arrives while another is being
// handled (from inside a host call of ours) is dropped.
void on_frontend_event(enum obs_frontend_event event, void *private_data);

// Creates the dock once, adds it to the host and applies its saved placement;
// later calls only refresh it.
void register_dock(Runtime &runtime);
// Drops the runtime's reference to the dock; the widget itself belongs to
// the host's main window.
void forget_dock(Runtime &runtime);

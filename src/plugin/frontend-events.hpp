#pragma once

#include <obs-frontend-api.h>

#include "base/defaults.hpp"

// The host's frontend events: auto-start and stop with the main stream, the
// rebuild at a profile change, the stop at exit, and the scene-list restore
// and dock creation once the host has finished loading.

// Registered with null private data. An event that arrives while another is
// being handled is dropped.
void on_frontend_event(enum obs_frontend_event event, void *private_data);

// Creates the dock once, adds it to the host and applies its saved placement;
// later calls only refresh it. Caller holds runtime_mutex.
void register_dock();
// Hands the dock the current canvas and controller and refreshes its list.
// Caller holds runtime_mutex.
void refresh_dock();
// Drops the module's reference to the dock; the widget itself belongs to the
// host's main window. Caller holds runtime_mutex.
void forget_dock();

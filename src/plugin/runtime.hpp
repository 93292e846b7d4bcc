#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <QPointer>

#include "canvas/canvas-config.hpp"
#include "canvas/vertical-canvas.hpp"
#include "canvas/vertical-transition.hpp"
#include "config/vertical-settings.hpp"
#include "output/output-config.hpp"

class EncoderPool;
class VerticalOutput;
class VerticalRecording;
class VerticalDock;
struct RecordingConfig;

// The module-wide runtime: the vertical canvas and its output controller,
// built from the current profile and torn down at profile changes and unload.
// runtime_mutex comes first in the lock order: nothing that holds a canvas or
// controller lock takes it.
std::recursive_mutex &runtime_mutex();

// Guarded by runtime_mutex. The canvas and the controller are set and cleared
// together; the controller is always destroyed before its canvas. The dock
// belongs to the host's main window; this is only a guarded reference.
struct RuntimeState {
	std::unique_ptr<VerticalCanvas> vertical_canvas;
	std::unique_ptr<VerticalOutput> vertical_output;
	// The canvas's recording and replay buffer, on the stream's encoders
	// while it runs (one pool for the three); destroyed before the stream.
	std::shared_ptr<EncoderPool> encoder_pool;
	std::unique_ptr<VerticalRecording> vertical_recording;
	std::unique_ptr<VerticalRecording> vertical_replay;
	QPointer<VerticalDock> vertical_dock;
	// Held while OBS's Enhanced Broadcasting sends the canvas with the main
	// stream; let go of before the canvas.
	VerticalCanvas::VideoUse broadcast_use;
	// The saved list has been restored into this canvas: until then saving
	// it would overwrite the user's list with the default scene.
	bool scene_list_restored = false;
};
RuntimeState &runtime_state();

// The records a runtime is built from, made from the profile's settings.
CanvasConfig canvas_config_of(const VerticalSettings &settings);
OutputConfig output_config_of(const VerticalSettings &settings);
TransitionConfig transition_config_of(const VerticalSettings &settings);
RecordingConfig recording_config_of(const VerticalSettings &settings);
// The same from the profile file as it is now (defaults when it is absent).
CanvasConfig canvas_config_from_profile();
OutputConfig output_config_from_profile();
// Unlike the canvas's size and rate, applied to a running canvas at once.
TransitionConfig transition_config_from_profile();
// The files' settings: the module's own, or where empty the main
// recording's folder and file name pattern (with the vertical suffix).
RecordingConfig recording_config_from_profile();

// Caller holds runtime_mutex.
bool create_runtime_from_current_profile();
// Caller holds runtime_mutex.
void destroy_runtime();
// Caller holds runtime_mutex.
void apply_settings_to_output();
// Caller holds runtime_mutex. The transition, at once.
void apply_settings_to_canvas();
// Takes runtime_mutex itself.
void save_settings();

// How the runtime makes its output controller; replaceable so that tests can
// hand it one that refuses to initialise. An empty function restores the
// ordinary construction.
using OutputFactory = std::function<std::unique_ptr<VerticalOutput>(VerticalCanvas *, const OutputConfig &)>;
void set_output_factory(OutputFactory factory);
// The same for the canvas: the settings never make one the host refuses, so
// tests that need a failing canvas hand in their own.
using CanvasFactory = std::function<std::unique_ptr<VerticalCanvas>(const CanvasConfig &)>;
void set_canvas_factory(CanvasFactory factory);

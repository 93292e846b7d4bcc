#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include <obs.hpp>

#include "canvas/canvas-config.hpp"
#include "canvas/vertical-canvas.hpp"
#include "canvas/vertical-transition.hpp"
#include "config/setting-limits.hpp"
#include "config/vertical-settings.hpp"
#include "output/output-config.hpp"

class ControlCenter;
class QTimer;
class EncoderPool;
class VerticalOutput;
class VerticalRecording;
class VerticalDock;
class StatusIndicator;
struct RecordingConfig;

// How the runtime makes its output controller; replaceable so that tests can
// hand it one that refuses to initialise.
using OutputFactory = std::function<std::unique_ptr<VerticalOutput>(VerticalCanvas *, const OutputConfig &)>;
// The same for the canvas: the settings never make one the host refuses, so
// tests that need a failing canvas hand in their own.
using CanvasFactory = std::function<std::unique_ptr<VerticalCanvas>(const CanvasConfig &)>;

// A vertical recording or replay buffer that ran before a profile change goes
// on in the new profile, started as it was.
struct RecordingResume {
	bool wanted = false;
	bool with_main = false;
};

// The module's runtime: made once at module load, destroyed at unload, and
// handed by reference to everything of plugin/ that works on it (the host's
// callbacks get it as their private data). The canvas and its controllers
// are built from the current profile and torn down at profile changes and at
// the host's exit (runtime-assembly.hpp).
//
// UI thread only: frontend events, the Tools menu, the dock, timers and the
// canvas's queued work run there, and hotkeys and obs-websocket requests are
// posted there by ControlCenter. It takes no lock. A frontend event raised
// while another is handled is a nested call on the same thread (dropped, see
// frontend-events.hpp); every other nested call finds the runtime whole.
class Runtime {
public:
	Runtime();
	~Runtime();
	Runtime(const Runtime &) = delete;
	Runtime &operator=(const Runtime &) = delete;

	// Asserts that the caller runs on the UI thread (where there is one).
	static void assert_ui_thread();

	// The canvas and the controller are set and cleared together; the
	// controller is always destroyed before its canvas.
	std::unique_ptr<VerticalCanvas> vertical_canvas;
	// The first destination's stream (the dock's).
	std::unique_ptr<VerticalOutput> vertical_output;
	// Every destination's stream, in the order of the settings, all on the
	// one encode of encoder_pool: the first is vertical_output (`own` is
	// null), the others own theirs. Destroyed with vertical_output, before
	// the pool and the canvas.
	struct DestinationOutput {
		std::string name;
		bool enabled = true;
		std::unique_ptr<VerticalOutput> own;
	};
	std::vector<DestinationOutput> destination_outputs;
	// The controller of destination_outputs[index].
	VerticalOutput *output_at(size_t index) const;
	// The destination's controller, or null.
	VerticalOutput *output_named(const std::string &name) const;
	// The canvas's recording and replay buffer, on the stream's encoders
	// while it runs (one pool for the three); destroyed before the stream.
	std::shared_ptr<EncoderPool> encoder_pool;
	std::unique_ptr<VerticalRecording> vertical_recording;
	std::unique_ptr<VerticalRecording> vertical_replay;
	// The dock belongs to the host's main window; this is only a reference.
	QPointer<VerticalDock> vertical_dock;
	// The stream's state in the main window's status bar, made with the dock.
	QPointer<StatusIndicator> status_indicator;
	// Held while OBS's Enhanced Broadcasting sends the canvas with the main
	// stream; let go of before the canvas.
	VerticalCanvas::VideoUse broadcast_use;
	// The saved list has been restored into this canvas: until then saving
	// it would overwrite the user's list with the default scene.
	bool scene_list_restored = false;

	// How the canvas and the controller are made: tests hand in their own;
	// an empty function is the ordinary construction.
	void set_output_factory(OutputFactory factory) { output_factory_ = std::move(factory); }
	void set_canvas_factory(CanvasFactory factory) { canvas_factory_ = std::move(factory); }
	const OutputFactory &output_factory() const { return output_factory_; }
	const CanvasFactory &canvas_factory() const { return canvas_factory_; }

	// Hands the dock the current canvas and controllers and refreshes its
	// list.
	void refresh_dock();
	// Hands the dock the destinations and their controllers alone; before
	// the event loop runs again after destination_outputs changes.
	void refresh_dock_destinations();
	// The vertical scene list was restored or changed: the per-scene hotkeys
	// follow it at once.
	void refresh_remote_control();

	// The host's exit event has been delivered: right after it the host
	// drops its frontend interface with every event callback.
	void frontend_gone_after_exit() { frontend_is_gone = true; }
	bool frontend_gone() const { return frontend_is_gone; }

	// A closure for the UI thread's queue that does nothing once this
	// runtime is gone.
	std::function<void()> while_alive(std::function<void(Runtime &)> task);

	// ---- what the parts of plugin/ keep between calls ----

	// Frontend events (frontend-events.cpp).
	bool handling_event = false;
	bool event_callback_registered = false;
	// A profile switch: the stream stops and the runtime goes before the
	// host resets its video; the new profile's runtime is built once the
	// switch is done, and the stream starts again if it ran.
	bool profile_change_pending = false;
	bool restart_after_profile_change = false;
	// The destinations that were live when the profile began to change.
	std::vector<std::string> live_before_profile_change;
	// The stream that ran had started with the main stream: it restarts as
	// such.
	bool restart_with_main = false;
	RecordingResume resume_recording;
	RecordingResume resume_replay;

	// The canvas on the host's list (canvas-offer.cpp).
	QPointer<QTimer> pick_watch;
	QPointer<QObject> preparing_watch;
	// Until the host has loaded its first scene collection, the canvas is
	// listed under a name of its own.
	bool collection_loaded = false;
	// Whether the canvas had its mix as the main stream last began, until
	// that start's STREAMING_STARTING (or its failure) is seen.
	bool preparing_seen = false;
	bool mix_when_preparing = false;

	// The canvas and the host's collections (collection-events.cpp).
	// Receiver of the canvas's queued work: deleting it drops whatever is
	// still queued.
	std::unique_ptr<QObject> hook_context;
	// The scenes and sources of the collection the host is clearing.
	std::vector<OBSSource> collection_hold;

	// The saved scene list (scene-list-store.cpp): the canvas whose scenes
	// it holds (it restored or wrote the list), and what its restore left
	// unread.
	struct SceneListOwner {
		const VerticalCanvas *canvas = nullptr;
		bool has_tail = false;
		SceneListTail tail;
	} scene_list_owner;
	// The damaged read of the global file whose list was last told about.
	std::string damage_told_for;

	// The remote control (control-wiring.cpp); destroyed first.
	std::unique_ptr<ControlCenter> control_center;

private:
	OutputFactory output_factory_;
	CanvasFactory canvas_factory_;
	bool frontend_is_gone = false;
	std::shared_ptr<Runtime *> alive;
};

// The records a runtime is built from, made from the profile's settings.
CanvasConfig canvas_config_of(const VerticalSettings &settings);
// The recordings': the first destination's audio at the profile's bitrate.
OutputConfig output_config_of(const VerticalSettings &settings);
OutputConfig output_config_of(const VerticalSettings &settings, const DestinationSettings &destination);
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

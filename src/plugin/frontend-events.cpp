#include "plugin/frontend-events.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QDockWidget>
#include <QMainWindow>

#include "canvas/vertical-canvas.hpp"
#include "config/config-store.hpp"
#include "config/dock-placement.hpp"
#include "plugin/scene-list-store.hpp"
#include "output/stream-error-box.hpp"
#include "output/vertical-output.hpp"
#include "output/vertical-recording.hpp"
#include "plugin/canvas-offer.hpp"
#include "plugin/collection-events.hpp"
#include "plugin/control-wiring.hpp"
#include "plugin/module-lifecycle.hpp"
#include "base/module-log.hpp"
#include "base/module-text.hpp"
#include "plugin/runtime.hpp"
#include "ui/vertical-dock.hpp"

namespace {

std::atomic<bool> event_guard{false};

// Holds the guard and runtime_mutex for one event, released on every way out.
class EventScope {
public:
	explicit EventScope(std::atomic<bool> &guard_) : guard(guard_), lock(runtime_mutex()) {}
	~EventScope()
	{
		lock.unlock();
		guard.store(false);
	}

private:
	std::atomic<bool> &guard;
	std::unique_lock<std::recursive_mutex> lock;
};

void post_rebuild_failed_box()
{
	post_information_box(module_text("NimbrelVerticalCanvas"), module_text("ErrorBox.RebuildFailed"));
}

void on_streaming_starting()
{
	if (profile_config() && !load_vertical_settings().auto_start_with_main)
		return;
	VerticalOutput *output = runtime_state().vertical_output.get();
	if (output && !output->active()) {
		nb_log(LOG_INFO, "Main stream starting — auto-starting vertical output");
		output->start(StartRequest::automatic);
	}
}

void on_streaming_stopped()
{
	VerticalOutput *output = runtime_state().vertical_output.get();
	if (!output || !output->active())
		return;
	// Started by hand (dock, hotkey, request): it runs until stopped by hand.
	if (!output->started_with_main()) {
		nb_log(LOG_INFO, "Main stream stopped — the vertical stream was started by hand and keeps running");
		return;
	}
	nb_log(LOG_INFO, "Main stream stopped — stopping vertical output");
	output->stop();
}

// "Record with the main recording": the vertical recording starts with the
// host's and stops with it, unless it was started by hand.
void on_recording_starting()
{
	if (!profile_config() || !load_vertical_settings().record_with_main)
		return;
	VerticalRecording *recording = runtime_state().vertical_recording.get();
	if (recording && !recording->active()) {
		nb_log(LOG_INFO, "Main recording starting — starting the vertical recording");
		recording->start(StartRequest::automatic);
	}
}

void on_recording_stopping()
{
	VerticalRecording *recording = runtime_state().vertical_recording.get();
	if (!recording || !recording->active() || !recording->started_with_main())
		return;
	nb_log(LOG_INFO, "Main recording stopping — stopping the vertical recording");
	recording->stop();
}

void stop_recordings(const char *why)
{
	RuntimeState &state = runtime_state();
	for (VerticalRecording *recording : {state.vertical_recording.get(), state.vertical_replay.get()}) {
		if (recording && recording->active()) {
			nb_log(LOG_INFO, "%s — stopping the vertical %s", why,
			       recording->kind() == RecordingKind::replay_buffer ? "replay buffer" : "recording");
			recording->stop();
		}
	}
}

// A profile switch: the stream stops and the runtime goes before the host
// resets its video (our encoders would keep the host's video busy, and the
// main canvas would keep the old profile's size); the new profile's runtime
// is built once the switch is done, and the stream starts again if it ran.
bool profile_change_pending = false;
bool restart_after_profile_change = false;
// The stream that ran had started with the main stream: it restarts as such.
bool restart_with_main = false;

// The vertical recording and replay buffer that ran go on in the new profile
// (a new file for the recording), started as they were.
struct RecordingResume {
	bool wanted = false;
	bool with_main = false;

	void note(VerticalRecording *recording)
	{
		if (!recording || !recording->active())
			return;
		wanted = true;
		with_main = recording->started_with_main();
	}
	void resume(VerticalRecording *recording, const char *what)
	{
		if (!wanted)
			return;
		wanted = false;
		if (!recording || recording->active())
			return;
		nb_log(LOG_INFO, "Profile change — restarting the vertical %s", what);
		// A start that fails says why, in the dock and a box, as any start.
		recording->start(with_main ? StartRequest::automatic : StartRequest::user);
	}
};
RecordingResume resume_recording;
RecordingResume resume_replay;

void rebuild_runtime_for_current_profile(bool restart);

void on_profile_changing()
{
	VerticalOutput *output = runtime_state().vertical_output.get();
	const bool live = output && output->active();
	resume_recording.note(runtime_state().vertical_recording.get());
	resume_replay.note(runtime_state().vertical_replay.get());
	std::vector<const char *> going_on;
	for (const auto &[running, what] : {std::pair{live, "stream"}, std::pair{resume_recording.wanted, "recording"},
					    std::pair{resume_replay.wanted, "replay buffer"}})
		if (running)
			going_on.push_back(what);
	std::string restarting;
	for (size_t i = 0; i < going_on.size(); i++)
		restarting += std::string(i == 0 ? " (the " : i + 1 == going_on.size() ? " and " : ", ") + going_on[i];
	if (!going_on.empty())
		restarting += going_on.size() == 1 ? " restarts with the new profile)"
						   : " restart with the new profile)";
	nb_log(LOG_INFO, "OBS profile changing — stopping the vertical runtime%s", restarting.c_str());
	profile_change_pending = true;
	if (live)
		restart_with_main = output->started_with_main();
	restart_after_profile_change = restart_after_profile_change || live;
	destroy_runtime();

	// A switch that the host gives up half-way raises no PROFILE_CHANGED: the
	// current profile's runtime comes back once the host's call is over.
	post_to_ui_thread([]() {
		std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
		if (!profile_change_pending)
			return;
		nb_log(LOG_WARNING, "Profile change did not complete — rebuilding vertical runtime");
		rebuild_runtime_for_current_profile(false);
	});
}

void restart_after_rebuild(bool was_live)
{
	VerticalOutput *output = runtime_state().vertical_output.get();
	if (!output || output->active())
		return;
	const bool auto_start = obs_frontend_streaming_active() &&
				(!profile_config() || load_vertical_settings().auto_start_with_main);
	if (!was_live && !auto_start)
		return;
	nb_log(LOG_INFO, "Profile change — restarting vertical output");
	output->start(was_live && !restart_with_main ? StartRequest::user : StartRequest::automatic);
	restart_with_main = false;
}

void rebuild_runtime_for_current_profile(bool restart)
{
	VerticalOutput *output = runtime_state().vertical_output.get();
	const bool was_live = restart_after_profile_change || (output && output->active());
	profile_change_pending = false;
	restart_after_profile_change = false;
	RecordingResume recording_resume = std::exchange(resume_recording, {});
	RecordingResume replay_resume = std::exchange(resume_replay, {});

	destroy_runtime();
	open_profile_config();
	if (create_runtime_from_current_profile()) {
		restore_scene_list();
		reapply_scene_sources();
		follow_offered_canvas();
		refresh_dock();
		register_dock();
		if (restart) {
			restart_after_rebuild(was_live);
			recording_resume.resume(runtime_state().vertical_recording.get(), "recording");
			replay_resume.resume(runtime_state().vertical_replay.get(), "replay buffer");
		}
		return;
	}
	nb_log(LOG_ERROR, "Failed to rebuild vertical runtime after profile change");
	post_rebuild_failed_box();
}

void on_profile_changed()
{
	nb_log(LOG_INFO, "OBS profile changed — rebuilding profile-specific runtime");
	nb_log(LOG_INFO, "Profile change — rebuilding vertical runtime");
	rebuild_runtime_for_current_profile(true);
}

// The host's first word of its shutdown, before it clears its scenes: no box
// from now on, none of those queued, and the stream stops here, so that a
// connection still being made gives up now rather than at its time-out.
void on_scripting_shutdown()
{
	stop_message_boxes();
	stop_recordings("OBS shutting down");
	VerticalOutput *output = runtime_state().vertical_output.get();
	if (output && output->active()) {
		nb_log(LOG_INFO, "OBS shutting down — stopping vertical output");
		output->stop();
	}
}

void on_exit()
{
	stop_message_boxes();
	stop_remote_control();
	stop_broadcast_pick_watch();
	frontend_gone_after_exit();
	if (global_config())
		record_dock_placement(static_cast<QMainWindow *>(obs_frontend_get_main_window()));
	stop_recordings("OBS exiting");
	VerticalOutput *output = runtime_state().vertical_output.get();
	if (output && output->active()) {
		nb_log(LOG_INFO, "OBS exiting — stopping vertical output");
		output->stop();
	}
	// The runtime goes now, while libobs still runs: the host frees its
	// source types before it unloads modules, and a scene of a canvas needs
	// its type when it is destroyed.
	destroy_runtime();
}

void on_finished_loading()
{
	// The host's first collection load took our canvas off its list.
	offer_canvas_again();
	// The host's first collection load cleaned up without a "changed".
	resume_canvas_after_first_load();
	if (runtime_state().vertical_canvas) {
		restore_scene_list();
		reapply_scene_sources();
		refresh_dock();
	}
	register_dock();
	start_broadcast_pick_watch();
}

} // namespace

void on_frontend_event(enum obs_frontend_event event, void *)
{
	bool expected = false;
	if (!event_guard.compare_exchange_strong(expected, true))
		return;
	EventScope scope(event_guard);

	switch (event) {
	case OBS_FRONTEND_EVENT_STREAMING_STARTING:
		on_broadcast_starting();
		on_streaming_starting();
		break;
	case OBS_FRONTEND_EVENT_STREAMING_STOPPED:
		on_broadcast_stopped();
		on_streaming_stopped();
		break;
	case OBS_FRONTEND_EVENT_RECORDING_STARTING:
		on_recording_starting();
		break;
	case OBS_FRONTEND_EVENT_RECORDING_STOPPING:
		on_recording_stopping();
		break;
	case OBS_FRONTEND_EVENT_PROFILE_CHANGING:
		on_profile_changing();
		break;
	case OBS_FRONTEND_EVENT_PROFILE_CHANGED:
		on_profile_changed();
		break;
	case OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN:
		// The host clears its scenes right after this one at exit.
		on_scripting_shutdown();
		hold_collection_for_clear();
		detach_canvas_from_collection();
		break;
	case OBS_FRONTEND_EVENT_EXIT:
		release_collection_hold();
		on_exit();
		break;
	case OBS_FRONTEND_EVENT_FINISHED_LOADING:
		on_finished_loading();
		break;
	// The host clears its scenes after "changing" (at exit right after
	// scripting shutdown, above); the canvas lets go of them first, and they
	// are held until the host has removed them all ("cleanup").
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING:
		hold_collection_for_clear();
		detach_canvas_from_collection();
		break;
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP:
		detach_canvas_from_collection();
		release_collection_hold();
		break;
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED:
		release_collection_hold();
		// The load took our canvas off the host's list.
		offer_canvas_again();
		attach_canvas_to_collection();
		break;
	default:
		break;
	}
}

void register_dock()
{
	auto *main_window = static_cast<QMainWindow *>(obs_frontend_get_main_window());
	if (!main_window)
		return;

	RuntimeState &state = runtime_state();
	if (state.vertical_dock) {
		refresh_dock();
		return;
	}

	auto *dock = new VerticalDock(state.vertical_canvas.get(), state.vertical_output.get(), main_window);
	state.vertical_dock = dock;
	QObject::connect(dock, &VerticalDock::sceneListChanged, dock, [] { save_scene_list_locked(); });
	obs_frontend_add_dock_by_id(dock_id, module_text("VerticalCanvas"), dock);

	QDockWidget *frame = find_dock_frame(main_window);
	if (frame && global_config())
		apply_dock_placement(main_window, frame);

	nb_log(LOG_INFO, "Vertical Canvas dock registered");
	refresh_dock();
}

void refresh_dock()
{
	RuntimeState &state = runtime_state();
	if (!state.vertical_dock)
		return;
	state.vertical_dock->setRuntime(state.vertical_canvas.get(), state.vertical_output.get());
	state.vertical_dock->setRecorders(state.vertical_recording.get(), state.vertical_replay.get());
	state.vertical_dock->refreshSceneList();
}

void forget_dock()
{
	runtime_state().vertical_dock = nullptr;
}

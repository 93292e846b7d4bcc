#include "plugin/frontend-events.hpp"

#include <string>
#include <utility>
#include <vector>

#include <QDockWidget>
#include <QMainWindow>
#include <QPointer>
#include <QStatusBar>

#include "canvas/scene-follow.hpp"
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
#include "base/module-log.hpp"
#include "base/module-text.hpp"
#include "plugin/runtime-assembly.hpp"
#include "plugin/runtime.hpp"
#include "ui/settings-dialog.hpp"
#include "ui/status-indicator.hpp"
#include "ui/vertical-dock.hpp"

namespace {

// Marks one event as being handled, cleared on every way out.
class EventScope {
public:
	explicit EventScope(bool &handling_) : handling(handling_) { handling = true; }
	~EventScope() { handling = false; }
	EventScope(const EventScope &) = delete;
	EventScope &operator=(const EventScope &) = delete;

private:
	bool &handling;
};

void post_rebuild_failed_box()
{
	post_information_box(module_text("NimbrelVerticalCanvas"), module_text("ErrorBox.RebuildFailed"));
}

void on_streaming_starting(Runtime &runtime)
{
	if (profile_config() && !load_vertical_settings().auto_start_with_main)
		return;
	if (live_destinations(runtime).size() == runtime.destination_outputs.size())
		return;
	nb_log(LOG_INFO, "Main stream starting — auto-starting vertical output");
	start_destination_streams(runtime, StartRequest::automatic);
}

void on_streaming_stopped(Runtime &runtime)
{
	for (size_t index = 0; index < runtime.destination_outputs.size(); index++) {
		VerticalOutput *output = runtime.output_at(index);
		if (!output || !output->active())
			continue;
		// Started by hand (dock, hotkey, request): it runs until stopped by hand.
		if (!output->started_with_main()) {
			if (index == 0)
				nb_log(LOG_INFO,
				       "Main stream stopped — the vertical stream was started by hand and keeps running");
			else
				nb_log(LOG_INFO,
				       "Main stream stopped — the vertical stream to '%s' was started by hand and keeps "
				       "running",
				       runtime.destination_outputs[index].name.c_str());
			continue;
		}
		nb_log(LOG_INFO, "Main stream stopped — stopping vertical output");
		output->stop();
	}
}

// "Record with the main recording": the vertical recording starts with the
// host's and stops with it, unless it was started by hand.
void on_recording_starting(Runtime &runtime)
{
	if (!profile_config() || !load_vertical_settings().record_with_main)
		return;
	VerticalRecording *recording = runtime.vertical_recording.get();
	if (recording && !recording->active()) {
		nb_log(LOG_INFO, "Main recording starting — starting the vertical recording");
		recording->start(StartRequest::automatic);
	}
}

void on_recording_stopping(Runtime &runtime)
{
	VerticalRecording *recording = runtime.vertical_recording.get();
	if (!recording || !recording->active() || !recording->started_with_main())
		return;
	nb_log(LOG_INFO, "Main recording stopping — stopping the vertical recording");
	recording->stop();
}

void stop_recordings(Runtime &state, const char *why)
{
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
// The vertical recording and replay buffer that ran go on in the new profile
// (a new file for the recording), started as they were.
void note_resume(RecordingResume &resume, VerticalRecording *recording)
{
	if (!recording || !recording->active())
		return;
	resume.wanted = true;
	resume.with_main = recording->started_with_main();
}

void resume_after_rebuild(RecordingResume &resume, VerticalRecording *recording, const char *what)
{
	if (!resume.wanted)
		return;
	resume.wanted = false;
	if (!recording || recording->active())
		return;
	nb_log(LOG_INFO, "Profile change — restarting the vertical %s", what);
	// A start that fails says why, in the dock and a box, as any start.
	recording->start(resume.with_main ? StartRequest::automatic : StartRequest::user);
}

void rebuild_runtime_for_current_profile(Runtime &runtime, bool restart);

void on_profile_changing(Runtime &runtime)
{
	const std::vector<std::string> live_names = live_destinations(runtime);
	const bool live = !live_names.empty();
	note_resume(runtime.resume_recording, runtime.vertical_recording.get());
	note_resume(runtime.resume_replay, runtime.vertical_replay.get());
	std::vector<const char *> going_on;
	for (const auto &[running, what] :
	     {std::pair{live, "stream"}, std::pair{runtime.resume_recording.wanted, "recording"},
	      std::pair{runtime.resume_replay.wanted, "replay buffer"}})
		if (running)
			going_on.push_back(what);
	std::string restarting;
	for (size_t i = 0; i < going_on.size(); i++)
		restarting += std::string(i == 0 ? " (the " : i + 1 == going_on.size() ? " and " : ", ") + going_on[i];
	if (!going_on.empty())
		restarting += going_on.size() == 1 ? " restarts with the new profile)"
						   : " restart with the new profile)";
	nb_log(LOG_INFO, "OBS profile changing — stopping the vertical runtime%s", restarting.c_str());
	runtime.profile_change_pending = true;
	if (live) {
		bool with_main = false;
		for (size_t index = 0; index < runtime.destination_outputs.size(); index++)
			if (VerticalOutput *each = runtime.output_at(index); each && each->active())
				with_main = with_main || each->started_with_main();
		runtime.restart_with_main = with_main;
		runtime.live_before_profile_change = live_names;
	}
	runtime.restart_after_profile_change = runtime.restart_after_profile_change || live;
	destroy_runtime(runtime);

	// A switch that the host gives up half-way raises no PROFILE_CHANGED: the
	// current profile's runtime comes back once the host's call is over.
	post_to_ui_thread(runtime.while_alive([](Runtime &runtime) {
		if (!runtime.profile_change_pending)
			return;
		nb_log(LOG_WARNING, "Profile change did not complete — rebuilding vertical runtime");
		rebuild_runtime_for_current_profile(runtime, false);
	}));
}

void restart_after_rebuild(Runtime &runtime, bool was_live)
{
	const std::vector<std::string> were_live = std::exchange(runtime.live_before_profile_change, {});
	VerticalOutput *output = runtime.vertical_output.get();
	if (!output || output->active())
		return;
	const bool auto_start = obs_frontend_streaming_active() &&
				(!profile_config() || load_vertical_settings().auto_start_with_main);
	if (!was_live && !auto_start)
		return;
	nb_log(LOG_INFO, "Profile change — restarting vertical output");
	const StartRequest request = was_live && !runtime.restart_with_main ? StartRequest::user
									    : StartRequest::automatic;
	runtime.restart_with_main = false;
	// The destinations of the new profile that ran by the same names, or
	// every enabled one when the main stream starts them (or none is known).
	if (auto_start || were_live.empty()) {
		start_destination_streams(runtime, request);
		return;
	}
	for (const std::string &name : were_live)
		start_destination_streams(runtime, request, name);
}

void rebuild_runtime_for_current_profile(Runtime &runtime, bool restart)
{
	VerticalOutput *output = runtime.vertical_output.get();
	const bool was_live = runtime.restart_after_profile_change || (output && output->active());
	if (runtime.live_before_profile_change.empty())
		runtime.live_before_profile_change = live_destinations(runtime);
	runtime.profile_change_pending = false;
	runtime.restart_after_profile_change = false;
	RecordingResume recording_resume = std::exchange(runtime.resume_recording, {});
	RecordingResume replay_resume = std::exchange(runtime.resume_replay, {});

	if (!restart)
		runtime.live_before_profile_change.clear();
	destroy_runtime(runtime);
	open_profile_config();
	if (create_runtime_from_current_profile(runtime)) {
		restore_scene_list(runtime);
		reapply_scene_sources(runtime);
		follow_offered_canvas(runtime);
		runtime.refresh_dock();
		register_dock(runtime);
		if (restart) {
			restart_after_rebuild(runtime, was_live);
			resume_after_rebuild(recording_resume, runtime.vertical_recording.get(), "recording");
			resume_after_rebuild(replay_resume, runtime.vertical_replay.get(), "replay buffer");
		}
		return;
	}
	nb_log(LOG_ERROR, "Failed to rebuild vertical runtime after profile change");
	post_rebuild_failed_box();
}

void on_profile_changed(Runtime &runtime)
{
	nb_log(LOG_INFO, "OBS profile changed — rebuilding profile-specific runtime");
	nb_log(LOG_INFO, "Profile change — rebuilding vertical runtime");
	rebuild_runtime_for_current_profile(runtime, true);
}

// The host's first word of its shutdown, before it clears its scenes: no box
// from now on, none of those queued, and the stream stops here, so that a
// connection still being made gives up now rather than at its time-out.
void on_scripting_shutdown(Runtime &runtime)
{
	stop_message_boxes();
	stop_recordings(runtime, "OBS shutting down");
	if (!live_destinations(runtime).empty()) {
		nb_log(LOG_INFO, "OBS shutting down — stopping vertical output");
		stop_destination_streams(runtime);
	}
}

void on_exit(Runtime &runtime)
{
	stop_message_boxes();
	stop_remote_control(runtime);
	stop_broadcast_pick_watch(runtime);
	runtime.frontend_gone_after_exit();
	if (global_config())
		record_dock_placement(static_cast<QMainWindow *>(obs_frontend_get_main_window()));
	stop_recordings(runtime, "OBS exiting");
	if (!live_destinations(runtime).empty()) {
		nb_log(LOG_INFO, "OBS exiting — stopping vertical output");
		stop_destination_streams(runtime);
	}
	// The runtime goes now, while libobs still runs: the host frees its
	// source types before it unloads modules, and a scene of a canvas needs
	// its type when it is destroyed.
	destroy_runtime(runtime);
}

// The main canvas's program switched scenes (in studio mode the program, not
// the preview): the first vertical scene that follows the new one becomes the
// active one through the vertical transition, as a click in the dock makes it.
// Nothing while the canvas is missing or the host clears or loads a
// collection (its scenes are not yet the ones followed), nor before the saved
// list is restored.
void follow_program_scene(Runtime &runtime)
{
	VerticalCanvas *canvas = runtime.vertical_canvas.get();
	if (!canvas || !canvas->initialised() || !runtime.scene_list_restored || canvas->sources_detached() ||
	    !runtime.collection_hold.empty())
		return;
	OBSSourceAutoRelease program = obs_frontend_get_current_scene();
	if (!program)
		return;
	const char *name = obs_source_get_name(program);
	const char *uuid = obs_source_get_uuid(program);
	std::vector<SceneFollow> list;
	for (const std::string &scene : canvas->scene_names())
		list.push_back({scene, canvas->scene_follow(scene), canvas->scene_follow_uuid(scene)});
	const std::string target = vertical_scene_following(list, name ? name : "", uuid ? uuid : "");
	if (target.empty() || target == canvas->active_scene_name())
		return;
	nb_log(LOG_INFO, "Program scene '%s' — switching to the vertical scene that follows it: '%s'", name ? name : "",
	       target.c_str());
	// Making a scene active is saved with the next change, as the dock's.
	if (canvas->set_active_scene(target))
		runtime.refresh_dock();
}

void on_finished_loading(Runtime &runtime)
{
	// The host's first collection load took our canvas off its list.
	offer_canvas_again(runtime);
	// The host's first collection load cleaned up without a "changed".
	resume_canvas_after_first_load(runtime);
	if (runtime.vertical_canvas) {
		restore_scene_list(runtime);
		reapply_scene_sources(runtime);
		runtime.refresh_dock();
	}
	register_dock(runtime);
	start_broadcast_pick_watch(runtime);
}

} // namespace

void on_frontend_event(enum obs_frontend_event event, void *private_data)
{
	Runtime::assert_ui_thread();
	Runtime &runtime = *static_cast<Runtime *>(private_data);
	if (runtime.handling_event)
		return;
	EventScope scope(runtime.handling_event);

	switch (event) {
	case OBS_FRONTEND_EVENT_STREAMING_STARTING:
		on_broadcast_starting(runtime);
		on_streaming_starting(runtime);
		break;
	case OBS_FRONTEND_EVENT_STREAMING_STOPPED:
		on_broadcast_stopped(runtime);
		on_streaming_stopped(runtime);
		break;
	case OBS_FRONTEND_EVENT_RECORDING_STARTING:
		on_recording_starting(runtime);
		break;
	case OBS_FRONTEND_EVENT_RECORDING_STOPPING:
		on_recording_stopping(runtime);
		break;
	case OBS_FRONTEND_EVENT_PROFILE_CHANGING:
		on_profile_changing(runtime);
		break;
	case OBS_FRONTEND_EVENT_PROFILE_CHANGED:
		on_profile_changed(runtime);
		break;
	case OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN:
		// The host clears its scenes right after this one at exit.
		on_scripting_shutdown(runtime);
		hold_collection_for_clear(runtime);
		detach_canvas_from_collection(runtime);
		break;
	case OBS_FRONTEND_EVENT_EXIT:
		release_collection_hold(runtime);
		on_exit(runtime);
		break;
	case OBS_FRONTEND_EVENT_FINISHED_LOADING:
		on_finished_loading(runtime);
		break;
	case OBS_FRONTEND_EVENT_SCENE_CHANGED:
		follow_program_scene(runtime);
		break;
	// The host clears its scenes after "changing" (at exit right after
	// scripting shutdown, above); the canvas lets go of them first, and they
	// are held until the host has removed them all ("cleanup").
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING:
		hold_collection_for_clear(runtime);
		detach_canvas_from_collection(runtime);
		break;
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP:
		detach_canvas_from_collection(runtime);
		release_collection_hold(runtime);
		break;
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED:
		release_collection_hold(runtime);
		// The load took our canvas off the host's list.
		offer_canvas_again(runtime);
		attach_canvas_to_collection(runtime);
		break;
	default:
		break;
	}
}

void register_dock(Runtime &runtime)
{
	auto *main_window = static_cast<QMainWindow *>(obs_frontend_get_main_window());
	if (!main_window)
		return;

	if (runtime.vertical_dock) {
		runtime.refresh_dock();
		return;
	}

	auto *dock = new VerticalDock(runtime.vertical_canvas.get(), runtime.vertical_output.get(), main_window);
	runtime.vertical_dock = dock;
	// The dock belongs to the main window and may outlive the runtime:
	// forget_dock() cuts this connection when the runtime lets go of it.
	QObject::connect(dock, &VerticalDock::sceneListChanged, dock, [&runtime] {
		Runtime::assert_ui_thread();
		save_scene_list(runtime);
	});
	// A destination's row starts or stops that one alone, as the vendor's
	// per-destination requests do.
	QObject::connect(dock, &VerticalDock::destinationStartRequested, dock, [&runtime](const QString &name) {
		Runtime::assert_ui_thread();
		start_destination_streams(runtime, StartRequest::user, name.toStdString());
	});
	QObject::connect(dock, &VerticalDock::destinationStopRequested, dock, [&runtime](const QString &name) {
		Runtime::assert_ui_thread();
		stop_destination_streams(runtime, name.toStdString());
	});
	// The dock's Settings button opens the Tools menu's dialog, saved the
	// same way.
	dock->setSettingsOpener([&runtime] {
		Runtime::assert_ui_thread();
		open_settings_dialog(nullptr, [&runtime] { save_settings(runtime); });
	});
	obs_frontend_add_dock_by_id(dock_id, module_text("VerticalCanvas"), dock);

	QDockWidget *frame = find_dock_frame(main_window);
	if (frame && global_config())
		apply_dock_placement(main_window, frame);

	// The stream's state in the host's status bar, repeating the dock's
	// status line on the dock's ticks; a click shows and raises the dock.
	// It asks nothing of the runtime, and forget_dock() removes it.
	auto *indicator = new StatusIndicator(main_window);
	QPointer<QMainWindow> window(main_window);
	indicator->setActivateHandler([window] {
		QDockWidget *shown = find_dock_frame(window);
		if (!shown)
			return;
		shown->show();
		shown->raise();
		if (shown->isFloating())
			shown->activateWindow();
	});
	QObject::connect(dock, &VerticalDock::streamStatusShown, indicator, &StatusIndicator::showStatus);
	main_window->statusBar()->addPermanentWidget(indicator);
	runtime.status_indicator = indicator;

	nb_log(LOG_INFO, "Vertical Canvas dock registered");
	runtime.refresh_dock();
}

void forget_dock(Runtime &runtime)
{
	if (runtime.vertical_dock) {
		QObject::disconnect(runtime.vertical_dock, &VerticalDock::sceneListChanged, nullptr, nullptr);
		QObject::disconnect(runtime.vertical_dock, &VerticalDock::destinationStartRequested, nullptr, nullptr);
		QObject::disconnect(runtime.vertical_dock, &VerticalDock::destinationStopRequested, nullptr, nullptr);
		runtime.vertical_dock->setSettingsOpener(nullptr);
		QObject::disconnect(runtime.vertical_dock, &VerticalDock::streamStatusShown, nullptr, nullptr);
	}
	runtime.vertical_dock = nullptr;
	// Gone with the main window, or removed here while the module's code is
	// still loaded.
	delete runtime.status_indicator.data();
	runtime.status_indicator = nullptr;
}

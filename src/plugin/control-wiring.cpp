/*
 * Connects the remote control to the vertical stream, its scenes, settings, recording and replay
 * buffer through a set of callbacks, and owns the one ControlCenter that receives them. Hooks that
 * touch the runtime look their object up under runtime_mutex at each call, because a profile
 * switch destroys and rebuilds it; if there is none, they report failure, no value or an empty
 * name, or do nothing. The ControlCenter is created after loading, told of scene list changes,
 * stopped at exit and destroyed at unload.
 */
#include "plugin/control-wiring.hpp"

#include <memory>
#include <mutex>

#include <QCoreApplication>

#include "canvas/vertical-canvas.hpp"
#include "config/config-store.hpp"
#include "control/control-center.hpp"
#include "mux/destination.hpp"
#include "output/vertical-output.hpp"
#include "output/vertical-recording.hpp"
#include "plugin/frontend-events.hpp"
#include "plugin/runtime.hpp"

namespace {

// Null before start_remote_control and after end_remote_control, so the functions below test it
// before use.
std::unique_ptr<ControlCenter> control_center;

using Lock = std::lock_guard<std::recursive_mutex>;

// The lambdas capture nothing: a runtime pointer kept here would dangle after the next profile
// switch.
ControlHooks make_hooks()
{
	ControlHooks hooks;
	hooks.start_stream = []() {
		// The mutex is recursive, so a hook may also run on a thread that already holds it, for
		// example from inside a frontend event.
		Lock lock(runtime_mutex());
		VerticalOutput *output = runtime_state().vertical_output.get();
		return output && output->start(StartRequest::user);
	};
	hooks.stop_stream = []() {
		Lock lock(runtime_mutex());
		if (VerticalOutput *output = runtime_state().vertical_output.get())
			output->stop();
	};
	// No value means that no output exists, which differs from a reading of an output that is
	// idle.
	hooks.read_stream = []() -> std::optional<OutputReading> {
		Lock lock(runtime_mutex());
		VerticalOutput *output = runtime_state().vertical_output.get();
		if (!output)
			return std::nullopt;
		return output->reading();
	};
	hooks.scenes = []() -> std::optional<std::vector<ControlScene>> {
		Lock lock(runtime_mutex());
		const RuntimeState &state = runtime_state();
		VerticalCanvas *canvas = state.vertical_canvas.get();
		// A new canvas does not hold the user's list until it is restored, also after a profile
		// switch. Returning no value keeps that interval apart from a list that is really empty.
		if (!canvas || !state.scene_list_restored)
			return std::nullopt;
		std::vector<ControlScene> scenes;
		for (const std::string &name : canvas->scene_names())
			scenes.push_back({name, canvas->scene_source(name), canvas->scene_source_missing(name)});
		return scenes;
	};
	hooks.active_scene = []() {
		Lock lock(runtime_mutex());
		VerticalCanvas *canvas = runtime_state().vertical_canvas.get();
		return canvas ? canvas->active_scene_name() : std::string();
	};
	hooks.set_active_scene = [](const std::string &name) {
		Lock lock(runtime_mutex());
		VerticalCanvas *canvas = runtime_state().vertical_canvas.get();
		// Saved with the next change of the list, as a switch in the dock.
		if (!canvas || !canvas->set_active_scene(name))
			return false;
		// The dock did not make this switch itself, so it has to be refreshed to show it.
		refresh_dock();
		return true;
	};
	hooks.read_settings = []() {
		ControlSettings settings;
		settings.server_masked = masked_url(trim_copy(get_rtmp_url()));
		// Only the presence of a key is passed on, not the key.
		settings.has_stream_key = !get_stream_key().empty();
		settings.video_bitrate = get_video_bitrate();
		settings.encoder_preset = get_encoder_preset();
		settings.canvas_width = get_canvas_width();
		settings.canvas_height = get_canvas_height();
		settings.fps_num = get_fps_num();
		settings.fps_den = get_fps_den();
		settings.auto_start_with_main = get_auto_start_with_main();
		settings.use_active_scene_audio = get_use_active_scene_audio();
		return settings;
	};
	// The masked server address and the key flag are not written back: storing the masked text
	// would overwrite the real address.
	hooks.apply_settings = [](const ControlSettings &settings) {
		set_video_bitrate(settings.video_bitrate);
		set_encoder_preset(settings.encoder_preset.c_str());
		set_canvas_width(settings.canvas_width);
		set_canvas_height(settings.canvas_height);
		set_fps_num(settings.fps_num);
		set_fps_den(settings.fps_den);
		set_auto_start_with_main(settings.auto_start_with_main);
		set_use_active_scene_audio(settings.use_active_scene_audio);
		// Runs after all the setters, since it rereads the profile to update the running output
		// and then writes the file. To the canvas it passes only the transition, so a new size or
		// frame rate does not reach a running canvas through this call.
		save_settings();
	};
	hooks.start_recording = []() {
		Lock lock(runtime_mutex());
		VerticalRecording *recording = runtime_state().vertical_recording.get();
		return recording && recording->start(StartRequest::user);
	};
	hooks.stop_recording = []() {
		Lock lock(runtime_mutex());
		if (VerticalRecording *recording = runtime_state().vertical_recording.get())
			recording->stop();
	};
	hooks.read_recording = []() -> std::optional<RecordingStatus> {
		Lock lock(runtime_mutex());
		VerticalRecording *recording = runtime_state().vertical_recording.get();
		if (!recording)
			return std::nullopt;
		return recording->status();
	};
	// The replay buffer is a second VerticalRecording with its own slot, so it can be missing
	// while the recording exists, and the reverse.
	hooks.save_replay = []() {
		Lock lock(runtime_mutex());
		VerticalRecording *replay = runtime_state().vertical_replay.get();
		return replay && replay->save_replay();
	};
	hooks.read_replay = []() -> std::optional<RecordingStatus> {
		Lock lock(runtime_mutex());
		VerticalRecording *replay = runtime_state().vertical_replay.get();
		if (!replay)
			return std::nullopt;
		return replay->status();
	};
	return hooks;
}

} // namespace

void start_remote_control()
{
	// A second call keeps the existing ControlCenter, and without a Qt application none is
	// created.
	if (control_center || !QCoreApplication::instance())
		return;
	control_center = std::make_unique<ControlCenter>(make_hooks());
	control_center->start();
}

void refresh_remote_control()
{
	if (control_center)
		control_center->sync_scenes_now();
}

void stop_remote_control()
{
	// The object itself stays alive until end_remote_control.
	if (control_center)
		control_center->stop_remote();
}

void end_remote_control()
{
	control_center.reset();
}

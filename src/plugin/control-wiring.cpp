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

std::unique_ptr<ControlCenter> control_center;

using Lock = std::lock_guard<std::recursive_mutex>;

ControlHooks make_hooks()
{
	ControlHooks hooks;
	hooks.start_stream = []() {
		Lock lock(runtime_mutex());
		VerticalOutput *output = runtime_state().vertical_output.get();
		return output && output->start(StartRequest::user);
	};
	hooks.stop_stream = []() {
		Lock lock(runtime_mutex());
		if (VerticalOutput *output = runtime_state().vertical_output.get())
			output->stop();
	};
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
		refresh_dock();
		return true;
	};
	hooks.read_settings = []() {
		ControlSettings settings = load_vertical_settings();
		settings.server = masked_url(trim_copy(settings.server));
		return settings;
	};
	hooks.apply_settings = [](const ControlSettings &settings) {
		// Only what a request may set is taken; the server here is masked.
		edit_vertical_settings([&](VerticalSettings &current) {
			for (const SettingRow<VerticalSettings> &row : vertical_setting_rows())
				if (row.remote_use == RemoteUse::settable)
					copy_setting(row, settings, current);
		});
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
	if (control_center)
		control_center->stop_remote();
}

void end_remote_control()
{
	control_center.reset();
}

/*
 * Builds the table of callbacks through which the remote control reads and drives the vertical
 * streams, scenes, settings, recording and replay buffer, and manages the lifetime of the object
 * that holds it. A request passes from that object into a lambda, which looks up what it needs in
 * the runtime and returns a plain value or a flag. Start creates the object once, stop ends its
 * remote side but keeps it, and end destroys it along with the lambdas.
 */
#include "plugin/control-wiring.hpp"

#include <memory>

#include <QCoreApplication>

#include "canvas/vertical-canvas.hpp"
#include "config/config-store.hpp"
#include "control/control-center.hpp"
#include "mux/destination.hpp"
#include "output/vertical-output.hpp"
#include "output/vertical-recording.hpp"
#include "plugin/runtime-assembly.hpp"
#include "plugin/runtime.hpp"

namespace {

// ControlCenter calls its hooks on the UI thread (hotkeys and requests are
// posted there); it belongs to the runtime and goes before the rest of it.
ControlHooks make_hooks(Runtime &runtime)
{
	// The lambdas capture the runtime by reference and fetch its canvas, outputs and recordings
	// anew on each call. A profile switch destroys and rebuilds those, so a pointer kept here from
	// one call to the next would dangle.
	ControlHooks hooks;
	hooks.start_stream = [&runtime]() {
		Runtime::assert_ui_thread();
		// A user start is one made by hand: the stream then keeps running when the main stream
		// stops, which ends only those started with it.
		return start_destination_streams(runtime, StartRequest::user);
	};
	hooks.stop_stream = [&runtime]() {
		Runtime::assert_ui_thread();
		stop_destination_streams(runtime);
	};
	hooks.start_destination = [&runtime](const std::string &name) {
		Runtime::assert_ui_thread();
		// An empty name fails here, so a request that names no destination can't turn into a start
		// without a name, as start_stream makes.
		return !name.empty() && start_destination_streams(runtime, StartRequest::user, name);
	};
	hooks.stop_destination = [&runtime](const std::string &name) {
		Runtime::assert_ui_thread();
		if (!name.empty())
			stop_destination_streams(runtime, name);
	};
	hooks.read_destinations = [&runtime]() {
		Runtime::assert_ui_thread();
		std::vector<DestinationReading> readings;
		for (size_t index = 0; index < runtime.destination_outputs.size(); index++) {
			VerticalOutput *output = runtime.output_at(index);
			// A destination without an output is left out, so a position in the result may differ
			// from its index: with outputs at 0 and 2 only, two readings come back. Callers match
			// by name.
			if (!output)
				continue;
			DestinationReading reading;
			reading.name = runtime.destination_outputs[index].name;
			reading.enabled = runtime.destination_outputs[index].enabled;
			reading.reading = output->reading();
			reading.stopping = output->stopping();
			// The reading's own problem wins; the status error fills in only when that is empty.
			reading.problem = reading.reading.problem.empty() ? output->status().error
									  : reading.reading.problem;
			readings.push_back(std::move(reading));
		}
		return readings;
	};
	hooks.set_destination = [&runtime](const DestinationEdit &edit) {
		std::string error;
		// The callback writes the local error by reference, so it has to run before this call
		// returns. An empty error means success, and only then are the settings saved.
		edit_vertical_settings(
			[&](VerticalSettings &current) { error = apply_destination_edit(current, edit); });
		if (error.empty())
			save_settings(runtime);
		return error;
	};
	hooks.remove_destination = [&runtime](const std::string &name) {
		std::string error;
		edit_vertical_settings([&](VerticalSettings &current) { error = remove_destination(current, name); });
		if (error.empty())
			save_settings(runtime);
		return error;
	};
	hooks.read_stream = [&runtime]() -> std::optional<OutputReading> {
		Runtime::assert_ui_thread();
		VerticalOutput *output = runtime.vertical_output.get();
		if (!output)
			return std::nullopt;
		return output->reading();
	};
	hooks.scenes = [&runtime]() -> std::optional<std::vector<ControlScene>> {
		Runtime::assert_ui_thread();
		const Runtime &state = runtime;
		VerticalCanvas *canvas = state.vertical_canvas.get();
		// No value means the list can't be told yet, which differs from an empty list of scenes.
		if (!canvas || !state.scene_list_restored)
			return std::nullopt;
		std::vector<ControlScene> scenes;
		for (const std::string &name : canvas->scene_names())
			scenes.push_back({name, canvas->scene_source(name), canvas->scene_source_missing(name)});
		return scenes;
	};
	hooks.active_scene = [&runtime]() {
		Runtime::assert_ui_thread();
		VerticalCanvas *canvas = runtime.vertical_canvas.get();
		return canvas ? canvas->active_scene_name() : std::string();
	};
	hooks.set_active_scene = [&runtime](const std::string &name) {
		Runtime::assert_ui_thread();
		VerticalCanvas *canvas = runtime.vertical_canvas.get();
		// Saved with the next change of the list, as a switch in the dock.
		if (!canvas || !canvas->set_active_scene(name))
			return false;
		runtime.refresh_dock();
		return true;
	};
	hooks.read_settings = []() {
		ControlSettings settings = load_vertical_settings();
		// Masking changes only this local copy, which is what leaves through the hook.
		for (DestinationSettings &destination : settings.destinations)
			destination.server = masked_url(trim_copy(destination.server));
		return settings;
	};
	hooks.apply_settings = [&runtime](const ControlSettings &settings) {
		// Only what a request may set is taken; the server here is masked.
		edit_vertical_settings([&](VerticalSettings &current) {
			for (const SettingRow<VerticalSettings> &row : vertical_setting_rows())
				if (row.remote_use == RemoteUse::settable)
					copy_setting(row, settings, current);
		});
		save_settings(runtime);
	};
	hooks.start_recording = [&runtime]() {
		Runtime::assert_ui_thread();
		VerticalRecording *recording = runtime.vertical_recording.get();
		return recording && recording->start(StartRequest::user);
	};
	hooks.stop_recording = [&runtime]() {
		Runtime::assert_ui_thread();
		if (VerticalRecording *recording = runtime.vertical_recording.get())
			recording->stop();
	};
	hooks.read_recording = [&runtime]() -> std::optional<RecordingStatus> {
		Runtime::assert_ui_thread();
		VerticalRecording *recording = runtime.vertical_recording.get();
		if (!recording)
			return std::nullopt;
		return recording->status();
	};
	hooks.save_replay = [&runtime]() {
		Runtime::assert_ui_thread();
		VerticalRecording *replay = runtime.vertical_replay.get();
		return replay && replay->save_replay();
	};
	hooks.start_replay = [&runtime]() {
		Runtime::assert_ui_thread();
		VerticalRecording *replay = runtime.vertical_replay.get();
		return replay && replay->start(StartRequest::user);
	};
	hooks.stop_replay = [&runtime]() {
		Runtime::assert_ui_thread();
		if (VerticalRecording *replay = runtime.vertical_replay.get())
			replay->stop();
	};
	hooks.read_replay = [&runtime]() -> std::optional<RecordingStatus> {
		Runtime::assert_ui_thread();
		VerticalRecording *replay = runtime.vertical_replay.get();
		if (!replay)
			return std::nullopt;
		return replay->status();
	};
	return hooks;
}

} // namespace

void start_remote_control(Runtime &runtime)
{
	// A second call keeps the existing object, and without a Qt application none is made.
	if (runtime.control_center || !QCoreApplication::instance())
		return;
	runtime.control_center = std::make_unique<ControlCenter>(make_hooks(runtime));
	runtime.control_center->start();
}

void stop_remote_control(Runtime &runtime)
{
	// The pointer stays set, so a later start does nothing until end_remote_control has reset it.
	if (runtime.control_center)
		runtime.control_center->stop_remote();
}

void end_remote_control(Runtime &runtime)
{
	runtime.control_center.reset();
}

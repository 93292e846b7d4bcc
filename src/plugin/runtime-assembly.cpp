/*
 * Builds the canvas and the controllers that stream and record it from the profile's settings,
 * tears them down again, and passes starts, stops and changed settings on to every destination.
 * The canvas comes first because each controller is made with a raw pointer to it, and it goes
 * last for the same reason. One EncoderPool is handed to the stream, both recordings and the
 * further destinations. Building and saving settings both end in sync_destination_outputs, which
 * reads the canvas, the first controller and the pool from the runtime, so these must be in place
 * before it runs.
 */
#include "plugin/runtime-assembly.hpp"

#include <obs-frontend-api.h>
#include <obs.h>

#include "base/module-log.hpp"
#include "canvas/vertical-canvas.hpp"
#include "config/config-store.hpp"
#include "output/shared-encoders.hpp"
#include "output/vertical-output.hpp"
#include "output/vertical-recording.hpp"
#include "plugin/canvas-offer.hpp"
#include "plugin/collection-events.hpp"
#include "plugin/runtime.hpp"
#include "plugin/scene-list-store.hpp"
#include "ui/vertical-dock.hpp"

namespace {

std::unique_ptr<VerticalCanvas> make_canvas(Runtime &runtime, const CanvasConfig &config)
{
	if (runtime.canvas_factory())
		return runtime.canvas_factory()(config);
	auto canvas = std::make_unique<VerticalCanvas>(config);
	canvas->set_canvas_hooks(frontend_canvas_hooks(runtime));
	return canvas;
}

// The main output is looked up each time the controller asks, since the host may replace its
// streaming output; the frontend call returns a new reference, which OBSOutputAutoRelease gives
// back.
std::unique_ptr<VerticalOutput> make_output(Runtime &runtime, VerticalCanvas *canvas, const OutputConfig &config)
{
	if (runtime.output_factory())
		return runtime.output_factory()(canvas, config);
	auto output = std::make_unique<VerticalOutput>(canvas, config);
	output->set_main_output_lookup([] { return OBSOutputAutoRelease(obs_frontend_get_streaming_output()); });
	return output;
}

} // namespace

namespace {

// Returns null when init fails. The caller stores that null without failing the build, so a
// runtime may stream without a recording or replay buffer, and users of either pointer must check
// it.
std::unique_ptr<VerticalRecording> make_recording(VerticalCanvas *canvas, RecordingKind kind,
						  const VerticalSettings &settings,
						  const std::shared_ptr<EncoderPool> &pool)
{
	auto recording = std::make_unique<VerticalRecording>(canvas, kind, output_config_of(settings),
							     recording_config_of(settings));
	recording->set_encoder_pool(pool);
	// Reads the profile anew at each call, unlike the configs passed to the constructor, which are
	// a snapshot of `settings`.
	recording->set_config_source([] { return recording_config_from_profile(); });
	recording->set_main_output_lookup([] { return OBSOutputAutoRelease(obs_frontend_get_streaming_output()); });
	if (!recording->init())
		return nullptr;
	return recording;
}

// The destinations' controllers follow the settings: the first is the
// runtime's vertical_output, each other one keeps its controller while its
// name stays (with the new settings for its next start), a new one gets a
// controller on the runtime's encoders, and one no longer there stops and
// goes. True when every controller could be made.
bool sync_destination_outputs(Runtime &state, const VerticalSettings &settings)
{
	std::vector<Runtime::DestinationOutput> before = std::move(state.destination_outputs);
	// A moved-from vector has no guaranteed content; clearing it makes sure the new list starts
	// empty.
	state.destination_outputs.clear();
	bool whole = true;
	for (size_t index = 0; index < settings.destinations.size(); index++) {
		const DestinationSettings &destination = settings.destinations[index];
		const OutputConfig config = output_config_of(settings, destination);
		Runtime::DestinationOutput slot;
		slot.name = destination.name;
		slot.enabled = destination.enabled;
		// The first place is tied to vertical_output by position, not by name. Its `own` stays
		// null, which is how output_at(0) knows to fall back to vertical_output.
		if (index == 0) {
			if (state.vertical_output)
				state.vertical_output->update_config(config);
			state.destination_outputs.push_back(std::move(slot));
			continue;
		}
		for (Runtime::DestinationOutput &old : before)
			if (old.own && old.name == destination.name)
				slot.own = std::move(old.own);
		if (slot.own) {
			slot.own->update_config(config);
		} else {
			slot.own = make_output(state, state.vertical_canvas.get(), config);
			// A destination whose controller fails gets no slot at all, so later ones move up:
			// with A, B, C and a failing B, C sits at index 1. Indexes into destination_outputs
			// are therefore not indexes into the settings.
			if (!slot.own || !slot.own->init()) {
				nb_log(LOG_ERROR, "Output of destination '%s' could not be made",
				       destination.name.c_str());
				whole = false;
				continue;
			}
			slot.own->set_encoder_pool(state.encoder_pool);
		}
		state.destination_outputs.push_back(std::move(slot));
	}
	// The dock lets go of a removed one's controller before it goes.
	state.refresh_dock_destinations();
	// Moving a controller into its new slot left the old pointer null, so whatever is still set
	// here was not taken over.
	for (Runtime::DestinationOutput &old : before) {
		if (!old.own)
			continue;
		nb_log(LOG_INFO, "Destination '%s' removed — its stream goes", old.name.c_str());
		if (old.own->active())
			old.own->stop();
		old.own.reset();
	}
	return whole;
}

} // namespace

bool create_runtime_from_current_profile(Runtime &state)
{
	Runtime::assert_ui_thread();
	// Building over a live runtime would replace the canvas while controllers still point to it,
	// so destroy_runtime has to come first.
	if (state.vertical_canvas || state.vertical_output) {
		nb_log(LOG_WARNING, "create_runtime_from_current_profile called while runtime is still alive");
		return false;
	}

	const VerticalSettings settings = load_vertical_settings();
	const CanvasConfig canvas_config = canvas_config_of(settings);
	auto canvas = make_canvas(state, canvas_config);
	if (canvas) {
		install_canvas_hooks(state, *canvas);
		canvas->set_transition(transition_config_of(settings));
	}
	if (!canvas || !canvas->init()) {
		nb_log(LOG_ERROR, "Canvas init failed");
		return false;
	}

	// Made at the profile's bitrate; sync_destination_outputs below then gives it the first
	// destination's own config.
	auto output = make_output(state, canvas.get(), output_config_of(settings));
	if (!output || !output->init()) {
		nb_log(LOG_ERROR, "Output init failed");
		// The controller was made with a pointer to the canvas, so it goes before the canvas shuts
		// down.
		output.reset();
		canvas->shutdown();
		return false;
	}

	// The stream, the recording and the replay buffer share one encode.
	auto pool = std::make_shared<EncoderPool>();
	output->set_encoder_pool(pool);
	state.vertical_recording = make_recording(canvas.get(), RecordingKind::recording, settings, pool);
	state.vertical_replay = make_recording(canvas.get(), RecordingKind::replay_buffer, settings, pool);
	state.encoder_pool = pool;

	// Moving the unique_ptr does not move the canvas, so the raw pointers already given to the
	// controllers stay valid. Both moves must precede the sync, which makes further controllers
	// from state.vertical_canvas.
	state.vertical_canvas = std::move(canvas);
	state.vertical_output = std::move(output);
	state.scene_list_restored = false;
	sync_destination_outputs(state, settings);
	const StreamRate rate = stream_rate(canvas_config);
	nb_log(LOG_INFO, "Runtime created: %ux%u @ %u/%u fps", canvas_config.width, canvas_config.height, rate.num,
	       rate.den);
	// With a main rate of 60/1 and a divisor of 2, the canvas runs at 60 fps and the stream
	// carries 30.
	if (canvas_config.frame_rate_divisor > 1)
		nb_log(LOG_INFO, "Vertical stream uses 1 of every %u frames of the main %u/%u fps",
		       canvas_config.frame_rate_divisor, canvas_config.fps_num, canvas_config.fps_den);
	return true;
}

void destroy_runtime(Runtime &state)
{
	Runtime::assert_ui_thread();
	// Saving needs the canvas still initialised, so it comes before any teardown.
	save_scene_list(state);
	// Ownership of the list is compared by address, and a later canvas may be allocated at the
	// same one; forgetting it here keeps that canvas from passing for the one that read the list.
	release_scene_list_of(state, state.vertical_canvas.get());

	if (state.vertical_dock) {
		state.vertical_dock->setRecorders(nullptr, nullptr);
		state.vertical_dock->setRuntime(nullptr, nullptr);
	}

	for (std::unique_ptr<VerticalRecording> *recording : {&state.vertical_recording, &state.vertical_replay}) {
		if (*recording && (*recording)->active())
			(*recording)->stop();
		recording->reset();
	}

	// The first slot owns nothing, so its stream is stopped through vertical_output below.
	for (Runtime::DestinationOutput &slot : state.destination_outputs)
		if (slot.own && slot.own->active())
			slot.own->stop();
	state.destination_outputs.clear();
	if (state.vertical_output) {
		if (state.vertical_output->active())
			state.vertical_output->stop();
		state.vertical_output.reset();
	}
	state.encoder_pool.reset();
	on_broadcast_stopped(state);
	if (state.vertical_canvas) {
		state.vertical_canvas->shutdown();
		state.vertical_canvas.reset();
	}
	remove_canvas_hooks(state);
}

// The recordings are updated even when there is no stream controller; destinations added or
// removed in the settings gain or lose their controllers here.
void apply_settings_to_output(Runtime &state)
{
	const VerticalSettings settings = load_vertical_settings();
	for (VerticalRecording *recording : {state.vertical_recording.get(), state.vertical_replay.get()})
		if (recording)
			recording->update_config(output_config_of(settings), recording_config_of(settings));
	if (!state.vertical_output)
		return;
	sync_destination_outputs(state, settings);
}

// A stream that already runs is left alone and counts as started. A name that matches no
// destination starts nothing and gives false.
bool start_destination_streams(Runtime &state, StartRequest request, const std::string &name)
{
	bool started = false;
	for (size_t index = 0; index < state.destination_outputs.size(); index++) {
		const Runtime::DestinationOutput &slot = state.destination_outputs[index];
		VerticalOutput *output = state.output_at(index);
		if (!output || (name.empty() ? !slot.enabled : slot.name != name))
			continue;
		if (output->active()) {
			started = true;
			continue;
		}
		nb_log(LOG_INFO, "Starting the vertical stream to '%s'", slot.name.c_str());
		// start() stands left of the || on purpose: the other way round, the first success would
		// short-circuit and the remaining destinations would never be started.
		started = output->start(request) || started;
	}
	return started;
}

// The enabled flag is not consulted, so a destination switched off while live is still stopped.
void stop_destination_streams(Runtime &state, const std::string &name, bool only_started_with_main)
{
	for (size_t index = 0; index < state.destination_outputs.size(); index++) {
		VerticalOutput *output = state.output_at(index);
		if (!output || (!name.empty() && state.destination_outputs[index].name != name) || !output->active())
			continue;
		if (only_started_with_main && !output->started_with_main())
			continue;
		nb_log(LOG_INFO, "Stopping the vertical stream to '%s'", state.destination_outputs[index].name.c_str());
		output->stop();
	}
}

std::vector<std::string> live_destinations(const Runtime &state)
{
	std::vector<std::string> names;
	for (size_t index = 0; index < state.destination_outputs.size(); index++)
		if (VerticalOutput *output = state.output_at(index); output && output->active())
			names.push_back(state.destination_outputs[index].name);
	return names;
}

// Without a canvas there is nothing to do: the next one gets its transition from the settings when
// it is built.
void apply_settings_to_canvas(Runtime &state)
{
	if (state.vertical_canvas)
		state.vertical_canvas->set_transition(transition_config_from_profile());
}

// The settings take effect before the file is written, and a failed write is only logged, so the
// running controllers keep the new values either way.
void save_settings(Runtime &runtime)
{
	Runtime::assert_ui_thread();
	apply_settings_to_output(runtime);
	apply_settings_to_canvas(runtime);
	config_t *profile = profile_config();
	if (profile && !save_config_file(profile))
		nb_log(LOG_WARNING, "Failed to save profile config");
}

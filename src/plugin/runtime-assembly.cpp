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

std::unique_ptr<VerticalRecording> make_recording(VerticalCanvas *canvas, RecordingKind kind,
						  const VerticalSettings &settings,
						  const std::shared_ptr<EncoderPool> &pool)
{
	auto recording = std::make_unique<VerticalRecording>(canvas, kind, output_config_of(settings),
							     recording_config_of(settings));
	recording->set_encoder_pool(pool);
	recording->set_config_source([] { return recording_config_from_profile(); });
	recording->set_main_output_lookup([] { return OBSOutputAutoRelease(obs_frontend_get_streaming_output()); });
	if (!recording->init())
		return nullptr;
	return recording;
}

} // namespace

bool create_runtime_from_current_profile(Runtime &state)
{
	Runtime::assert_ui_thread();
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

	auto output = make_output(state, canvas.get(), output_config_of(settings));
	if (!output || !output->init()) {
		nb_log(LOG_ERROR, "Output init failed");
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

	state.vertical_canvas = std::move(canvas);
	state.vertical_output = std::move(output);
	state.scene_list_restored = false;
	const StreamRate rate = stream_rate(canvas_config);
	nb_log(LOG_INFO, "Runtime created: %ux%u @ %u/%u fps", canvas_config.width, canvas_config.height, rate.num,
	       rate.den);
	if (canvas_config.frame_rate_divisor > 1)
		nb_log(LOG_INFO, "Vertical stream uses 1 of every %u frames of the main %u/%u fps",
		       canvas_config.frame_rate_divisor, canvas_config.fps_num, canvas_config.fps_den);
	return true;
}

void destroy_runtime(Runtime &state)
{
	Runtime::assert_ui_thread();
	save_scene_list(state);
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

void apply_settings_to_output(Runtime &state)
{
	const VerticalSettings settings = load_vertical_settings();
	for (VerticalRecording *recording : {state.vertical_recording.get(), state.vertical_replay.get()})
		if (recording)
			recording->update_config(output_config_of(settings), recording_config_of(settings));
	if (!state.vertical_output)
		return;
	state.vertical_output->update_config(output_config_of(settings));
}

void apply_settings_to_canvas(Runtime &state)
{
	if (state.vertical_canvas)
		state.vertical_canvas->set_transition(transition_config_from_profile());
}

void save_settings(Runtime &runtime)
{
	Runtime::assert_ui_thread();
	apply_settings_to_output(runtime);
	apply_settings_to_canvas(runtime);
	config_t *profile = profile_config();
	if (profile && !save_config_file(profile))
		nb_log(LOG_WARNING, "Failed to save profile config");
}

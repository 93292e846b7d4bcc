#include "plugin/runtime.hpp"

#include <obs-frontend-api.h>
#include <obs.h>

#include "canvas/vertical-canvas.hpp"
#include "config/config-store.hpp"
#include "plugin/scene-list-store.hpp"
#include "config/setting-limits.hpp"
#include "output/encoder-setup.hpp"
#include "output/recording-path.hpp"
#include "output/shared-encoders.hpp"
#include "output/vertical-output.hpp"
#include "output/vertical-recording.hpp"
#include "plugin/canvas-offer.hpp"
#include "plugin/collection-events.hpp"
#include "base/module-log.hpp"
#include "ui/vertical-dock.hpp"

namespace {

OutputFactory output_factory;
CanvasFactory canvas_factory;

std::unique_ptr<VerticalCanvas> make_canvas(const CanvasConfig &config)
{
	if (canvas_factory)
		return canvas_factory(config);
	auto canvas = std::make_unique<VerticalCanvas>(config);
	canvas->set_canvas_hooks(frontend_canvas_hooks());
	return canvas;
}

std::unique_ptr<VerticalOutput> make_output(VerticalCanvas *canvas, const OutputConfig &config)
{
	if (output_factory)
		return output_factory(canvas, config);
	auto output = std::make_unique<VerticalOutput>(canvas, config);
	output->set_main_output_lookup([] { return OBSOutputAutoRelease(obs_frontend_get_streaming_output()); });
	return output;
}

} // namespace

std::recursive_mutex &runtime_mutex()
{
	static std::recursive_mutex mutex;
	return mutex;
}

RuntimeState &runtime_state()
{
	static RuntimeState state;
	return state;
}

void set_output_factory(OutputFactory factory)
{
	std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
	output_factory = std::move(factory);
}

void set_canvas_factory(CanvasFactory factory)
{
	std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
	canvas_factory = std::move(factory);
}

CanvasConfig canvas_config_of(const VerticalSettings &settings)
{
	CanvasConfig config;
	config.width = settings.canvas_width;
	config.height = settings.canvas_height;
	config.use_active_scene_audio = settings.use_active_scene_audio;

	// The host renders every view with its main frames: the canvas runs at
	// the main rate and its encoder keeps every divisor-th frame.
	const uint32_t want_num = settings.fps_num;
	const uint32_t want_den = settings.fps_den;
	obs_video_info main_video = {};
	if (!obs_get_video_info(&main_video) || main_video.fps_num == 0 || main_video.fps_den == 0) {
		config.fps_num = want_num;
		config.fps_den = want_den;
		return config;
	}
	const FrameRatePlan plan = plan_frame_rate(main_video.fps_num, main_video.fps_den, want_num, want_den);
	config.fps_num = main_video.fps_num;
	config.fps_den = main_video.fps_den;
	config.frame_rate_divisor = plan.divisor;
	if (!plan.exact)
		nb_log(LOG_WARNING,
		       "Vertical frame rate %u/%u is not the main rate %u/%u divided by a whole number — the vertical "
		       "stream runs at %u/%u fps",
		       want_num, want_den, main_video.fps_num, main_video.fps_den, plan.fps_num, plan.fps_den);
	return config;
}

OutputConfig output_config_of(const VerticalSettings &settings)
{
	OutputConfig config;
	config.url = settings.server;
	config.key = settings.stream_key;
	config.bitrate = settings.video_bitrate;
	config.preset = settings.encoder_preset;
	config.preferred_encoder = default_preferred_encoder;
	config.audio_tracks = settings.audio_tracks;
	return config;
}

TransitionConfig transition_config_of(const VerticalSettings &settings)
{
	TransitionConfig config;
	config.kind = settings.transition_kind;
	config.duration_ms = settings.transition_duration_ms;
	return config;
}

RecordingConfig recording_config_of(const VerticalSettings &settings)
{
	RecordingConfig config;
	config.folder = settings.recording_folder;
	if (config.folder.empty())
		config.folder = main_recording_folder_of(main_profile_text("Output", "Mode"),
							 main_profile_text("SimpleOutput", "FilePath"),
							 main_profile_text("AdvOut", "RecFilePath"));
	config.container = settings.recording_container;
	config.pattern = settings.recording_pattern;
	if (config.pattern.empty())
		config.pattern = vertical_file_pattern(main_profile_text("Output", "FilenameFormatting"));
	config.replay_seconds = settings.replay_seconds;
	return config;
}

CanvasConfig canvas_config_from_profile()
{
	return canvas_config_of(load_vertical_settings());
}

OutputConfig output_config_from_profile()
{
	return output_config_of(load_vertical_settings());
}

TransitionConfig transition_config_from_profile()
{
	return transition_config_of(load_vertical_settings());
}

RecordingConfig recording_config_from_profile()
{
	return recording_config_of(load_vertical_settings());
}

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

bool create_runtime_from_current_profile()
{
	RuntimeState &state = runtime_state();
	if (state.vertical_canvas || state.vertical_output) {
		nb_log(LOG_WARNING, "create_runtime_from_current_profile called while runtime is still alive");
		return false;
	}

	const VerticalSettings settings = load_vertical_settings();
	const CanvasConfig canvas_config = canvas_config_of(settings);
	auto canvas = make_canvas(canvas_config);
	if (canvas) {
		install_canvas_hooks(*canvas);
		canvas->set_transition(transition_config_of(settings));
	}
	if (!canvas || !canvas->init()) {
		nb_log(LOG_ERROR, "Canvas init failed");
		return false;
	}

	auto output = make_output(canvas.get(), output_config_of(settings));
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

void destroy_runtime()
{
	RuntimeState &state = runtime_state();
	save_scene_list();
	release_scene_list_of(state.vertical_canvas.get());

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
	on_broadcast_stopped();
	if (state.vertical_canvas) {
		state.vertical_canvas->shutdown();
		state.vertical_canvas.reset();
	}
	remove_canvas_hooks();
}

void apply_settings_to_output()
{
	RuntimeState &state = runtime_state();
	const VerticalSettings settings = load_vertical_settings();
	for (VerticalRecording *recording : {state.vertical_recording.get(), state.vertical_replay.get()})
		if (recording)
			recording->update_config(output_config_of(settings), recording_config_of(settings));
	if (!state.vertical_output)
		return;
	state.vertical_output->update_config(output_config_of(settings));
}

void apply_settings_to_canvas()
{
	RuntimeState &state = runtime_state();
	if (state.vertical_canvas)
		state.vertical_canvas->set_transition(transition_config_from_profile());
}

void save_settings()
{
	std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
	apply_settings_to_output();
	apply_settings_to_canvas();
	config_t *profile = profile_config();
	if (profile && !save_config_file(profile))
		nb_log(LOG_WARNING, "Failed to save profile config");
}

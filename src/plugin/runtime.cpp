/*
 * Keeps the runtime's lifetime rules, maps destinations to their controllers, hands both to the
 * dock, and turns the profile's settings into the records that canvas, streams and recordings are
 * made from. The destructor releases members explicitly, because the order they depend on each
 * other is not the order of their declaration. The conversions come in pairs: the `_of` functions
 * work on settings already loaded, and the `_from_profile` ones load them first.
 */
#include "plugin/runtime.hpp"

#include <cassert>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <obs.h>

#include "base/module-log.hpp"
#include "config/config-store.hpp"
#include "control/control-center.hpp"
#include "output/encoder-setup.hpp"
#include "output/recording-path.hpp"
#include "output/shared-encoders.hpp"
#include "output/vertical-output.hpp"
#include "output/vertical-recording.hpp"
#include "ui/vertical-dock.hpp"

// `alive` is a shared cell holding this runtime's address. Closures from while_alive keep only a
// weak reference to it, so they never prolong its life.
Runtime::Runtime() : alive(std::make_shared<Runtime *>(this)) {}

Runtime::~Runtime()
{
	// Its hooks and the watches' timers reach the rest of the runtime.
	control_center.reset();
	// Deleting null is harmless, so a watch that was never made or is already gone needs no check.
	delete pick_watch.data();
	delete preparing_watch.data();
	// Torn down at the host's exit or at unload (destroy_runtime) as a rule;
	// otherwise in the order they depend on each other: the controllers
	// before their pool and canvas, the canvas before the receiver of its
	// queued work.
	vertical_recording.reset();
	vertical_replay.reset();
	destination_outputs.clear();
	vertical_output.reset();
	encoder_pool.reset();
	broadcast_use.reset();
	vertical_canvas.reset();
	hook_context.reset();
	*alive = nullptr;
}

// The pointer is borrowed and may be null. With destinations A, B and C, index 0 gives
// vertical_output, 1 and 2 give the slots' own controllers, and 3 gives null.
VerticalOutput *Runtime::output_at(size_t index) const
{
	if (index >= destination_outputs.size())
		return nullptr;
	const DestinationOutput &slot = destination_outputs[index];
	return slot.own ? slot.own.get() : index == 0 ? vertical_output.get() : nullptr;
}

// When two destinations share a name, the first one answers.
VerticalOutput *Runtime::output_named(const std::string &name) const
{
	for (size_t i = 0; i < destination_outputs.size(); i++)
		if (destination_outputs[i].name == name)
			return output_at(i);
	return nullptr;
}

// Passes when no application object exists yet. The check vanishes in builds with NDEBUG, where
// `app` would otherwise be unused.
void Runtime::assert_ui_thread()
{
	[[maybe_unused]] QCoreApplication *app = QCoreApplication::instance();
	assert(!app || QThread::currentThread() == app->thread());
}

// The QPointer turns null by itself when the main window deletes the dock, so this may be called
// at any time. With nothing built, the dock is handed null pointers and an empty list.
void Runtime::refresh_dock()
{
	if (!vertical_dock)
		return;
	vertical_dock->setRuntime(vertical_canvas.get(), vertical_output.get());
	vertical_dock->setRecorders(vertical_recording.get(), vertical_replay.get());
	refresh_dock_destinations();
	vertical_dock->refreshSceneList();
}

void Runtime::refresh_dock_destinations()
{
	if (!vertical_dock)
		return;
	std::vector<VerticalDock::Destination> list;
	for (size_t index = 0; index < destination_outputs.size(); index++)
		list.push_back({QString::fromStdString(destination_outputs[index].name), output_at(index)});
	vertical_dock->setDestinations(list);
}

void Runtime::refresh_remote_control()
{
	if (control_center)
		control_center->sync_scenes_now();
}

// Two checks are needed: the lock fails once the cell is gone, and the null inside covers a cell
// kept alive by another closure that is running while the runtime is destroyed.
std::function<void()> Runtime::while_alive(std::function<void(Runtime &)> task)
{
	return [weak = std::weak_ptr<Runtime *>(alive), task = std::move(task)]() {
		const std::shared_ptr<Runtime *> runtime = weak.lock();
		if (runtime && *runtime)
			task(**runtime);
	};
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
	// Without a usable main rate there is nothing to divide, so the wanted rate is taken as it is
	// and the divisor keeps its default.
	if (!obs_get_video_info(&main_video) || main_video.fps_num == 0 || main_video.fps_den == 0) {
		config.fps_num = want_num;
		config.fps_den = want_den;
		return config;
	}
	const FrameRatePlan plan = plan_frame_rate(main_video.fps_num, main_video.fps_den, want_num, want_den);
	// The main rate is stored, not the wanted one: for 30/1 wanted on a 60/1 main, the config says
	// 60/1 with a divisor of 2.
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

// A destination bitrate of 0 means the profile's: with 6000 in the profile, 0 gives 6000 and 4000
// stays 4000.
OutputConfig output_config_of(const VerticalSettings &settings, const DestinationSettings &destination)
{
	OutputConfig config;
	config.url = destination.server;
	config.key = destination.stream_key;
	// A bitrate of its own gets a video encoder of its own on the same mix;
	// the destinations at the profile's share one with the recordings.
	config.bitrate = destination.video_bitrate ? destination.video_bitrate : settings.video_bitrate;
	config.preset = settings.encoder_preset;
	config.preferred_encoder = default_preferred_encoder;
	config.audio_tracks = destination.audio;
	return config;
}

// With no destinations set, first_destination() stands in, so there is always a config to build
// from.
OutputConfig output_config_of(const VerticalSettings &settings)
{
	OutputConfig config = output_config_of(settings, settings.destinations.empty() ? first_destination()
										       : settings.destinations.front());
	// The recordings encode at the profile's bitrate.
	config.bitrate = settings.video_bitrate;
	return config;
}

TransitionConfig transition_config_of(const VerticalSettings &settings)
{
	TransitionConfig config;
	config.kind = settings.transition_kind;
	config.duration_ms = settings.transition_duration_ms;
	return config;
}

// Folder and pattern fall back independently of each other. A pattern of the module's own is used
// as written; only the main recording's goes through vertical_file_pattern.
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

// Each of these four loads the settings again; a caller that needs several records to agree should
// load once and use the `_of` functions, as create_runtime_from_current_profile does.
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

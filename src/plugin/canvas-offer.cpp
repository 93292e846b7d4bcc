#include "plugin/canvas-offer.hpp"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <obs-frontend-api.h>
#include <obs-output.h>
#include <util/config-file.h>

#include "base/defaults.hpp"
#include "base/module-log.hpp"
#include "config/config-store.hpp"
#include "plugin/runtime.hpp"
#include "ui/vertical-dock.hpp"

namespace {

// The profile's Enhanced Broadcasting settings (OBS's basic.ini).
constexpr const char *stream_section = "Stream1";
constexpr const char *multitrack_enabled_key = "EnableMultitrackVideo";
constexpr const char *extra_canvas_key = "MultitrackExtraCanvas";

std::string text_or_empty(const char *text)
{
	return text ? text : std::string();
}

std::vector<OBSCanvasAutoRelease> frontend_canvases()
{
	obs_frontend_canvas_list list = {};
	obs_frontend_get_canvases(&list);
	std::vector<OBSCanvasAutoRelease> canvases;
	// Each entry takes a reference of its own, so the returned canvases outlive the list freed
	// below.
	for (size_t i = 0; i < list.canvases.num; i++)
		canvases.emplace_back(obs_canvas_get_ref(list.canvases.array[i]));
	obs_frontend_canvas_list_free(&list);
	return canvases;
}

// Looks at the profile's pick now and then: OBS's settings dialog says
// nothing when it saves one.
constexpr int pick_watch_interval_ms = 1000;

// Until the host has loaded its first scene collection, the canvas is
// listed under a name of its own: the load makes the canvas saved with the
// collection (under the saved name) while ours is still listed, and takes
// ours off the list afterwards.
constexpr const char *loading_canvas_name = "Nimbrel Vertical (loading)";

// The main window's StreamingPreparing(): OBS asks Enhanced Broadcasting's
// service for its configuration right after it, listing each canvas that
// has a mix then. The canvas gets its mix there while no output is live.
class StreamPreparingWatch : public QObject {
	Q_OBJECT

public:
	StreamPreparingWatch(Runtime &runtime_, QObject *parent) : QObject(parent), runtime(runtime_) {}

public slots:
	void preparing();

private:
	Runtime &runtime;
};

// Whether the main stream sends the canvas: one of the stream's video
// encoders reads its mix. Without a stream output to look into, whether
// the canvas has its mix (OBS lists it for the service then).
bool main_stream_reads(const Runtime &runtime, obs_canvas_t *canvas)
{
	video_t *video = canvas ? obs_canvas_get_video(canvas) : nullptr;
	if (!video)
		return false;
	OBSOutputAutoRelease output = runtime.frontend_gone() ? nullptr : obs_frontend_get_streaming_output();
	if (!output)
		return true;
	for (size_t i = 0; i < MAX_OUTPUT_VIDEO_ENCODERS; i++) {
		obs_encoder_t *encoder = obs_output_get_video_encoder2(output, i);
		if (encoder && (obs_encoder_parent_video(encoder) == video || obs_encoder_video(encoder) == video))
			return true;
	}
	return false;
}

// After a load: the canvas OBS still lists under the loading name takes the
// saved name, and one of an earlier run left under it goes.
void name_listed_canvas(VerticalCanvas &vertical)
{
	OBSCanvasAutoRelease ours = vertical.host_canvas();
	for (OBSCanvasAutoRelease &listed : frontend_canvases()) {
		const char *name = obs_canvas_get_name(listed);
		if (!name || strcmp(name, loading_canvas_name) != 0 || obs_canvas_removed(listed))
			continue;
		if (listed.Get() == ours.Get())
			obs_canvas_set_name(listed, vertical_canvas_name);
		else
			obs_frontend_remove_canvas(listed);
	}
}

void StreamPreparingWatch::preparing()
{
	Runtime::assert_ui_thread();
	if (runtime.frontend_gone())
		return;
	follow_broadcast_pick(runtime);
	VerticalCanvas *canvas = runtime.vertical_canvas.get();
	runtime.preparing_seen = true;
	runtime.mix_when_preparing = canvas && canvas->listed_mix();
}

} // namespace

CanvasHooks frontend_canvas_hooks(const Runtime &runtime)
{
	CanvasHooks hooks;
	const CanvasHooks own = libobs_canvas_hooks();
	// The runtime outlives its canvas.
	const Runtime *of = &runtime;
	hooks.add = [own, of](const char *name, obs_video_info *ovi, uint32_t flags) {
		if (of->frontend_gone())
			return own.add(name, ovi, flags);
		if (!of->collection_loaded && name && strcmp(name, vertical_canvas_name) == 0)
			name = loading_canvas_name;
		return obs_frontend_add_canvas(name, ovi, static_cast<int>(flags));
	};
	hooks.remove = [own, of](obs_canvas_t *canvas) {
		if (of->frontend_gone() || !obs_frontend_remove_canvas(canvas))
			own.remove(canvas);
	};
	hooks.list = [own, of] {
		return of->frontend_gone() ? own.list() : frontend_canvases();
	};
	return hooks;
}

void follow_offered_canvas(Runtime &runtime)
{
	follow_offered_uuid(runtime);
	follow_broadcast_pick(runtime);
}

void follow_offered_uuid(Runtime &runtime)
{
	VerticalCanvas *canvas = runtime.vertical_canvas.get();
	config_t *global = global_config();
	if (!canvas || !global)
		return;
	const std::string offered = canvas->canvas_uuid();
	if (offered.empty())
		return;
	const std::string previous = text_or_empty(config_get_string(global, config_section, offered_canvas_key));
	if (previous == offered)
		return;
	config_set_string(global, config_section, offered_canvas_key, offered.c_str());
	save_config_file(global);

	config_t *profile = runtime.frontend_gone() ? nullptr : obs_frontend_get_profile_config();
	if (!profile || previous.empty())
		return;
	if (text_or_empty(config_get_string(profile, stream_section, extra_canvas_key)) != previous)
		return;
	config_set_string(profile, stream_section, extra_canvas_key, offered.c_str());
	config_save_safe(profile, "tmp", nullptr);
	nb_log(LOG_INFO, "Enhanced Broadcasting's Additional Canvas follows the vertical canvas to %s",
	       offered.c_str());
}

void offer_canvas_again(Runtime &runtime)
{
	runtime.collection_loaded = true;
	VerticalCanvas *canvas = runtime.vertical_canvas.get();
	if (!canvas)
		return;
	// The copy the host loaded is given a mix when it is taken back.
	follow_broadcast_pick(runtime);
	canvas->offer_again();
	name_listed_canvas(*canvas);
	follow_offered_canvas(runtime);
}

bool broadcast_picks_canvas(const Runtime &runtime)
{
	VerticalCanvas *canvas = runtime.vertical_canvas.get();
	config_t *profile = runtime.frontend_gone() ? nullptr : obs_frontend_get_profile_config();
	if (!canvas || !profile || !config_get_bool(profile, stream_section, multitrack_enabled_key))
		return false;
	const std::string picked = text_or_empty(config_get_string(profile, stream_section, extra_canvas_key));
	if (picked.empty())
		return false;
	if (picked == canvas->canvas_uuid())
		return true;
	// Before the host has loaded its collection: the canvas offered last,
	// which the collection brings back.
	config_t *global = global_config();
	return global && picked == text_or_empty(config_get_string(global, config_section, offered_canvas_key));
}

void follow_broadcast_pick(Runtime &runtime)
{
	if (VerticalCanvas *canvas = runtime.vertical_canvas.get())
		canvas->set_listed_mix_wanted(broadcast_picks_canvas(runtime));
}

void start_broadcast_pick_watch(Runtime &runtime)
{
	auto *main_window = static_cast<QMainWindow *>(obs_frontend_get_main_window());
	if (runtime.pick_watch || !main_window)
		return;
	runtime.pick_watch = new QTimer(main_window);
	// Both watches go with the runtime (stop_broadcast_pick_watch) or with
	// the main window, whichever is first.
	QObject::connect(runtime.pick_watch, &QTimer::timeout, [&runtime] {
		Runtime::assert_ui_thread();
		if (!runtime.frontend_gone())
			follow_broadcast_pick(runtime);
	});
	runtime.pick_watch->start(pick_watch_interval_ms);
	if (!runtime.preparing_watch &&
	    main_window->metaObject()->indexOfSignal(QMetaObject::normalizedSignature("StreamingPreparing()")) >= 0) {
		auto *watch = new StreamPreparingWatch(runtime, main_window);
		runtime.preparing_watch = watch;
		QObject::connect(main_window, SIGNAL(StreamingPreparing()), watch, SLOT(preparing()),
				 Qt::DirectConnection);
	}
}

void stop_broadcast_pick_watch(Runtime &runtime)
{
	delete runtime.pick_watch.data();
	delete runtime.preparing_watch.data();
}

void on_broadcast_starting(Runtime &state)
{
	// OBS asked its service with the canvases that had a mix as the stream
	// began (StreamingPreparing()); a mix given after that is not sent.
	const bool seen = std::exchange(state.preparing_seen, false);
	follow_broadcast_pick(state);
	if (state.broadcast_use.held() || !state.vertical_canvas || !broadcast_picks_canvas(state))
		return;
	OBSCanvasAutoRelease listed = state.vertical_canvas->host_canvas();
	const bool had_mix = seen ? state.mix_when_preparing : state.vertical_canvas->listed_mix();
	if (!had_mix || !main_stream_reads(state, listed)) {
		if (!had_mix) {
			nb_log(LOG_WARNING,
			       "Enhanced Broadcasting leaves the vertical canvas out of the main stream: it could not "
			       "get its mix while an output was live — stop the vertical stream and recordings, then "
			       "start the main stream");
			if (state.vertical_dock)
				state.vertical_dock->setMainStreamNote(VerticalDock::MainStreamNote::not_sent);
		} else {
			nb_log(LOG_INFO, "Enhanced Broadcasting's service asked for no track of the vertical canvas");
		}
		return;
	}
	state.broadcast_use = state.vertical_canvas->use_video();
	nb_log(LOG_INFO, "Enhanced Broadcasting sends the vertical canvas with the main stream");
	if (state.vertical_dock)
		state.vertical_dock->setMainStreamNote(VerticalDock::MainStreamNote::sent);
}

void on_broadcast_stopped(Runtime &state)
{
	if (state.vertical_dock)
		state.vertical_dock->setMainStreamNote(VerticalDock::MainStreamNote::none);
	if (!state.broadcast_use.held())
		return;
	state.broadcast_use.reset();
	nb_log(LOG_INFO, "Enhanced Broadcasting no longer sends the vertical canvas");
}

#include "canvas-offer.moc"

/*
 * Keeps the profile's Enhanced Broadcasting pick tied to the vertical canvas by UUID, across
 * replacements of that canvas. The UUID offered last is kept in the global config; when the canvas
 * has a new one, a profile still holding the old value is rewritten. The resulting pick decides
 * two things: whether the listed canvas wants a mix, refreshed by a timer and by the calls here,
 * and whether a starting broadcast takes a video use, held in the runtime state until the
 * broadcast stops.
 */
#include "plugin/canvas-offer.hpp"

#include <string>
#include <vector>

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <obs-frontend-api.h>
#include <util/config-file.h>

#include "base/defaults.hpp"
#include "base/module-log.hpp"
#include "config/config-store.hpp"
#include "plugin/module-lifecycle.hpp"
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
QPointer<QTimer> pick_watch;
constexpr int pick_watch_interval_ms = 1000;

} // namespace

CanvasHooks frontend_canvas_hooks()
{
	CanvasHooks hooks;
	const CanvasHooks own = libobs_canvas_hooks();
	// The hooks test frontend_gone() at each call, not when they are built, so one set serves both
	// before and after the frontend goes.
	hooks.add = [own](const char *name, obs_video_info *ovi, uint32_t flags) {
		if (frontend_gone())
			return own.add(name, ovi, flags);
		return obs_frontend_add_canvas(name, ovi, static_cast<int>(flags));
	};
	hooks.remove = [own](obs_canvas_t *canvas) {
		// libobs also does the removal when the frontend reports that it did not remove the
		// canvas.
		if (frontend_gone() || !obs_frontend_remove_canvas(canvas))
			own.remove(canvas);
	};
	hooks.list = [own] {
		return frontend_gone() ? own.list() : frontend_canvases();
	};
	return hooks;
}

void follow_offered_canvas()
{
	follow_offered_uuid();
	follow_broadcast_pick();
}

void follow_offered_uuid()
{
	VerticalCanvas *canvas = runtime_state().vertical_canvas.get();
	config_t *global = global_config();
	if (!canvas || !global)
		return;
	const std::string offered = canvas->canvas_uuid();
	// Leaving before the write keeps the last offered UUID, which broadcast_picks_canvas() still
	// compares with.
	if (offered.empty())
		return;
	// Read before the new value is stored, as it is the only link to the profile's old pick. With
	// A noted and B offered, a profile holding A moves to B, while one holding C stays as it is.
	const std::string previous = text_or_empty(config_get_string(global, config_section, offered_canvas_key));
	if (previous == offered)
		return;
	config_set_string(global, config_section, offered_canvas_key, offered.c_str());
	save_config_file(global);

	config_t *profile = frontend_gone() ? nullptr : obs_frontend_get_profile_config();
	if (!profile || previous.empty())
		return;
	if (text_or_empty(config_get_string(profile, stream_section, extra_canvas_key)) != previous)
		return;
	config_set_string(profile, stream_section, extra_canvas_key, offered.c_str());
	config_save_safe(profile, "tmp", nullptr);
	nb_log(LOG_INFO, "Enhanced Broadcasting's Additional Canvas follows the vertical canvas to %s",
	       offered.c_str());
}

void offer_canvas_again()
{
	VerticalCanvas *canvas = runtime_state().vertical_canvas.get();
	if (!canvas)
		return;
	// The copy the host loaded is given a mix when it is taken back.
	follow_broadcast_pick();
	canvas->offer_again();
	// Runs after the canvas is offered, since only then is the UUID to note and follow settled.
	follow_offered_canvas();
}

bool broadcast_picks_canvas()
{
	VerticalCanvas *canvas = runtime_state().vertical_canvas.get();
	config_t *profile = frontend_gone() ? nullptr : obs_frontend_get_profile_config();
	if (!canvas || !profile || !config_get_bool(profile, stream_section, multitrack_enabled_key))
		return false;
	const std::string picked = text_or_empty(config_get_string(profile, stream_section, extra_canvas_key));
	// An unset pick must end here, or it would equal an empty canvas UUID or an unset note below.
	if (picked.empty())
		return false;
	if (picked == canvas->canvas_uuid())
		return true;
	// Before the host has loaded its collection: the canvas offered last,
	// which the collection brings back.
	config_t *global = global_config();
	return global && picked == text_or_empty(config_get_string(global, config_section, offered_canvas_key));
}

void follow_broadcast_pick()
{
	if (VerticalCanvas *canvas = runtime_state().vertical_canvas.get())
		canvas->set_listed_mix_wanted(broadcast_picks_canvas());
}

void start_broadcast_pick_watch()
{
	auto *main_window = static_cast<QMainWindow *>(obs_frontend_get_main_window());
	if (pick_watch || !main_window)
		return;
	pick_watch = new QTimer(main_window);
	QObject::connect(pick_watch, &QTimer::timeout, [] {
		// The timer fires from the event loop, so the callback takes the lock that
		// follow_broadcast_pick() expects of its caller.
		std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
		if (!frontend_gone())
			follow_broadcast_pick();
	});
	pick_watch->start(pick_watch_interval_ms);
}

void stop_broadcast_pick_watch()
{
	// The QPointer is null if the main window has already deleted its child timer, and deleting
	// null does nothing.
	delete pick_watch.data();
}

void on_broadcast_starting()
{
	RuntimeState &state = runtime_state();
	follow_broadcast_pick();
	// A repeated start event keeps the use already held. A true pick also implies a canvas, so the
	// dereference below needs no check.
	if (state.broadcast_use.held() || !broadcast_picks_canvas())
		return;
	state.broadcast_use = state.vertical_canvas->use_video();
	nb_log(LOG_INFO, "Enhanced Broadcasting sends the vertical canvas with the main stream");
	if (state.vertical_dock)
		state.vertical_dock->setSentWithMainStream(true);
}

void on_broadcast_stopped()
{
	RuntimeState &state = runtime_state();
	// Goes by the use held, not by the current pick, so a pick changed during the stream still
	// releases it.
	if (!state.broadcast_use.held())
		return;
	state.broadcast_use.reset();
	nb_log(LOG_INFO, "Enhanced Broadcasting no longer sends the vertical canvas");
	if (state.vertical_dock)
		state.vertical_dock->setSentWithMainStream(false);
}

#include "plugin/collection-events.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <obs-frontend-api.h>

#include "base/module-log.hpp"
#include "canvas/vertical-canvas.hpp"
#include "plugin/scene-list-store.hpp"
#include "plugin/frontend-events.hpp"
#include "plugin/runtime.hpp"

namespace {

// Receiver of the canvas's queued work. Deleting it drops whatever is still
// queued, so nothing of ours runs after the runtime (or the module) is gone.
std::unique_ptr<QObject> hook_context;

// The scenes and sources of the collection the host is clearing.
std::vector<OBSSource> collection_hold;

bool hold_one(void *param, obs_source_t *source)
{
	static_cast<std::vector<OBSSource> *>(param)->emplace_back(source);
	return true;
}

// The host reports collections and sources from its first load on, before
// the saved list is restored: only a restored list is written back.
void save_restored_scene_list()
{
	if (runtime_state().scene_list_restored)
		save_scene_list();
}

} // namespace

void install_canvas_hooks(VerticalCanvas &canvas)
{
	if (!QCoreApplication::instance())
		return;
	hook_context = std::make_unique<QObject>();
	QObject *context = hook_context.get();
	// The poster lives in the canvas, which is destroyed before the context.
	canvas.set_ui_poster([context](std::function<void()> task) {
		QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
	});
	canvas.set_change_listener([]() {
		std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
		save_restored_scene_list();
		refresh_dock();
	});
}

void remove_canvas_hooks()
{
	hook_context.reset();
}

void hold_collection_for_clear()
{
	release_collection_hold();
	// What the host's clear walks: the main canvas's scenes, the public
	// sources, and the scenes of every canvas on its list.
	obs_enum_scenes(hold_one, &collection_hold);
	obs_enum_sources(hold_one, &collection_hold);
	obs_frontend_canvas_list canvases = {};
	obs_frontend_get_canvases(&canvases);
	for (size_t i = 0; i < canvases.canvases.num; i++)
		obs_canvas_enum_scenes(canvases.canvases.array[i], hold_one, &collection_hold);
	obs_frontend_canvas_list_free(&canvases);
	nb_log(LOG_INFO,
	       "OBS clears the scene collection — %zu OBS scene(s) and source(s) held until it has removed them",
	       collection_hold.size());
}

void release_collection_hold()
{
	if (collection_hold.empty())
		return;
	// Moved out first: a source destroyed here may raise a signal of ours.
	std::vector<OBSSource> held = std::move(collection_hold);
	collection_hold.clear();
	const size_t count = held.size();
	held.clear();
	nb_log(LOG_INFO, "OBS removed the scene collection — %zu held OBS scene(s) and source(s) let go of", count);
}

void detach_canvas_from_collection()
{
	VerticalCanvas *canvas = runtime_state().vertical_canvas.get();
	if (!canvas || canvas->sources_detached())
		return;
	canvas->detach_sources();
	refresh_dock();
}

void resume_canvas_after_first_load()
{
	VerticalCanvas *canvas = runtime_state().vertical_canvas.get();
	if (canvas && canvas->sources_detached())
		canvas->attach_sources();
}

void attach_canvas_to_collection()
{
	VerticalCanvas *canvas = runtime_state().vertical_canvas.get();
	if (!canvas)
		return;
	canvas->attach_sources();
	save_restored_scene_list();
	refresh_dock();
}

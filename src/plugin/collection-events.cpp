#include "plugin/collection-events.hpp"

#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include "canvas/vertical-canvas.hpp"
#include "plugin/scene-list-store.hpp"
#include "plugin/frontend-events.hpp"
#include "plugin/runtime.hpp"

namespace {

// Receiver of the canvas's queued work. Deleting it drops whatever is still
// queued, so nothing of ours runs after the runtime (or the module) is gone.
std::unique_ptr<QObject> hook_context;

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

#include "plugin/collection-events.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <obs-frontend-api.h>

#include "base/module-log.hpp"
#include "canvas/vertical-canvas.hpp"
#include "plugin/scene-list-store.hpp"
#include "plugin/runtime.hpp"

namespace {

// How long the items of the vertical scenes rest before they are saved.
constexpr int item_save_delay_ms = 1000;

// The context of the canvas's calls to the UI thread, which come from any
// thread (the host's graphics thread among them: a transform applied at its
// tick). A call waits in `calls_` and passes from the posting thread to the
// UI thread through `mutex_`, one of ours; the event posted for it carries
// nothing and is never read, so that nothing of the call passes only through
// the inside of Qt's event queue (which, not built with ThreadSanitizer,
// orders nothing it can see). Destroying the queue drops what is still queued.
class UiCallQueue final : public QObject {
public:
	void post(std::function<void()> call)
	{
		{
			std::lock_guard<std::mutex> lock(mutex_);
			calls_.push_back(std::move(call));
		}
		QCoreApplication::postEvent(this, new QEvent(QEvent::User));
	}

protected:
	// On the UI thread, once for every call posted.
	void customEvent(QEvent *) override
	{
		std::function<void()> call;
		{
			std::lock_guard<std::mutex> lock(mutex_);
			if (calls_.empty())
				return;
			call = std::move(calls_.front());
			calls_.pop_front();
		}
		call();
	}

private:
	std::mutex mutex_;
	std::deque<std::function<void()>> calls_;
};

bool hold_one(void *param, obs_source_t *source)
{
	static_cast<std::vector<OBSSource> *>(param)->emplace_back(source);
	return true;
}

// The host reports collections and sources from its first load on, before
// the saved list is restored: only a restored list is written back.
void save_restored_scene_list(Runtime &runtime)
{
	if (runtime.scene_list_restored)
		save_scene_list(runtime);
}

} // namespace

void install_canvas_hooks(Runtime &runtime, VerticalCanvas &canvas)
{
	if (!QCoreApplication::instance())
		return;
	auto queue = std::make_unique<UiCallQueue>();
	UiCallQueue *calls = queue.get();
	QObject *context = calls;
	runtime.hook_context = std::move(queue);
	// The poster lives in the canvas, which is destroyed before the context.
	canvas.set_ui_poster([calls](std::function<void()> task) { calls->post(std::move(task)); });
	// The runtime outlives its canvas.
	canvas.set_change_listener([&runtime]() {
		Runtime::assert_ui_thread();
		save_restored_scene_list(runtime);
		runtime.refresh_dock();
	});
	// The items of a vertical scene change through the host (obs-websocket,
	// a transform applied at the host's tick), often many times in a row:
	// saved once they have rested for a moment.
	auto *item_save = new QTimer(context);
	item_save->setSingleShot(true);
	item_save->setInterval(item_save_delay_ms);
	QObject::connect(item_save, &QTimer::timeout, context, [&runtime]() {
		Runtime::assert_ui_thread();
		save_restored_scene_list(runtime);
	});
	canvas.set_stack_listener([item_save]() { item_save->start(); });
}

void remove_canvas_hooks(Runtime &runtime)
{
	runtime.hook_context.reset();
}

void hold_collection_for_clear(Runtime &runtime)
{
	std::vector<OBSSource> &collection_hold = runtime.collection_hold;
	release_collection_hold(runtime);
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

void release_collection_hold(Runtime &runtime)
{
	if (runtime.collection_hold.empty())
		return;
	// Moved out first: a source destroyed here may raise a signal of ours.
	std::vector<OBSSource> held = std::move(runtime.collection_hold);
	runtime.collection_hold.clear();
	const size_t count = held.size();
	held.clear();
	nb_log(LOG_INFO, "OBS removed the scene collection — %zu held OBS scene(s) and source(s) let go of", count);
}

void detach_canvas_from_collection(Runtime &runtime)
{
	VerticalCanvas *canvas = runtime.vertical_canvas.get();
	if (!canvas || canvas->sources_detached())
		return;
	canvas->detach_sources();
	runtime.refresh_dock();
}

void resume_canvas_after_first_load(Runtime &runtime)
{
	VerticalCanvas *canvas = runtime.vertical_canvas.get();
	if (canvas && canvas->sources_detached())
		canvas->attach_sources();
}

void attach_canvas_to_collection(Runtime &runtime)
{
	VerticalCanvas *canvas = runtime.vertical_canvas.get();
	if (!canvas)
		return;
	canvas->attach_sources();
	save_restored_scene_list(runtime);
	runtime.refresh_dock();
}

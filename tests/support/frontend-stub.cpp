/*
 * Answers the obs_frontend_* calls from state held in memory, which tests fill through the
 * nbtest::frontend functions and the module then reads as if a host had reported it. Both sides
 * share the variables at the top and take the same mutex for them, but event callbacks run from a
 * copy, outside raise_event()'s lock. The streaming output and current scene are held weakly, so
 * the stub does not keep them alive, while the canvas list owns one strong reference per entry.
 * reset() puts that state back to empty between tests.
 */
#include "frontend-stub.hpp"

#include <algorithm>
#include <mutex>

#include <QDockWidget>
#include <QMainWindow>
#include <QWidget>

#include <obs.h>
#include <util/bmem.h>
#include <util/darray.h>

namespace nbtest::frontend {

namespace {

struct Callback {
	obs_frontend_event_cb callback;
	void *private_data;
};

// Recursive because reset() holds it while remove_all_canvases() locks it again on the same
// thread; a plain mutex would deadlock there.
std::recursive_mutex state_mutex;
std::string profile_path;
void *main_window = nullptr;
std::vector<std::string> scene_names;
std::vector<Callback> callbacks;
std::vector<MenuItem> menu_items;
std::vector<DockRecord> dock_records;
bool streaming_active = false;
bool recording_active = false;
config_t *profile_config = nullptr;
obs_weak_output_t *streaming_output = nullptr;
obs_weak_source_t *current_scene = nullptr;
// Strong references, as the host's list holds them.
std::vector<obs_canvas_t *> canvas_list;

// Off the list, then marked removed and let go of (the host's order).
void drop_canvas(obs_canvas_t *canvas)
{
	// The caller hands over the list's strong reference. It is released last because the canvas
	// must still be alive while it is marked removed.
	obs_canvas_remove(canvas);
	obs_canvas_release(canvas);
}

} // namespace

void reset()
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	profile_path.clear();
	main_window = nullptr;
	scene_names.clear();
	callbacks.clear();
	menu_items.clear();
	// Only the records go. A QDockWidget made for one stays a child of its main window and is
	// deleted with it.
	dock_records.clear();
	streaming_active = false;
	recording_active = false;
	profile_config = nullptr;
	// The weak references are owned here, so they are given back before the pointers are cleared;
	// libobs accepts null for one that was not set.
	obs_weak_output_release(streaming_output);
	streaming_output = nullptr;
	obs_weak_source_release(current_scene);
	current_scene = nullptr;
	remove_all_canvases();
}

// The vector is a copy but its pointers carry no reference of their own: each is good only while
// the list, or someone else, still holds that canvas.
std::vector<obs_canvas_t *> canvases()
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	return canvas_list;
}

void remove_all_canvases()
{
	std::vector<obs_canvas_t *> taken;
	{
		std::lock_guard<std::recursive_mutex> lock(state_mutex);
		// Swapping empties the shared list in one step, so each reference is dropped once even if
		// two threads get here together.
		taken.swap(canvas_list);
	}
	for (obs_canvas_t *canvas : taken)
		drop_canvas(canvas);
}

// The reference obs_load_canvas returns goes into the list, so the caller gets a borrowed pointer
// and must not release it.
obs_canvas_t *load_saved_canvas(const std::string &name, const std::string &uuid)
{
	obs_data_t *data = obs_data_create();
	obs_data_set_string(data, "name", name.c_str());
	obs_data_set_string(data, "uuid", uuid.c_str());
	obs_canvas_t *canvas = obs_load_canvas(data);
	obs_data_release(data);
	if (canvas) {
		std::lock_guard<std::recursive_mutex> lock(state_mutex);
		canvas_list.push_back(canvas);
	}
	return canvas;
}

void set_profile_path(const std::string &path)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	profile_path = path;
}

void set_main_window(void *window)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	main_window = window;
}

void set_scene_names(const std::vector<std::string> &names)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	scene_names = names;
}

void raise_event(obs_frontend_event event)
{
	// Callbacks run from a copy so that one may add or remove callbacks without upsetting the
	// loop. If A removes B during an event, B is still called for that event, so its private_data
	// must last until raise_event() returns.
	std::vector<Callback> copy;
	{
		std::lock_guard<std::recursive_mutex> lock(state_mutex);
		copy = callbacks;
	}
	for (const auto &cb : copy)
		cb.callback(event, cb.private_data);
}

size_t event_callback_count()
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	return callbacks.size();
}

std::vector<MenuItem> tools_menu_items()
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	return menu_items;
}

std::vector<DockRecord> docks()
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	return dock_records;
}

void set_streaming_output(obs_output_t *output)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	obs_weak_output_release(streaming_output);
	// This takes a new weak reference, owned here until the next call or reset().
	streaming_output = obs_output_get_weak_output(output);
}

void set_current_scene(obs_source_t *scene)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	obs_weak_source_release(current_scene);
	current_scene = obs_source_get_weak_source(scene);
}

void set_profile_config(config_t *config)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	profile_config = config;
}

void set_recording_active(bool active)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	recording_active = active;
}

void set_streaming_active(bool active)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	streaming_active = active;
}

} // namespace nbtest::frontend

using namespace nbtest::frontend;

extern "C" {

char *obs_frontend_get_current_profile_path(void)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	// The string is allocated with bstrdup, so the caller frees it with bfree.
	return profile_path.empty() ? nullptr : bstrdup(profile_path.c_str());
}

config_t *obs_frontend_get_profile_config(void)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	return profile_config;
}

bool obs_frontend_recording_active(void)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	return recording_active;
}

void *obs_frontend_get_main_window(void)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	return main_window;
}

void obs_frontend_add_event_callback(obs_frontend_event_cb callback, void *private_data)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	callbacks.push_back({callback, private_data});
}

void obs_frontend_remove_event_callback(obs_frontend_event_cb callback, void *private_data)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	// Function and private_data must both match, and only the first match goes: a pair registered
	// twice has to be removed twice.
	auto it = std::find_if(callbacks.begin(), callbacks.end(), [&](const Callback &cb) {
		return cb.callback == callback && cb.private_data == private_data;
	});
	if (it != callbacks.end())
		callbacks.erase(it);
}

void obs_frontend_add_tools_menu_item(const char *name, obs_frontend_cb callback, void *private_data)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	menu_items.push_back({name ? name : "", callback, private_data});
}

bool obs_frontend_add_dock_by_id(const char *id, const char *title, void *widget)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	// A repeated id is refused before a QDockWidget is created, so the caller's widget is left
	// untouched.
	for (const auto &dock : dock_records)
		if (dock.id == id)
			return false;
	DockRecord record{id, title, widget, nullptr};
	if (auto *window = static_cast<QMainWindow *>(main_window)) {
		// Like the application: the widget goes into a QDockWidget named by
		// the id, docked on the right.
		auto *dock = new QDockWidget(window);
		dock->setObjectName(id);
		dock->setWindowTitle(title);
		// setWidget makes the dock the widget's parent, and the dock itself is a child of the
		// window, so ownership of the widget passes to Qt here.
		dock->setWidget(static_cast<QWidget *>(widget));
		window->addDockWidget(Qt::RightDockWidgetArea, dock);
		record.dock_widget = dock;
	}
	dock_records.push_back(record);
	return true;
}

void obs_frontend_remove_dock(const char *id)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	auto it = std::find_if(dock_records.begin(), dock_records.end(),
			       [&](const DockRecord &dock) { return dock.id == id; });
	if (it == dock_records.end())
		return;
	// Deleting the dock deletes the widget inside it too. Without a main window at the time of
	// adding, dock_widget is null, the delete does nothing and the widget stays with its owner.
	delete static_cast<QDockWidget *>(it->dock_widget);
	dock_records.erase(it);
}

void obs_frontend_get_scenes(struct obs_frontend_source_list *sources)
{
	std::vector<std::string> names;
	{
		std::lock_guard<std::recursive_mutex> lock(state_mutex);
		names = scene_names;
	}
	for (const auto &name : names) {
		// The lookup returns a strong reference that passes to the caller's list. A name without a
		// source is skipped, so the list can be shorter than scene_names.
		obs_source_t *source = obs_get_source_by_name(name.c_str());
		if (source)
			da_push_back(sources->sources, &source);
	}
}

bool obs_frontend_streaming_active(void)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	return streaming_active;
}

obs_source_t *obs_frontend_get_current_scene(void)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	// Turns the weak reference into a strong one the caller must release, or null when the scene
	// is unset or already gone.
	return obs_weak_source_get_source(current_scene);
}

obs_output_t *obs_frontend_get_streaming_output(void)
{
	std::lock_guard<std::recursive_mutex> lock(state_mutex);
	return obs_weak_output_get_output(streaming_output);
}

void obs_frontend_get_canvases(struct obs_frontend_canvas_list *canvas_list)
{
	using namespace nbtest::frontend;
	// The parameter hides the shared list of the same name, so that list is reached through
	// canvases(). Each entry handed out carries a reference of its own for the caller to release.
	for (obs_canvas_t *canvas : canvases()) {
		obs_canvas_t *ref = obs_canvas_get_ref(canvas);
		if (ref)
			da_push_back(canvas_list->canvases, &ref);
	}
}

obs_canvas_t *obs_frontend_add_canvas(const char *name, struct obs_video_info *ovi, int flags)
{
	obs_canvas_t *canvas = obs_canvas_create(name, ovi, static_cast<uint32_t>(flags));
	if (!canvas)
		return nullptr;
	{
		std::lock_guard<std::recursive_mutex> lock(nbtest::frontend::state_mutex);
		nbtest::frontend::canvas_list.push_back(canvas);
	}
	// The reference from creation belongs to the list; the caller gets a second one and must
	// release it.
	return obs_canvas_get_ref(canvas);
}

bool obs_frontend_remove_canvas(obs_canvas_t *canvas)
{
	using namespace nbtest::frontend;
	{
		std::lock_guard<std::recursive_mutex> lock(state_mutex);
		// Found by pointer, not by name or UUID. An unknown canvas returns false with its
		// references untouched; a found one leaves the list under the lock, which makes the list's
		// reference this call's to drop.
		auto found = std::find(canvas_list.begin(), canvas_list.end(), canvas);
		if (found == canvas_list.end())
			return false;
		canvas_list.erase(found);
	}
	drop_canvas(canvas);
	return true;
}

} // extern "C"

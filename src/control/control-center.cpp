/*
 * Connects the vertical stream, its scenes, the recording and the replay buffer to the host's
 * hotkeys and to obs-websocket. Hotkey callbacks can arrive on any thread, so they look only at
 * atomic flags and queue the work to a QObject, whose thread also runs the timer and owns the
 * other state. Each tick reads the outputs and the scene list through the hooks, refreshes those
 * flags, adjusts the scene hotkeys and emits an event where something changed. Bindings are loaded
 * once at start and saved after changes, until stop_remote takes the last save and blocks later
 * ones.
 */
#include "control/control-center.hpp"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <util/config-file.h>
#include <util/platform.h>

#include "config/config-store.hpp"
#include "config/setting-limits.hpp"
#include "control/websocket-vendor.hpp"
#include "base/module-log.hpp"
#include "base/module-text.hpp"

namespace {

// How often the output and the scene list are read.
constexpr int tick_ms = 250;
// Scene bindings kept for scenes without a hotkey: the list's own limit,
// twice over for names that come back after a rebuild.
constexpr size_t max_kept_bindings = 2 * max_vertical_scenes;

// A stored value as an obs_data; null (with one warning) when it is damaged,
// null without a word when it is absent.
OBSDataAutoRelease read_stored_data(config_t *global, const char *key)
{
	const char *text = global ? config_get_string(global, hotkeys_section, key) : nullptr;
	if (!text || !*text)
		return nullptr;
	OBSDataAutoRelease data = obs_data_create_from_json(text);
	if (!data)
		nb_log(LOG_WARNING, "Saved hotkey bindings '%s' are damaged — that hotkey starts with no binding", key);
	return data;
}

OBSDataArrayAutoRelease read_stored_bindings(config_t *global, const char *key)
{
	OBSDataAutoRelease data = read_stored_data(global, key);
	if (!data)
		return nullptr;
	// The array sits inside an object because the stored text is parsed as an obs_data, which is
	// an object at its top level. An object without the field gives null, as an absent value does.
	return obs_data_get_array(data, "bindings");
}

// A null array is stored as an empty one, so bindings saved earlier under this key are replaced
// instead of coming back at the next start.
void store_bindings(config_t *global, const char *key, obs_data_array_t *bindings)
{
	OBSDataAutoRelease data = obs_data_create();
	if (bindings)
		obs_data_set_array(data, "bindings", bindings);
	else
		obs_data_set_array(data, "bindings", OBSDataArrayAutoRelease(obs_data_array_create()));
	config_set_string(global, hotkeys_section, key, json_of(data).c_str());
}

// The scene's name is part of the hotkey's name, so a renamed scene needs its hotkey renamed as
// well.
std::string scene_hotkey_name(const std::string &scene)
{
	return scene_hotkey_prefix + scene;
}

// "Switch vertical scene to %1", with the scene's name in place of the %1.
std::string scene_hotkey_text(const std::string &scene)
{
	std::string text = module_text("Hotkey.SwitchScene");
	const size_t at = text.find("%1");
	// A translation without the placeholder is used as it stands, and then the text is the same
	// for each scene.
	if (at != std::string::npos)
		text.replace(at, 2, scene);
	return text;
}

// The host signals binding changes for other hotkeys too; the prefix picks out the ones that
// should lead to a save here. A hotkey named without it would not have its changes saved by that
// signal.
bool is_our_hotkey(obs_hotkey_t *hotkey)
{
	const char *name = hotkey ? obs_hotkey_get_name(hotkey) : nullptr;
	return name && strncmp(name, "NimbrelVertical.", strlen("NimbrelVertical.")) == 0;
}

} // namespace

ControlCenter::ControlCenter(ControlHooks hooks_) : hooks(std::move(hooks_)), context(std::make_unique<QObject>())
{
	// The timer is a child of the context, so it is deleted with it. It is set up here but does
	// not run until start.
	timer = new QTimer(context.get());
	timer->setInterval(tick_ms);
	QObject::connect(timer, &QTimer::timeout, context.get(), [this]() { tick(); });
}

ControlCenter::~ControlCenter()
{
	// The order matters: stop_remote saves the bindings while the hotkeys still exist to be asked,
	// and the hotkeys go before the context because their callbacks post to it.
	stop_remote();
	unregister_hotkeys();
	websocket_vendor::close();
	// Drops whatever the hotkeys or the vendor still queued.
	context.reset();
}

// The task always waits for the event loop of the context's thread, even when posted from that
// thread. Tasks still waiting when the context is destroyed are dropped, which is what lets them
// capture `this`.
void ControlCenter::post(std::function<void()> task)
{
	QMetaObject::invokeMethod(context.get(), std::move(task), Qt::QueuedConnection);
}

void ControlCenter::start()
{
	// A second call would register the same hotkeys again.
	if (started)
		return;
	started = true;

	// Starting and stopping are a pair, so the host keeps their bindings together and they are
	// loaded and saved in one call.
	stream_pair = obs_hotkey_pair_register_frontend(start_stream_hotkey_name, module_text("Hotkey.StartStream"),
							stop_stream_hotkey_name, module_text("Hotkey.StopStream"),
							on_start_hotkey, on_stop_hotkey, this, this);
	next_hotkey = obs_hotkey_register_frontend(next_scene_hotkey_name, module_text("Hotkey.NextScene"),
						   on_next_hotkey, this);
	previous_hotkey = obs_hotkey_register_frontend(previous_scene_hotkey_name, module_text("Hotkey.PreviousScene"),
						       on_previous_hotkey, this);
	register_recording_hotkeys();
	load_bindings();
	// Connected after load_bindings, so that restoring these bindings does not itself queue a
	// save.
	bindings_changed_signal.Connect(obs_get_signal_handler(), "hotkey_bindings_changed", on_bindings_changed, this);

	// The handler captures `this`, so the vendor has to be closed before this object goes away.
	websocket_vendor::open(context.get(), request_names(), [this](const std::string &request, obs_data_t *data) {
		return handle_request(request, data);
	});
	// Run once by hand so that the scene hotkeys and the first state are there without waiting 250
	// ms for the timer.
	tick();
	timer->start();
	nb_log(LOG_INFO, "Vertical stream hotkeys registered");
}

void ControlCenter::stop_remote()
{
	if (!started || remote_stopped)
		return;
	if (timer)
		timer->stop();
	// Must come before remote_stopped is set, as save_bindings does nothing after that.
	save_bindings();
	// From here on the host lets go of bindings as it shuts down: what it
	// holds now is no longer what the user set.
	remote_stopped = true;
	websocket_vendor::close();
}

void ControlCenter::unregister_hotkeys()
{
	// Disconnected first, so that taking the hotkeys down is not seen as the user changing
	// bindings.
	bindings_changed_signal.Disconnect();
	if (stream_pair != OBS_INVALID_HOTKEY_PAIR_ID)
		obs_hotkey_pair_unregister(stream_pair);
	stream_pair = OBS_INVALID_HOTKEY_PAIR_ID;
	// Each id is reset after use, so a second call finds nothing left to unregister.
	for (obs_hotkey_id *id : {&next_hotkey, &previous_hotkey}) {
		if (*id != OBS_INVALID_HOTKEY_ID)
			obs_hotkey_unregister(*id);
		*id = OBS_INVALID_HOTKEY_ID;
	}
	// Nothing is kept for later, because no scene hotkeys are to be registered again after this.
	unregister_scene_hotkeys(false);
	unregister_recording_hotkeys();
}

// ---- bindings ----------------------------------------------------------

void ControlCenter::load_bindings()
{
	config_t *global = global_config();
	OBSDataArrayAutoRelease start_bindings = read_stored_bindings(global, start_stream_bindings_key);
	OBSDataArrayAutoRelease stop_bindings = read_stored_bindings(global, stop_stream_bindings_key);
	// One stored half is enough to load the pair; the other is then passed as null.
	if (start_bindings || stop_bindings)
		obs_hotkey_pair_load(stream_pair, start_bindings, stop_bindings);
	OBSDataArrayAutoRelease next_bindings = read_stored_bindings(global, next_scene_bindings_key);
	if (next_bindings)
		obs_hotkey_load(next_hotkey, next_bindings);
	OBSDataArrayAutoRelease previous_bindings = read_stored_bindings(global, previous_scene_bindings_key);
	if (previous_bindings)
		obs_hotkey_load(previous_hotkey, previous_bindings);

	load_recording_bindings(global);
	nb_log(LOG_INFO, "Hotkey bindings restored: start %zu, stop %zu, next %zu, previous %zu",
	       obs_data_array_count(start_bindings), obs_data_array_count(stop_bindings),
	       obs_data_array_count(next_bindings), obs_data_array_count(previous_bindings));
	// One object holds the bindings of the scenes, with the scene's name as the field and its
	// array as the value. They wait in kept_bindings, as the scene hotkeys are registered only
	// when the scene list is first seen.
	OBSDataAutoRelease scenes = read_stored_data(global, scene_bindings_key);
	if (!scenes)
		return;
	for (obs_data_item_t *item = obs_data_first(scenes); item; obs_data_item_next(&item)) {
		if (kept_bindings.size() >= max_kept_bindings) {
			// obs_data_item_next releases the item it leaves, so leaving the loop early has to
			// release the current one by hand.
			obs_data_item_release(&item);
			break;
		}
		// A field of another type is skipped, and the loop goes on with the scenes after it.
		if (obs_data_item_gettype(item) != OBS_DATA_ARRAY)
			continue;
		kept_bindings[obs_data_item_get_name(item)] = obs_data_item_get_array(item);
	}
}

void ControlCenter::save_bindings()
{
	config_t *global = global_config();
	// Before start there are no hotkeys to ask, and saving then would replace the stored bindings
	// with empty ones. After stop_remote the host may already have let its bindings go.
	if (!global || !started || remote_stopped)
		return;
	obs_data_array_t *start_saved = nullptr;
	obs_data_array_t *stop_saved = nullptr;
	if (stream_pair != OBS_INVALID_HOTKEY_PAIR_ID)
		obs_hotkey_pair_save(stream_pair, &start_saved, &stop_saved);
	// The host hands over both arrays for the caller to release; the wrappers do so at the end of
	// the function.
	OBSDataArrayAutoRelease start_bindings = start_saved;
	OBSDataArrayAutoRelease stop_bindings = stop_saved;
	store_bindings(global, start_stream_bindings_key, start_bindings);
	store_bindings(global, stop_stream_bindings_key, stop_bindings);
	OBSDataArrayAutoRelease next_bindings = next_hotkey != OBS_INVALID_HOTKEY_ID ? obs_hotkey_save(next_hotkey)
										     : nullptr;
	store_bindings(global, next_scene_bindings_key, next_bindings);
	OBSDataArrayAutoRelease previous_bindings =
		previous_hotkey != OBS_INVALID_HOTKEY_ID ? obs_hotkey_save(previous_hotkey) : nullptr;
	store_bindings(global, previous_scene_bindings_key, previous_bindings);

	OBSDataAutoRelease scenes = obs_data_create();
	// Either the kept bindings or the live hotkeys fill this object: the kept ones during a
	// rebuild or before the first scene list, the live ones otherwise. Saving while the canvas is
	// down therefore does not lose a scene's bindings.
	for (const auto &[name, bindings] : kept_bindings)
		if (obs_data_array_count(bindings))
			obs_data_set_array(scenes, name.c_str(), bindings);
	for (const SceneHotkey &hotkey : scene_hotkeys) {
		OBSDataArrayAutoRelease bindings = obs_hotkey_save(hotkey.id);
		// Scenes without a binding are left out, and since the whole object is replaced, a binding
		// the user removed disappears from the config.
		if (obs_data_array_count(bindings))
			obs_data_set_array(scenes, hotkey.name.c_str(), bindings);
	}
	config_set_string(global, hotkeys_section, scene_bindings_key, json_of(scenes).c_str());
	save_recording_bindings(global);

	if (!save_config_file(global))
		nb_log(LOG_WARNING, "Failed to save global config");
}

void ControlCenter::queue_save()
{
	// Several changes before the event loop gets its turn make one save: the first sets the flag
	// and posts, the others find it set and return.
	if (save_queued.exchange(true))
		return;
	post([this]() {
		// Cleared before saving, so a change that arrives during the save queues another one.
		save_queued = false;
		save_bindings();
	});
}

void ControlCenter::on_bindings_changed(void *data, calldata_t *cd)
{
	auto *hotkey = static_cast<obs_hotkey_t *>(calldata_ptr(cd, "key"));
	if (is_our_hotkey(hotkey))
		static_cast<ControlCenter *>(data)->queue_save();
}

// ---- scene hotkeys -------------------------------------------------------

void ControlCenter::register_scene_hotkey(const std::string &name, obs_data_array_t *bindings)
{
	const obs_hotkey_id id = obs_hotkey_register_frontend(scene_hotkey_name(name).c_str(),
							      scene_hotkey_text(name).c_str(), on_scene_hotkey, this);
	// Without an id the scene simply has no hotkey; it is not added to the list, so later saves do
	// not ask the host about it.
	if (id == OBS_INVALID_HOTKEY_ID)
		return;
	// Loading needs the id, so it can only follow the registration. Null means a scene that starts
	// with no binding.
	if (bindings)
		obs_hotkey_load(id, bindings);
	scene_hotkeys.push_back({name, id});
}

void ControlCenter::unregister_scene_hotkeys(bool keep_bindings)
{
	for (const SceneHotkey &hotkey : scene_hotkeys) {
		// The bindings are read before the hotkey is unregistered, since its id is of no use
		// afterwards. Once the map is full, further scenes lose theirs.
		if (keep_bindings && kept_bindings.size() < max_kept_bindings)
			kept_bindings[hotkey.name] = obs_hotkey_save(hotkey.id);
		obs_hotkey_unregister(hotkey.id);
	}
	scene_hotkeys.clear();
}

// known_scenes tells which step is due: empty means that no scene hotkeys are registered,
// otherwise it is the list they were last matched to. A null `scenes` takes them down, the next
// list puts them back with their kept bindings, and later lists change only what differs.
void ControlCenter::sync_scene_hotkeys(const std::optional<std::vector<ControlScene>> &scenes)
{
	if (!scenes) {
		// The runtime is being rebuilt: the hotkeys go, their bindings stay.
		if (known_scenes) {
			unregister_scene_hotkeys(true);
			known_scenes.reset();
		}
		return;
	}
	std::vector<std::string> names;
	names.reserve(scenes->size());
	for (const ControlScene &scene : *scenes)
		names.push_back(scene.name);

	// The first list after a start or a rebuild: each scene gets a new hotkey, with the bindings
	// kept under its name if there are any.
	if (!known_scenes) {
		for (const std::string &name : names) {
			auto kept = kept_bindings.find(name);
			register_scene_hotkey(name, kept != kept_bindings.end() ? kept->second.Get() : nullptr);
		}
		// What was kept for names the list no longer has is gone with them.
		kept_bindings.clear();
		known_scenes = names;
		nb_log(LOG_INFO, "Vertical scene hotkeys registered: %zu", names.size());
		return;
	}
	// The usual case on a tick, and it ends here without touching the host's hotkeys.
	if (*known_scenes == names)
		return;

	const SceneListChange change = diff_scene_lists(*known_scenes, names);
	// A renamed scene keeps its hotkey and id, so the bindings the user set stay with it;
	// unregistering and registering anew would drop them.
	for (const auto &[old_name, new_name] : change.renamed) {
		for (SceneHotkey &hotkey : scene_hotkeys) {
			if (hotkey.name != old_name)
				continue;
			hotkey.name = new_name;
			obs_hotkey_set_name(hotkey.id, scene_hotkey_name(new_name).c_str());
			obs_hotkey_set_description(hotkey.id, scene_hotkey_text(new_name).c_str());
		}
	}
	for (const std::string &name : change.removed) {
		for (auto it = scene_hotkeys.begin(); it != scene_hotkeys.end();) {
			if (it->name == name) {
				obs_hotkey_unregister(it->id);
				// erase returns the element after the removed one, so the iterator moves on by
				// hand only when nothing was erased.
				it = scene_hotkeys.erase(it);
			} else {
				++it;
			}
		}
	}
	// Scenes that are new to the list begin unbound; kept bindings are used only when the whole
	// list is registered.
	for (const std::string &name : change.added)
		register_scene_hotkey(name, nullptr);
	known_scenes = names;
	// Stored bindings are filed under scene names, so a change of names has to reach the config
	// even if no binding was touched.
	queue_save();
}

// ---- hotkey callbacks (any thread, the host's hotkey lock held) -----------

bool ControlCenter::on_start_hotkey(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed)
{
	// Only the atomic flag is read here, because the hooks belong to the UI thread. The flag can
	// lag behind the output by a tick, so start_by_hand asks again before it acts.
	auto *self = static_cast<ControlCenter *>(data);
	// Never latched (false): a press that only the host's routing delivers,
	// without a release, must not block the other half of the pair.
	if (pressed && !self->stream_active.load())
		self->post([self]() { self->start_by_hand("hotkey"); });
	return false;
}

bool ControlCenter::on_stop_hotkey(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed)
{
	auto *self = static_cast<ControlCenter *>(data);
	// The mirror of the start half: stream_active decides which half of the pair does something.
	if (pressed && self->stream_active.load())
		self->post([self]() { self->stop_by_hand("hotkey"); });
	return false;
}

void ControlCenter::on_next_hotkey(void *data, obs_hotkey_id, obs_hotkey_t *, bool pressed)
{
	auto *self = static_cast<ControlCenter *>(data);
	// Acts on the press alone; the release comes through the same callback and is ignored.
	if (pressed)
		self->post([self]() { self->step_scene(1, "hotkey"); });
}

void ControlCenter::on_previous_hotkey(void *data, obs_hotkey_id, obs_hotkey_t *, bool pressed)
{
	auto *self = static_cast<ControlCenter *>(data);
	if (pressed)
		self->post([self]() { self->step_scene(-1, "hotkey"); });
}

void ControlCenter::on_scene_hotkey(void *data, obs_hotkey_id id, obs_hotkey_t *, bool pressed)
{
	auto *self = static_cast<ControlCenter *>(data);
	// The id is carried over, not the scene's name, because scene_hotkeys may be read only on the
	// UI thread and a rename may come before the task runs.
	if (pressed)
		self->post([self, id]() { self->switch_to_hotkey_scene(id); });
}

// ---- actions (UI thread) ------------------------------------------------

void ControlCenter::start_by_hand(const char *who)
{
	const std::optional<OutputReading> reading = hooks.read_stream();
	// No reading means that there is no canvas, which is told in the log because the user pressed
	// a key and would see nothing happen.
	if (!reading) {
		nb_log(LOG_WARNING, "Vertical stream start by %s ignored — the vertical canvas is not running", who);
		return;
	}
	// Catches a stream that began between the key press and this task.
	if (reading->active)
		return;
	nb_log(LOG_INFO, "Vertical stream start requested by %s", who);
	hooks.start_stream();
	// Reads the state at once, so that stream_active and the state event do not wait for the next
	// tick.
	check_stream();
}

void ControlCenter::stop_by_hand(const char *who)
{
	const std::optional<OutputReading> reading = hooks.read_stream();
	// Having nothing to stop is not worth a warning, so a missing canvas and an idle stream both
	// end here quietly.
	if (!reading || !reading->active)
		return;
	nb_log(LOG_INFO, "Vertical stream stop requested by %s", who);
	hooks.stop_stream();
	check_stream();
}

// `step` is 1 for the next scene and -1 for the previous one, counted in the order the scenes hook
// gives.
void ControlCenter::step_scene(int step, const char *who)
{
	const std::optional<std::vector<ControlScene>> scenes = hooks.scenes();
	if (!scenes || scenes->empty())
		return;
	std::vector<std::string> names;
	for (const ControlScene &scene : *scenes)
		names.push_back(scene.name);
	const std::string target = neighbour_scene(names, hooks.active_scene(), step);
	// Only a switch that the hook accepted is logged; the check after it runs either way and emits
	// an event only if the active scene really changed.
	if (hooks.set_active_scene(target))
		nb_log(LOG_INFO, "Vertical scene switched to '%s' by %s", target.c_str(), who);
	check_active_scene();
}

void ControlCenter::switch_to_hotkey_scene(obs_hotkey_id id)
{
	// If the hotkey was removed while the task waited, no id matches and nothing is switched.
	for (const SceneHotkey &hotkey : scene_hotkeys) {
		if (hotkey.id != id)
			continue;
		const std::string name = hotkey.name; // the list may change below
		if (hooks.set_active_scene(name))
			nb_log(LOG_INFO, "Vertical scene switched to '%s' by hotkey", name.c_str());
		check_active_scene();
		return;
	}
}

// ---- the timer: state and events ----------------------------------------

void ControlCenter::sync_scenes_now()
{
	// Outside this span no scene hotkeys may be registered: before start the stored bindings are
	// not loaded yet, and after stop_remote they would no longer be saved.
	if (!started || remote_stopped)
		return;
	sync_scene_hotkeys(hooks.scenes());
	check_active_scene();
}

// The recording and replay hooks may be left unset and then count as inactive. The stream and
// scene hooks are called without a test, so they have to be set.
void ControlCenter::tick()
{
	check_stream();
	const std::optional<RecordingStatus> recording = hooks.read_recording ? hooks.read_recording() : std::nullopt;
	// Only the active phase counts, so while a recording is stopping its stop hotkey does nothing
	// and its start hotkey may post a request.
	recording_active = recording && recording->phase == RecordingPhase::active;
	const std::optional<RecordingStatus> replay = hooks.read_replay ? hooks.read_replay() : std::nullopt;
	replay_active = replay && replay->phase == RecordingPhase::active;
	sync_scene_hotkeys(hooks.scenes());
	check_active_scene();
}

void ControlCenter::check_stream()
{
	const std::optional<OutputReading> reading = hooks.read_stream();
	const bool active = reading && reading->active;
	// exchange returns the value before, so the start time is taken only on the change from
	// inactive to active. It is the moment the run was noticed, which for a stream started
	// elsewhere can be up to a tick late.
	if (active && !stream_active.exchange(active))
		run_started_ns = os_gettime_ns();
	stream_active = active;
	// The window is emptied when the stream is down, so the byte total of a new run is not
	// measured against that of the last one.
	if (active)
		rate.add(os_gettime_ns(), reading->total_bytes);
	else
		rate.clear();
	if (hooks.read_destinations) {
		// The map is built anew on each check and takes over the windows of destinations that are
		// still active. One that stopped or was removed is not carried over, and starts with an
		// empty window if it returns.
		std::map<std::string, RateWindow> rates;
		for (const DestinationReading &each : hooks.read_destinations()) {
			if (!each.reading.active)
				continue;
			RateWindow &window = rates[each.name];
			if (auto kept = destination_rates.find(each.name); kept != destination_rates.end())
				window = std::move(kept->second);
			window.add(os_gettime_ns(), each.reading.total_bytes);
		}
		destination_rates = std::move(rates);
	}
	// A canvas that is not running counts as stopped, so a rebuild during a live stream is seen as
	// a change to stopped.
	const StreamState state =
		reading ? derive_stream_state(reading->active, reading->reconnecting, reading->connect_time_ms)
			: StreamState::stopped;
	// Placed after the rates, which need a sample at each check, while the event is only for a
	// change of state.
	if (state == last_state)
		return;
	OBSDataAutoRelease event = obs_data_create();
	obs_data_set_string(event, "state", stream_state_name(state));
	obs_data_set_string(event, "previousState", stream_state_name(last_state));
	if (reading) {
		obs_data_set_int(event, "reconnects", reading->reconnects);
		// The problem goes only with the change to stopped, where it can explain why the run
		// ended.
		if (state == StreamState::stopped && !reading->problem.empty())
			obs_data_set_string(event, "problem", reading->problem.c_str());
	}
	nb_log(LOG_INFO, "Vertical stream state: %s → %s", stream_state_name(last_state), stream_state_name(state));
	last_state = state;
	websocket_vendor::emit_event("StreamStateChanged", event);
}

void ControlCenter::check_active_scene()
{
	// While the canvas is being rebuilt the last known scene is kept. If "A" was active before and
	// "B" is after, one event from "A" to "B" follows; if "A" comes back, there is none.
	if (!hooks.scenes())
		return;
	const std::string active = hooks.active_scene();
	if (last_active_scene && *last_active_scene == active)
		return;
	const std::optional<std::string> previous = last_active_scene;
	last_active_scene = active;
	// The first scene seen is only the starting point for comparison, as there is no previous one
	// to name.
	if (!previous)
		return;
	OBSDataAutoRelease event = obs_data_create();
	obs_data_set_string(event, "sceneName", active.c_str());
	obs_data_set_string(event, "previousSceneName", previous->c_str());
	websocket_vendor::emit_event("ActiveSceneChanged", event);
}

// ---- vendor requests (UI thread) ------------------------------------------

std::string ControlCenter::refuse(const std::string &request, const std::string &text)
{
	nb_log(LOG_WARNING, "obs-websocket request %s refused: %s", request.c_str(), text.c_str());
	return error_reply(text);
}

// `extra` holds fields a request wants to add; they go in first, so the status fields set
// afterwards win where a name is the same. `stopping` is for a reply sent right after a stop was
// asked for.
std::string ControlCenter::status_reply(obs_data_t *extra, bool stopping)
{
	const std::optional<OutputReading> reading = hooks.read_stream();
	OBSDataAutoRelease data = obs_data_create();
	if (extra)
		obs_data_apply(data, extra);
	// Without a canvas the reply keeps its fields, filled from an empty reading, and canvasRunning
	// tells this apart from a stream that is merely idle.
	const OutputReading r = reading.value_or(OutputReading{});
	const StreamState state = derive_stream_state(r.active, r.reconnecting, r.connect_time_ms);
	obs_data_set_string(data, "state", stream_state_name(state));
	obs_data_set_bool(data, "active", r.active);
	if (stopping && r.active)
		// The host ends a run on its own time: it is on its way.
		obs_data_set_string(data, "state", "stopping");
	obs_data_set_bool(data, "canvasRunning", reading.has_value());
	obs_data_set_string(data, "destination", r.destination.c_str());
	// The rate comes from the window that check_stream feeds, and reads 0 while the stream is
	// connecting or reconnecting.
	obs_data_set_int(data, "kbps", state == StreamState::live ? rate.kbps() : 0);
	const uint64_t now = os_gettime_ns();
	// The test that now is later keeps the unsigned difference from wrapping to a huge number. The
	// division drops the rest: 2,900,000,000 ns gives 2 seconds.
	obs_data_set_int(data, "durationSeconds",
			 r.active && run_started_ns && now > run_started_ns
				 ? static_cast<long long>((now - run_started_ns) / 1000000000ULL)
				 : 0);
	obs_data_set_int(data, "totalBytes", static_cast<long long>(r.total_bytes));
	obs_data_set_int(data, "droppedFrames", r.dropped_frames);
	obs_data_set_int(data, "totalFrames", r.total_frames);
	obs_data_set_double(data, "congestion", r.congestion);
	obs_data_set_int(data, "reconnects", r.reconnects);
	obs_data_set_int(data, "connectTimeMs", r.connect_time_ms);
	// The scene is asked for only when there is a canvas; the text lives until the call has ended,
	// by which time obs_data has its own copy.
	obs_data_set_string(data, "activeScene", reading ? hooks.active_scene().c_str() : "");
	obs_data_set_string(data, "problem", r.problem.c_str());
	add_recording_status(data);
	add_destination_status(data);
	return json_of(data);
}

// ---- the recording and the replay buffer ----------------------------------

void ControlCenter::register_recording_hotkeys()
{
	recording_pair = obs_hotkey_pair_register_frontend(
		start_recording_hotkey_name, module_text("Hotkey.StartRecording"), stop_recording_hotkey_name,
		module_text("Hotkey.StopRecording"), on_start_recording_hotkey, on_stop_recording_hotkey, this, this);
	save_replay_hotkey = obs_hotkey_register_frontend(save_replay_hotkey_name, module_text("Hotkey.SaveReplay"),
							  on_save_replay_hotkey, this);
	replay_pair = obs_hotkey_pair_register_frontend(start_replay_hotkey_name,
							module_text("Hotkey.StartReplayBuffer"),
							stop_replay_hotkey_name, module_text("Hotkey.StopReplayBuffer"),
							on_start_replay_hotkey, on_stop_replay_hotkey, this, this);
}

// Ids are reset as in unregister_hotkeys, so calling this twice does no harm.
void ControlCenter::unregister_recording_hotkeys()
{
	if (recording_pair != OBS_INVALID_HOTKEY_PAIR_ID)
		obs_hotkey_pair_unregister(recording_pair);
	recording_pair = OBS_INVALID_HOTKEY_PAIR_ID;
	if (save_replay_hotkey != OBS_INVALID_HOTKEY_ID)
		obs_hotkey_unregister(save_replay_hotkey);
	save_replay_hotkey = OBS_INVALID_HOTKEY_ID;
	if (replay_pair != OBS_INVALID_HOTKEY_PAIR_ID)
		obs_hotkey_pair_unregister(replay_pair);
	replay_pair = OBS_INVALID_HOTKEY_PAIR_ID;
}

void ControlCenter::load_recording_bindings(config_t *global)
{
	OBSDataArrayAutoRelease start_bindings = read_stored_bindings(global, start_recording_bindings_key);
	OBSDataArrayAutoRelease stop_bindings = read_stored_bindings(global, stop_recording_bindings_key);
	// Loaded only if the registration gave an id, as there is otherwise nothing to attach the
	// bindings to.
	if (recording_pair != OBS_INVALID_HOTKEY_PAIR_ID && (start_bindings || stop_bindings))
		obs_hotkey_pair_load(recording_pair, start_bindings, stop_bindings);
	// This local holds the bindings of the save-replay hotkey and hides the method save_bindings
	// within this function.
	OBSDataArrayAutoRelease save_bindings = read_stored_bindings(global, save_replay_bindings_key);
	if (save_replay_hotkey != OBS_INVALID_HOTKEY_ID && save_bindings)
		obs_hotkey_load(save_replay_hotkey, save_bindings);
	OBSDataArrayAutoRelease start_replay = read_stored_bindings(global, start_replay_bindings_key);
	OBSDataArrayAutoRelease stop_replay = read_stored_bindings(global, stop_replay_bindings_key);
	if (replay_pair != OBS_INVALID_HOTKEY_PAIR_ID && (start_replay || stop_replay))
		obs_hotkey_pair_load(replay_pair, start_replay, stop_replay);
}

// Only sets values in the config; save_bindings calls it just before writing the file, so they go
// out in the same save.
void ControlCenter::save_recording_bindings(config_t *global)
{
	obs_data_array_t *start_saved = nullptr;
	obs_data_array_t *stop_saved = nullptr;
	// If the pair was not registered both arrays stay null, and store_bindings writes empty lists
	// for them.
	if (recording_pair != OBS_INVALID_HOTKEY_PAIR_ID)
		obs_hotkey_pair_save(recording_pair, &start_saved, &stop_saved);
	OBSDataArrayAutoRelease start_bindings = start_saved;
	OBSDataArrayAutoRelease stop_bindings = stop_saved;
	store_bindings(global, start_recording_bindings_key, start_bindings);
	store_bindings(global, stop_recording_bindings_key, stop_bindings);
	OBSDataArrayAutoRelease save_bindings =
		save_replay_hotkey != OBS_INVALID_HOTKEY_ID ? obs_hotkey_save(save_replay_hotkey) : nullptr;
	store_bindings(global, save_replay_bindings_key, save_bindings);
	obs_data_array_t *start_replay_saved = nullptr;
	obs_data_array_t *stop_replay_saved = nullptr;
	if (replay_pair != OBS_INVALID_HOTKEY_PAIR_ID)
		obs_hotkey_pair_save(replay_pair, &start_replay_saved, &stop_replay_saved);
	OBSDataArrayAutoRelease start_replay = start_replay_saved;
	OBSDataArrayAutoRelease stop_replay = stop_replay_saved;
	store_bindings(global, start_replay_bindings_key, start_replay);
	store_bindings(global, stop_replay_bindings_key, stop_replay);
}

bool ControlCenter::on_start_recording_hotkey(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed)
{
	auto *self = static_cast<ControlCenter *>(data);
	// The first argument of switch_recording chooses the replay buffer (true) or the recording
	// (false), the second start or stop.
	if (pressed && !self->recording_active.load())
		self->post([self]() { self->switch_recording(false, true, "hotkey"); });
	return false;
}

bool ControlCenter::on_stop_recording_hotkey(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed)
{
	auto *self = static_cast<ControlCenter *>(data);
	if (pressed && self->recording_active.load())
		self->post([self]() { self->switch_recording(false, false, "hotkey"); });
	return false;
}

void ControlCenter::on_save_replay_hotkey(void *data, obs_hotkey_id, obs_hotkey_t *, bool pressed)
{
	auto *self = static_cast<ControlCenter *>(data);
	// No flag is tested here, so a press is passed on even when the replay buffer is not running,
	// and the hook deals with it.
	if (pressed)
		self->post([self]() { self->save_replay_by_hand("hotkey"); });
}

bool ControlCenter::on_start_replay_hotkey(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed)
{
	auto *self = static_cast<ControlCenter *>(data);
	// Uses its own flag, so the replay buffer and the recording are switched independently of each
	// other.
	if (pressed && !self->replay_active.load())
		self->post([self]() { self->switch_recording(true, true, "hotkey"); });
	return false;
}

bool ControlCenter::on_stop_replay_hotkey(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed)
{
	auto *self = static_cast<ControlCenter *>(data);
	if (pressed && self->replay_active.load())
		self->post([self]() { self->switch_recording(true, false, "hotkey"); });
	return false;
}

// Returns an empty text when the request went through or the output was already in the wanted
// state, otherwise the reason for the caller to show. The hotkeys ignore the result.
std::string ControlCenter::switch_recording(bool replay, bool start, const char *who)
{
	const auto &read = replay ? hooks.read_replay : hooks.read_recording;
	const auto &start_one = replay ? hooks.start_replay : hooks.start_recording;
	const auto &stop_one = replay ? hooks.stop_replay : hooks.stop_recording;
	const char *what = replay ? "replay buffer" : "recording";
	const std::optional<RecordingStatus> status = read ? read() : std::nullopt;
	// A missing reading or a missing hook gives the same answer, since neither leaves anything to
	// switch.
	if (!status || !start_one || !stop_one)
		return "The vertical canvas is not running — see the OBS log";
	const bool active = status->phase == RecordingPhase::active;
	std::string problem;
	if (start && !active) {
		nb_log(LOG_INFO, "Vertical %s start requested by %s", what, who);
		if (!start_one()) {
			// The status is read again after the failure, because the one from above predates the
			// attempt and cannot hold its error.
			const std::optional<RecordingStatus> failed = read();
			problem = failed && !failed->error.empty()
					  ? failed->error
					  : std::string("The vertical ") + what + " did not start — see the OBS log";
		}
	} else if (!start && active) {
		nb_log(LOG_INFO, "Vertical %s stop requested by %s", what, who);
		stop_one();
	}
	// Refreshes the flag at once, so a second key press right after this one is judged by the new
	// state and not by that of the last tick.
	const std::optional<RecordingStatus> after = read();
	(replay ? replay_active : recording_active) = after && after->phase == RecordingPhase::active;
	return problem;
}

void ControlCenter::save_replay_by_hand(const char *who)
{
	if (!hooks.save_replay)
		return;
	nb_log(LOG_INFO, "Vertical replay save requested by %s", who);
	// Whatever the hook returns is not looked at; the outcome of a save shows in the replay
	// buffer's status.
	hooks.save_replay();
}

void ControlCenter::add_recording_status(obs_data_t *data)
{
	// One clock reading serves both durations, so the recording and the replay buffer are measured
	// at the same moment.
	const uint64_t now = os_gettime_ns();
	auto fill = [now](obs_data_t *target, const std::optional<RecordingStatus> &status, RecordingKind kind) {
		// A missing status becomes an empty one, so clients find the same fields whether or not
		// the canvas runs.
		const RecordingStatus s = status.value_or(RecordingStatus{});
		obs_data_set_string(target, "state", recording_phase_name(s.phase, kind));
		// Here stopping still counts as active, unlike in the flags the hotkeys use: for a client
		// the output is not finished yet.
		obs_data_set_bool(target, "active",
				  s.phase == RecordingPhase::active || s.phase == RecordingPhase::stopping);
		obs_data_set_int(target, "durationSeconds",
				 s.started_ns && now > s.started_ns
					 ? static_cast<long long>((now - s.started_ns) / 1000000000ULL)
					 : 0);
		obs_data_set_string(target, "lastFile", s.last_file.c_str());
		obs_data_set_string(target, "problem", s.error.c_str());
	};
	OBSDataAutoRelease recording = obs_data_create();
	fill(recording, hooks.read_recording ? hooks.read_recording() : std::nullopt, RecordingKind::recording);
	// The path is set only when there is a status, so this field can be absent, and only the
	// recording has it.
	if (hooks.read_recording)
		if (const std::optional<RecordingStatus> s = hooks.read_recording())
			obs_data_set_string(recording, "path", s->path.c_str());
	obs_data_set_obj(data, "recording", recording);
	OBSDataAutoRelease replay = obs_data_create();
	const std::optional<RecordingStatus> replay_status = hooks.read_replay ? hooks.read_replay() : std::nullopt;
	fill(replay, replay_status, RecordingKind::replay_buffer);
	obs_data_set_int(replay, "savedReplays", replay_status ? replay_status->saved_replays : 0);
	obs_data_set_obj(data, "replayBuffer", replay);
}

#include "canvas/vertical-canvas.hpp"

#include <algorithm>
#include <cstring>

#include "canvas/framing-fill.hpp"
#include "canvas/item-order.hpp"
#include "canvas/placement.hpp"
#include "canvas/scene-draw.hpp"
#include "base/defaults.hpp"
#include "base/module-log.hpp"

namespace {

constexpr const char *default_scene_name = "Scene 1";

// The canvas's flags in the host. Not ACTIVATE: what it shows counts as
// shown, not as on air (as in a preview), so media do not restart for it.
// Not MIX_AUDIO: its scenes show the main collection's sources, whose sound
// the main mix carries already. Not SCENE_REF: the canvas holds its scenes
// itself, and copies the host restores from a saved collection go when it
// has loaded. Not EPHEMERAL: OBS offers only saved canvases for Enhanced
// Broadcasting, and keeps a saved one's UUID from one start to the next.
constexpr uint32_t host_canvas_flags = 0;

// Writes the mixer set back only when the bit actually changes.
void set_active_audio_bit(obs_source_t *source, bool on)
{
	const uint32_t mixers = obs_source_get_audio_mixers(source);
	const uint32_t wanted = on ? (mixers | ACTIVE_SCENE_AUDIO_MIXER) : (mixers & ~ACTIVE_SCENE_AUDIO_MIXER);
	if (wanted != mixers)
		obs_source_set_audio_mixers(source, wanted);
}

// A live (not removed) source by UUID, then by name. A removed source may
// still be known to the host under its name until its last reference goes,
// possibly beside a new source of that name; the new one is found by
// walking the host's lists.
OBSSourceAutoRelease find_live_source(const std::string &uuid, const std::string &name)
{
	if (!uuid.empty()) {
		OBSSourceAutoRelease source = obs_get_source_by_uuid(uuid.c_str());
		if (source && !obs_source_removed(source))
			return source;
	}
	if (name.empty())
		return nullptr;
	OBSSourceAutoRelease source = obs_get_source_by_name(name.c_str());
	if (source && !obs_source_removed(source))
		return source;
	if (!source)
		return nullptr;

	struct Search {
		const std::string &name;
		OBSSourceAutoRelease found;
	} search{name, {}};
	auto match = [](void *param, obs_source_t *candidate) {
		auto *s = static_cast<Search *>(param);
		const char *candidate_name = obs_source_get_name(candidate);
		if (!obs_source_removed(candidate) && candidate_name && s->name == candidate_name) {
			s->found = obs_source_get_ref(candidate);
			return false;
		}
		return true;
	};
	obs_enum_scenes(match, &search);
	if (!search.found)
		obs_enum_sources(match, &search);
	return std::move(search.found);
}

bool collect_item(obs_scene_t *, obs_sceneitem_t *item, void *param)
{
	static_cast<std::vector<OBSSceneItem> *>(param)->emplace_back(item);
	return true;
}

// Removes every item of a scene. The items are removed after the enumeration
// has let go of the scene's lock: destroying an item enters the graphics
// context, and the graphics thread takes the scene's lock while it holds that
// context, so removing inside the enumeration can deadlock against a frame.
void remove_all_items(obs_scene_t *scene)
{
	std::vector<OBSSceneItem> items;
	obs_scene_enum_items(scene, collect_item, &items);
	for (const OBSSceneItem &item : items)
		obs_sceneitem_remove(item);
}

// What the host holds of an item, as the stack keeps it.
SceneItemRecord record_of_item(obs_sceneitem_t *item)
{
	SceneItemRecord record;
	obs_source_t *source = obs_sceneitem_get_source(item);
	const char *name = obs_source_get_name(source);
	const char *uuid = obs_source_get_uuid(source);
	record.source_name = name ? name : "";
	record.source_uuid = uuid ? uuid : "";
	obs_transform_info info = {};
	obs_sceneitem_get_info2(item, &info);
	record.pos_x = info.pos.x;
	record.pos_y = info.pos.y;
	record.scale_x = info.scale.x;
	record.scale_y = info.scale.y;
	record.rot = info.rot;
	record.alignment = info.alignment;
	record.bounds_type = static_cast<uint32_t>(info.bounds_type);
	record.bounds_x = info.bounds.x;
	record.bounds_y = info.bounds.y;
	record.bounds_alignment = info.bounds_alignment;
	record.crop_to_bounds = info.crop_to_bounds;
	obs_sceneitem_crop crop = {};
	obs_sceneitem_get_crop(item, &crop);
	record.crop_left = crop.left;
	record.crop_top = crop.top;
	record.crop_right = crop.right;
	record.crop_bottom = crop.bottom;
	record.visible = obs_sceneitem_visible(item);
	record.locked = obs_sceneitem_locked(item);
	return record;
}

void apply_record(obs_sceneitem_t *item, const SceneItemRecord &record)
{
	obs_transform_info info = {};
	info.pos.x = record.pos_x;
	info.pos.y = record.pos_y;
	info.scale.x = record.scale_x;
	info.scale.y = record.scale_y;
	info.rot = record.rot;
	info.alignment = record.alignment;
	info.bounds_type = record.bounds_type <= OBS_BOUNDS_MAX_ONLY ? static_cast<obs_bounds_type>(record.bounds_type)
								     : OBS_BOUNDS_NONE;
	info.bounds.x = record.bounds_x;
	info.bounds.y = record.bounds_y;
	info.bounds_alignment = record.bounds_alignment;
	info.crop_to_bounds = record.crop_to_bounds;
	obs_sceneitem_set_info2(item, &info);
	obs_sceneitem_crop crop = {};
	crop.left = std::max(record.crop_left, 0);
	crop.top = std::max(record.crop_top, 0);
	crop.right = std::max(record.crop_right, 0);
	crop.bottom = std::max(record.crop_bottom, 0);
	obs_sceneitem_set_crop(item, &crop);
	obs_sceneitem_set_visible(item, record.visible);
	obs_sceneitem_set_locked(item, record.locked);
}

std::vector<StackEntry> entries_of(const std::vector<KeptItem> &stack)
{
	std::vector<StackEntry> entries;
	entries.reserve(stack.size());
	for (const KeptItem &kept : stack)
		entries.push_back({kept.id, kept.record.bound});
	return entries;
}

size_t bound_index(const std::vector<KeptItem> &stack)
{
	for (size_t i = 0; i < stack.size(); i++)
		if (stack[i].record.bound)
			return i;
	return 0;
}

bool collect_scene(void *param, obs_source_t *scene)
{
	static_cast<std::vector<OBSSource> *>(param)->emplace_back(scene);
	return true;
}

void detach_restored_scenes(obs_canvas_t *canvas)
{
	std::vector<OBSSource> restored;
	obs_canvas_enum_scenes(canvas, collect_scene, &restored);
	for (const OBSSource &scene : restored)
		obs_canvas_scene_remove(obs_scene_from_source(scene));
	if (!restored.empty())
		nb_log(LOG_INFO, "%zu scene(s) the host restored with the vertical canvas left it", restored.size());
}

} // namespace

ShownSource::ShownSource(OBSSourceAutoRelease source) : source_(std::move(source))
{
	if (source_)
		obs_source_inc_showing(source_);
}

ShownSource &ShownSource::operator=(ShownSource &&other) noexcept
{
	if (this != &other) {
		reset();
		source_ = std::move(other.source_);
	}
	return *this;
}

void ShownSource::reset()
{
	if (source_)
		obs_source_dec_showing(source_);
	source_ = nullptr;
}

HostView &HostView::operator=(HostView &&other) noexcept
{
	if (this != &other) {
		reset();
		view_ = other.view_;
		other.view_ = nullptr;
	}
	return *this;
}

bool HostView::create()
{
	reset();
	view_ = obs_view_create();
	return view_ != nullptr;
}

void HostView::reset()
{
	obs_view_destroy(view_);
	view_ = nullptr;
}

bool is_saved_vertical_canvas_name(const char *name)
{
	if (!name)
		return false;
	const size_t base = strlen(vertical_canvas_name);
	if (strncmp(name, vertical_canvas_name, base) != 0)
		return false;
	const char *rest = name + base;
	if (*rest == '\0')
		return true;
	if (*rest != ' ' || rest[1] == '\0')
		return false;
	for (const char *c = rest + 1; *c; c++)
		if (*c < '0' || *c > '9')
			return false;
	return true;
}

CanvasHooks libobs_canvas_hooks()
{
	CanvasHooks hooks;
	hooks.add = [](const char *name, obs_video_info *ovi, uint32_t flags) {
		return obs_canvas_create(name, ovi, flags);
	};
	hooks.remove = [](obs_canvas_t *canvas) {
		obs_canvas_remove(canvas);
	};
	hooks.list = [] {
		std::vector<OBSCanvasAutoRelease> canvases;
		obs_enum_canvases(
			[](void *param, obs_canvas_t *canvas) {
				obs_canvas_t *ref = obs_canvas_get_ref(canvas);
				if (ref)
					static_cast<std::vector<OBSCanvasAutoRelease> *>(param)->emplace_back(ref);
				return true;
			},
			&canvases);
		return canvases;
	};
	return hooks;
}

VerticalCanvas::VerticalCanvas(const CanvasConfig &config)
	: config_(config), ui_thread_(std::this_thread::get_id()), alive_(std::make_shared<VerticalCanvas *>(this))
{
	hooks_ = libobs_canvas_hooks();
	transition_.set_video_end_listener([this] { note_transition_end(); });
}

VerticalCanvas::~VerticalCanvas()
{
	disconnect_host_signals();
	{
		std::lock_guard<std::mutex> lock(mutex_);
		if (initialised_) {
			teardown_locked();
		} else {
			// Scenes made on a canvas that never came up still own host objects.
			for (VerticalScene &scene : scenes_)
				release_source_locked(scene);
			scenes_.clear();
		}
	}
	alive_.reset();
}

void VerticalCanvas::set_ui_poster(UiPoster poster)
{
	std::lock_guard<std::mutex> lock(hooks_mutex_);
	poster_ = std::move(poster);
}

void VerticalCanvas::set_change_listener(std::function<void()> listener)
{
	std::lock_guard<std::mutex> lock(hooks_mutex_);
	change_listener_ = std::move(listener);
}

void VerticalCanvas::set_stack_listener(std::function<void()> listener)
{
	std::lock_guard<std::mutex> lock(hooks_mutex_);
	stack_listener_ = std::move(listener);
}

void VerticalCanvas::connect_item_signals_locked(VerticalScene &record)
{
	record.item_signals.clear();
	signal_handler_t *handler = record.scene ? obs_source_get_signal_handler(obs_scene_get_source(record.scene))
						 : nullptr;
	if (!handler)
		return;
	for (const char *signal :
	     {"item_add", "item_remove", "reorder", "refresh", "item_visible", "item_locked", "item_transform"}) {
		auto connected = std::make_unique<OBSSignal>();
		connected->Connect(handler, signal, on_item_signal, this);
		record.item_signals.push_back(std::move(connected));
	}
}

void VerticalCanvas::on_item_signal(void *data, calldata_t *)
{
	static_cast<VerticalCanvas *>(data)->note_stack_change();
}

void VerticalCanvas::note_stack_change()
{
	UiPoster poster;
	{
		std::lock_guard<std::mutex> lock(hooks_mutex_);
		if (!stack_listener_ || !poster_)
			return;
		poster = poster_;
	}
	// The canvas raises these itself under its lock: never run inline.
	if (stack_change_pending_.exchange(true))
		return;
	std::weak_ptr<VerticalCanvas *> alive = alive_;
	poster([alive]() {
		std::shared_ptr<VerticalCanvas *> canvas = alive.lock();
		if (!canvas)
			return;
		(*canvas)->stack_change_pending_ = false;
		std::function<void()> listener;
		{
			std::lock_guard<std::mutex> lock((*canvas)->hooks_mutex_);
			listener = (*canvas)->stack_listener_;
		}
		if (listener)
			listener();
	});
}

void VerticalCanvas::post_to_ui(std::function<void()> task)
{
	UiPoster poster;
	{
		std::lock_guard<std::mutex> lock(hooks_mutex_);
		poster = poster_;
	}
	if (poster) {
		poster(std::move(task));
		return;
	}
	if (on_ui_thread()) {
		task();
		return;
	}
	auto *queued = new std::function<void()>(std::move(task));
	obs_queue_task(
		OBS_TASK_UI,
		[](void *param) {
			std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()> *>(param));
			(*run)();
		},
		queued, false);
}

void VerticalCanvas::connect_host_signals()
{
	signal_handler_t *host = obs_get_signal_handler();
	source_create_signal_.Connect(host, "source_create", on_source_signal, this);
	source_remove_signal_.Connect(host, "source_remove", on_source_signal, this);
	source_rename_signal_.Connect(host, "source_rename", on_source_signal, this);
	video_reset_signal_.Connect(host, "video_reset", on_video_reset, this);
}

void VerticalCanvas::disconnect_host_signals()
{
	// Returns once no signal of ours runs on another thread. Never with
	// mutex_ held: a signal running on this thread takes it under the host's
	// signal lock.
	source_create_signal_.Disconnect();
	source_remove_signal_.Disconnect();
	source_rename_signal_.Disconnect();
	video_reset_signal_.Disconnect();
}

void VerticalCanvas::on_source_signal(void *data, calldata_t *)
{
	static_cast<VerticalCanvas *>(data)->request_sync();
}

void VerticalCanvas::request_sync()
{
	// Many signals in a row (a scene collection being cleared) make one task.
	if (sync_pending_.exchange(true))
		return;
	std::weak_ptr<VerticalCanvas *> alive = alive_;
	post_to_ui([alive]() {
		if (std::shared_ptr<VerticalCanvas *> canvas = alive.lock())
			(*canvas)->sync_with_host();
	});
}

void VerticalCanvas::sync_with_host()
{
	sync_pending_ = false;
	bool changed = false;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		if (!initialised_ || detached_)
			return;
		for (VerticalScene &record : scenes_) {
			if (follow_renamed_locked(record))
				changed = true;
			// Items whose source went are kept as missing; those whose
			// source is there again come back.
			size_t missing_before = 0;
			for (const KeptItem &kept : record.stack)
				missing_before += !kept.record.bound && kept.id == 0;
			capture_stack_locked(record);
			size_t missing_after = 0;
			for (const KeptItem &kept : record.stack)
				missing_after += !kept.record.bound && kept.id == 0;
			if (missing_after > missing_before)
				nb_log(LOG_INFO, "Scene '%s': %zu item(s) whose source was removed kept as missing",
				       record.name.c_str(), missing_after - missing_before);
			if (const size_t added = add_found_items_locked(record)) {
				nb_log(LOG_INFO, "Scene '%s': %zu missing item(s) found again", record.name.c_str(),
				       added);
				changed = true;
			}
			if (missing_after != missing_before)
				changed = true;
			if (record.source) {
				if (obs_source_removed(record.source)) {
					unbind_source_locked(record);
					nb_log(LOG_INFO,
					       "Scene '%s': OBS source '%s' removed — vertical scene left empty",
					       record.name.c_str(), record.source_name.c_str());
					changed = true;
					continue;
				}
				const char *current = obs_source_get_name(record.source);
				if (current && record.source_name != current) {
					nb_log(LOG_INFO, "Scene '%s': OBS source renamed '%s' → '%s'",
					       record.name.c_str(), record.source_name.c_str(), current);
					record.source_name = current;
					changed = true;
				}
				continue;
			}
			if (record.source_name.empty())
				continue;
			OBSSourceAutoRelease found = find_live_source(record.source_uuid, record.source_name);
			if (!found)
				continue;
			bind_source_locked(record, std::move(found));
			nb_log(LOG_INFO, "Scene '%s': OBS source '%s' found again", record.name.c_str(),
			       record.source_name.c_str());
			changed = true;
		}
		if (changed) {
			apply_audio_switch_locked();
			publish_active_source_locked();
		}
	}

	std::function<void()> listener;
	{
		std::lock_guard<std::mutex> lock(hooks_mutex_);
		listener = change_listener_;
	}
	if (changed && listener)
		listener();
}

void VerticalCanvas::on_video_reset(void *data, calldata_t *)
{
	static_cast<VerticalCanvas *>(data)->note_video_reset();
}

void VerticalCanvas::note_video_reset()
{
	// The host has freed every mix by now, ours too: nothing may use it.
	video_ = nullptr;
	mix_lost_ = true;
	if (on_ui_thread()) {
		restore_mix();
		return;
	}
	std::weak_ptr<VerticalCanvas *> alive = alive_;
	post_to_ui([alive]() {
		if (std::shared_ptr<VerticalCanvas *> canvas = alive.lock())
			(*canvas)->restore_mix();
	});
}

void VerticalCanvas::note_transition_end()
{
	// Once per transition: nothing to fold together, and no flag that a
	// task lost on the way could leave set.
	std::weak_ptr<VerticalCanvas *> alive = alive_;
	post_to_ui([alive]() {
		if (std::shared_ptr<VerticalCanvas *> canvas = alive.lock())
			(*canvas)->end_transition();
	});
}

void VerticalCanvas::end_transition()
{
	std::lock_guard<std::mutex> lock(mutex_);
	transition_.end_if_done();
}

void VerticalCanvas::restore_mix()
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!initialised_ || !current_ || !current_->canvas || !mix_lost_.exchange(false))
		return;
	// The transition running when the mix went was rendered no further.
	transition_.finish();

	obs_video_info ovi = {};
	if (!obs_get_video_info(&ovi)) {
		nb_log(LOG_ERROR, "Video reset — host video not ready, the vertical canvas has no video mix");
		return;
	}
	// The host's new colour settings and frame rate, our own size: the host
	// renders every mix with its main frames, so a mix that claimed the old
	// rate after a change of it would time its frames wrongly.
	ovi.base_width = config_.width;
	ovi.output_width = config_.width;
	ovi.base_height = config_.height;
	ovi.output_height = config_.height;
	video_info_ = ovi;
	nb_log(LOG_INFO, "Video reset — the vertical canvas follows the host's video: %ux%u @ %u/%u fps", config_.width,
	       config_.height, ovi.fps_num, ovi.fps_den);

	// The host's reset freed every canvas's mix. Canvases it had let go of
	// already are of no use any more: their users were stopped for the reset.
	for (const std::shared_ptr<Generation> &retired : retired_)
		drop_generation_locked(retired);
	retired_.clear();
	bool restored = true;
	if (current_->render)
		restored = obs_canvas_reset_video(current_->render, &video_info_);
	if (listed_mix_wanted_ && !obs_canvas_reset_video(current_->canvas, &video_info_))
		restored = false;
	publish_video_locked();
	if (!restored) {
		nb_log(LOG_ERROR,
		       "Video reset — obs_canvas_reset_video() failed, the vertical canvas has no video mix");
		return;
	}
	if (!current_->render && !listed_mix_wanted_) {
		nb_log(LOG_INFO, "Video reset — the vertical canvas gets a mix at its next use");
		return;
	}
	nb_log(LOG_INFO, "Video reset — vertical video mix re-created: %ux%u @ %u/%u fps", config_.width,
	       config_.height, ovi.fps_num, ovi.fps_den);
}

void VerticalCanvas::publish_video_locked()
{
	video_t *video = nullptr;
	if (current_ && current_->users > 0 && !mix_lost_)
		if (obs_canvas_t *canvas = mix_canvas(*current_))
			video = obs_canvas_get_video(canvas);
	video_ = video;
}

obs_canvas_t *VerticalCanvas::mix_canvas(const Generation &generation)
{
	if (generation.render)
		return generation.render;
	return generation.canvas && obs_canvas_has_video(generation.canvas) ? generation.canvas.Get() : nullptr;
}

void VerticalCanvas::give_mix_for_use_locked()
{
	if (!current_ || !current_->canvas || mix_canvas(*current_))
		return;
	// A private canvas may get its mix while an output is live.
	current_->render = obs_canvas_create_private(vertical_canvas_name, &video_info_, host_canvas_flags);
	if (!current_->render || !obs_canvas_has_video(current_->render)) {
		nb_log(LOG_ERROR, "The vertical canvas got no video mix for its use");
		release_later(current_->render);
		return;
	}
	transition_.add_mirror(current_->render);
}

bool VerticalCanvas::give_listed_mix_locked()
{
	if (!current_ || !current_->canvas)
		return false;
	if (obs_canvas_has_video(current_->canvas))
		return true;
	// None for a canvas the host has let go of (a collection load): the
	// one offered next gets it.
	if (!listed_mix_wanted_ || current_->removal_followed || obs_canvas_removed(current_->canvas))
		return false;
	// The host gives a canvas a mix only while no output is active.
	if (!obs_canvas_reset_video(current_->canvas, &video_info_))
		return false;
	nb_log(LOG_INFO, "Vertical canvas given a mix of its own for Enhanced Broadcasting");
	if (current_->users > 0)
		transition_.add_mirror(current_->canvas);
	return true;
}

void VerticalCanvas::set_listed_mix_wanted(bool wanted)
{
	std::lock_guard<std::mutex> lock(mutex_);
	const bool changed = wanted != listed_mix_wanted_;
	listed_mix_wanted_ = wanted;
	if (!initialised_ || !wanted || !current_ || !current_->canvas || obs_canvas_has_video(current_->canvas) ||
	    current_->removal_followed || obs_canvas_removed(current_->canvas))
		return;
	// Said once; asked again at each look at the pick.
	if (!give_listed_mix_locked() && changed)
		nb_log(LOG_INFO, "The vertical canvas gets its mix for Enhanced Broadcasting once no output is live");
}

bool VerticalCanvas::listed_mix() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return current_ && current_->canvas && obs_canvas_has_video(current_->canvas);
}

void VerticalCanvas::release_later(OBSCanvasAutoRelease &canvas)
{
	if (!canvas)
		return;
	// A scene that was on the canvas looks into it once more when the host
	// destroys it, on the host's destruction thread; every encoder on its
	// mix is stopped and released by now.
	obs_canvas_t *last = obs_canvas_get_ref(canvas);
	canvas = nullptr;
	obs_queue_task(
		OBS_TASK_DESTROY, [](void *held) { obs_canvas_release(static_cast<obs_canvas_t *>(held)); }, last,
		false);
}

bool VerticalCanvas::give_canvas_locked(Generation &generation)
{
	// A canvas the host loaded from the scene collection comes without a
	// mix: one saved under our name is ours (given a mix while one is
	// wanted). One with a mix of its own is someone else's.
	OBSCanvasAutoRelease saved = find_saved_copy_locked();
	if (saved) {
		if (!listed_mix_wanted_ || obs_canvas_reset_video(saved, &video_info_)) {
			if (strcmp(obs_canvas_get_name(saved), vertical_canvas_name) != 0)
				obs_canvas_set_name(saved, vertical_canvas_name);
			// The host restored the scenes saved with it too: the vertical
			// scenes come from our own list, so its copies leave the canvas
			// (and free their names there).
			detach_restored_scenes(saved);
			nb_log(LOG_INFO, "Vertical canvas '%s' taken back from the scene collection (%s)",
			       obs_canvas_get_name(saved), obs_canvas_get_uuid(saved));
			generation.canvas = std::move(saved);
			return true;
		}
		// The host gives a canvas a mix only while no output is active.
		nb_log(LOG_INFO, "The scene collection's vertical canvas cannot get a mix while an output is live — "
				 "replaced by a new one");
		hooks_.remove(saved);
	}
	obs_video_info *ovi = listed_mix_wanted_ ? &video_info_ : nullptr;
	obs_canvas_t *made = hooks_.add ? hooks_.add(vertical_canvas_name, ovi, host_canvas_flags) : nullptr;
	if (!made) {
		nb_log(LOG_WARNING, "The host did not list a new vertical canvas — using one of our own");
		made = obs_canvas_create(vertical_canvas_name, ovi, host_canvas_flags);
	}
	if (!made)
		return false;
	OBSCanvasAutoRelease canvas(made);
	// Without a mix of its own now, the first use gets one: one the host
	// refuses (a size it cannot render) is found at init, not at that use.
	// Offered again later, the canvas keeps the size init tried.
	const bool probe_needed = !ovi && !initialised_;
	OBSCanvasAutoRelease probe =
		probe_needed ? obs_canvas_create_private(vertical_canvas_name, &video_info_, host_canvas_flags)
			     : nullptr;
	if ((ovi && !obs_canvas_has_video(made)) || (probe_needed && !obs_canvas_has_video(probe))) {
		nb_log(LOG_ERROR, "The vertical canvas has no video mix");
		if (hooks_.remove)
			hooks_.remove(made);
		return false;
	}
	generation.canvas = std::move(canvas);
	nb_log(LOG_INFO, "Vertical canvas '%s' offered to OBS (%s)", obs_canvas_get_name(made),
	       obs_canvas_get_uuid(made));
	return true;
}

OBSCanvasAutoRelease VerticalCanvas::find_saved_copy_locked() const
{
	if (!hooks_.list)
		return nullptr;
	for (OBSCanvasAutoRelease &canvas : hooks_.list()) {
		if (current_ && canvas.Get() == current_->canvas.Get())
			continue;
		if (!obs_canvas_removed(canvas) && !obs_canvas_has_video(canvas) &&
		    is_saved_vertical_canvas_name(obs_canvas_get_name(canvas)))
			return std::move(canvas);
	}
	return nullptr;
}

void VerticalCanvas::follow_removal_locked()
{
	// The vertical scenes stay its scenes until they move to the canvas
	// offered next, and the host's scenes keep a pointer into the canvas
	// they were last put on: it is not let go of before that. Its name goes
	// to the copy the host loads next.
	nb_log(LOG_INFO, "OBS let go of the vertical canvas — it is offered again once OBS has loaded");
	free_canvas_name(*current_);
}

void VerticalCanvas::free_canvas_name(Generation &generation)
{
	if (generation.removal_followed || !generation.canvas)
		return;
	const std::string ending = std::string(vertical_canvas_name) + " (ending)";
	obs_canvas_set_name(generation.canvas, ending.c_str());
	generation.removal_followed = true;
}

void VerticalCanvas::drop_generation_locked(const std::shared_ptr<Generation> &generation)
{
	if (!generation || !generation->canvas)
		return;
	transition_.remove_mirror(generation->canvas);
	if (generation->render) {
		transition_.remove_mirror(generation->render);
		release_later(generation->render);
	}
	if (!obs_canvas_removed(generation->canvas) && hooks_.remove)
		hooks_.remove(generation->canvas);
	// Its name is free at once for the canvas offered next (a runtime made
	// again at a profile switch), not only once the host has destroyed it.
	free_canvas_name(*generation);
	// The last reference frees the canvas's mix; every encoder on it is
	// stopped and released by now. A scene that was on the canvas looks into
	// it once more when the host destroys it, on the host's destruction
	// thread: the reference goes there, after the scenes let go of before.
	release_later(generation->canvas);
	generation->users = 0;
}

void VerticalCanvas::set_canvas_hooks(CanvasHooks hooks)
{
	std::lock_guard<std::mutex> lock(mutex_);
	hooks_ = std::move(hooks);
}

std::string VerticalCanvas::canvas_uuid() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!current_ || !current_->canvas)
		return std::string();
	const char *uuid = obs_canvas_get_uuid(current_->canvas);
	return uuid ? uuid : std::string();
}

OBSCanvasAutoRelease VerticalCanvas::host_canvas() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!current_ || !current_->canvas)
		return nullptr;
	return OBSCanvasAutoRelease(obs_canvas_get_ref(current_->canvas));
}

bool VerticalCanvas::offer_again()
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!initialised_ || !current_)
		return false;
	if (current_->canvas && !obs_canvas_removed(current_->canvas)) {
		// A copy of ours that the host loaded from the collection beside it.
		if (OBSCanvasAutoRelease copy = find_saved_copy_locked()) {
			nb_log(LOG_INFO, "A second vertical canvas from the scene collection taken off OBS's list");
			hooks_.remove(copy);
		}
		return false;
	}
	if (current_->canvas && !current_->removal_followed)
		follow_removal_locked();

	auto next = std::make_shared<Generation>();
	if (!give_canvas_locked(*next)) {
		nb_log(LOG_ERROR,
		       "The host let go of the vertical canvas and made no new one — it stays off OBS's list");
		return false;
	}
	for (VerticalScene &record : scenes_)
		obs_canvas_move_scene(record.scene, next->canvas);
	std::shared_ptr<Generation> previous = std::move(current_);
	current_ = std::move(next);
	if (previous->users > 0) {
		// Live on it: the encoders stay on its frames until they stop.
		nb_log(LOG_INFO, "The vertical canvas the host let go of stays in use until its encoders stop");
		retired_.push_back(std::move(previous));
	} else {
		drop_generation_locked(previous);
	}
	publish_video_locked();
	return true;
}

VerticalCanvas::VideoUse VerticalCanvas::use_video()
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!initialised_ || !current_ || !current_->canvas)
		return VideoUse();
	if (current_->users++ == 0) {
		if (obs_canvas_has_video(current_->canvas))
			transition_.add_mirror(current_->canvas);
		give_mix_for_use_locked();
		nb_log(LOG_INFO, "Vertical video mix in use: %ux%u @ %u/%u fps", config_.width, config_.height,
		       video_info_.fps_num, video_info_.fps_den);
	}
	publish_video_locked();
	return VideoUse(this, current_);
}

size_t VerticalCanvas::video_users() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	size_t users = current_ ? current_->users : 0;
	for (const std::shared_ptr<Generation> &retired : retired_)
		users += retired->users;
	return users;
}

void VerticalCanvas::release_video_use(const std::shared_ptr<Generation> &generation)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!generation || generation->users == 0 || --generation->users > 0)
		return;
	if (generation != current_) {
		auto found = std::find(retired_.begin(), retired_.end(), generation);
		if (found != retired_.end()) {
			drop_generation_locked(generation);
			retired_.erase(found);
			nb_log(LOG_INFO, "The vertical canvas the host let go of is no longer used");
		}
		return;
	}
	transition_.remove_mirror(generation->canvas);
	if (generation->render) {
		transition_.remove_mirror(generation->render);
		release_later(generation->render);
	}
	// Nothing renders a transition running now any further.
	transition_.finish();
	publish_video_locked();
	nb_log(LOG_INFO, "Vertical video mix idle: nothing uses it");
	// The last of our outputs has stopped: a pick made while it ran is
	// followed now, when no other output is live.
	give_listed_mix_locked();
}

VerticalCanvas::VideoUse::VideoUse(VideoUse &&other) noexcept
	: canvas_(other.canvas_), generation_(std::move(other.generation_))
{
	other.canvas_ = nullptr;
}

VerticalCanvas::VideoUse &VerticalCanvas::VideoUse::operator=(VideoUse &&other) noexcept
{
	if (this != &other) {
		reset();
		canvas_ = other.canvas_;
		generation_ = std::move(other.generation_);
		other.canvas_ = nullptr;
	}
	return *this;
}

video_t *VerticalCanvas::VideoUse::video() const
{
	if (!canvas_ || !generation_)
		return nullptr;
	std::lock_guard<std::mutex> lock(canvas_->mutex_);
	if (!generation_->canvas || (generation_ == canvas_->current_ && canvas_->mix_lost_))
		return nullptr;
	obs_canvas_t *canvas = mix_canvas(*generation_);
	return canvas ? obs_canvas_get_video(canvas) : nullptr;
}

void VerticalCanvas::VideoUse::reset()
{
	if (canvas_)
		canvas_->release_video_use(generation_);
	canvas_ = nullptr;
	generation_.reset();
}

bool VerticalCanvas::init()
{
	bool started = false;
	const bool ok = init_locked(started);
	// Outside mutex_: the host holds a signal's lock while it calls us.
	if (started)
		connect_host_signals();
	return ok;
}

bool VerticalCanvas::init_locked(bool &started)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (initialised_) {
		nb_log(LOG_WARNING, "VerticalCanvas already initialised");
		return true;
	}

	obs_video_info ovi = {};
	if (!obs_get_video_info(&ovi)) {
		nb_log(LOG_ERROR, "obs_get_video_info failed — OBS not ready");
		return false;
	}
	// Only size and rate are ours; colour settings and the rest follow the host.
	ovi.base_width = config_.width;
	ovi.output_width = config_.width;
	ovi.base_height = config_.height;
	ovi.output_height = config_.height;
	ovi.fps_num = config_.fps_num;
	ovi.fps_den = config_.fps_den;
	video_info_ = ovi;

	HostView view;
	if (!view.create()) {
		nb_log(LOG_ERROR, "obs_view_create() failed");
		return false;
	}
	if (!current_)
		current_ = std::make_shared<Generation>();
	if (!give_canvas_locked(*current_)) {
		nb_log(LOG_ERROR, "obs_canvas_create() failed");
		return false;
	}
	view_ = std::move(view);
	audio_ = obs_get_audio();
	mix_lost_ = false;
	// Scenes made before the canvas existed are made again as its scenes.
	for (size_t i = 0; i < scenes_.size(); i++)
		rebuild_scene_as_locked(static_cast<int>(i), scenes_[i].name);
	transition_.attach(view_, config_.width, config_.height);
	if (current_->users > 0) {
		if (obs_canvas_has_video(current_->canvas))
			transition_.add_mirror(current_->canvas);
		give_mix_for_use_locked();
	}
	publish_video_locked();
	// Scenes made before the view existed: put the active one on air now.
	if (active_index_ >= 0)
		transition_.show(obs_scene_get_source(scenes_[active_index_].scene), false);

	if (!create_scene_locked(default_scene_name))
		nb_log(LOG_WARNING, "Failed to create default scene");

	initialised_ = true;
	started = true;
	nb_log(LOG_INFO, "Canvas initialised: %ux%u @ %u/%u fps", config_.width, config_.height, config_.fps_num,
	       config_.fps_den);
	return true;
}

void VerticalCanvas::shutdown()
{
	disconnect_host_signals();
	std::lock_guard<std::mutex> lock(mutex_);
	if (!initialised_)
		return;
	teardown_locked();
}

void VerticalCanvas::teardown_locked()
{
	// Off channel 0, then the transition lets go of the scenes it shows.
	transition_.reset();
	{
		std::lock_guard<std::mutex> guard(published_mutex_);
		published_source_ = nullptr;
	}

	for (VerticalScene &scene : scenes_)
		release_source_locked(scene);
	scenes_.clear();
	detached_ = false;
	mix_lost_ = false;
	active_index_ = -1;

	view_.reset();
	for (const std::shared_ptr<Generation> &retired : retired_)
		drop_generation_locked(retired);
	retired_.clear();
	// The uses still held stay counted: a canvas that comes up again gives
	// them its new mix.
	if (current_) {
		const size_t users = current_->users;
		drop_generation_locked(current_);
		current_->users = users;
	}
	audio_ = nullptr;
	video_ = nullptr;
	initialised_ = false;
	nb_log(LOG_INFO, "Canvas shut down");
}

int VerticalCanvas::find_scene_locked(const std::string &name) const
{
	for (size_t i = 0; i < scenes_.size(); i++)
		if (scenes_[i].name == name)
			return static_cast<int>(i);
	return -1;
}

bool VerticalCanvas::create_scene(const std::string &name)
{
	std::lock_guard<std::mutex> lock(mutex_);
	return create_scene_locked(name);
}

bool VerticalCanvas::create_scene_locked(const std::string &name)
{
	if (find_scene_locked(name) >= 0) {
		nb_log(LOG_WARNING, "Scene already exists: %s", name.c_str());
		return false;
	}
	OBSSceneAutoRelease scene = make_host_scene_locked(name);
	if (!scene) {
		nb_log(LOG_ERROR, "Scene creation failed for: %s", name.c_str());
		return false;
	}

	VerticalScene record;
	record.name = name;
	record.draw = attach_scene_draw(scene);
	record.scene = std::move(scene);
	connect_item_signals_locked(record);
	scenes_.push_back(std::move(record));

	if (active_index_ < 0)
		set_active_locked(static_cast<int>(scenes_.size()) - 1);

	nb_log(LOG_INFO, "Scene created: %s", name.c_str());
	return true;
}

void VerticalCanvas::set_active_locked(int index, bool animate)
{
	active_index_ = index;
	// Off a used canvas nothing renders the transition, which would then never end.
	transition_.show(obs_scene_get_source(scenes_[index].scene), animate && video_.load() != nullptr);
	publish_active_source_locked();
}

bool VerticalCanvas::remove_scene(const std::string &name)
{
	std::lock_guard<std::mutex> lock(mutex_);
	const int index = find_scene_locked(name);
	if (index < 0) {
		nb_log(LOG_WARNING, "remove_scene — not found: %s", name.c_str());
		return false;
	}

	if (index == active_index_) {
		// Off the air before anything of it is let go.
		transition_.show(nullptr, false);
		active_index_ = -1;
		publish_active_source_locked();
	} else {
		// A transition may still be moving away from it.
		transition_.finish();
	}

	VerticalScene &record = scenes_[index];
	release_source_locked(record);
	// Off the scene's signals before the scene (and its handler) goes.
	record.item_signals.clear();
	record.scene = nullptr;
	scenes_.erase(scenes_.begin() + index);

	if (active_index_ > index)
		active_index_--;
	if (active_index_ < 0 && !scenes_.empty())
		set_active_locked(0);

	apply_audio_switch_locked();
	// The released source may be shared with the active scene, which still holds it.
	publish_active_source_locked();
	nb_log(LOG_INFO, "Scene removed: %s", name.c_str());
	return true;
}

bool VerticalCanvas::rename_scene(const std::string &old_name, const std::string &new_name)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (old_name == new_name)
		return true;
	if (find_scene_locked(new_name) >= 0) {
		nb_log(LOG_WARNING, "rename_scene — name already in use: %s", new_name.c_str());
		return false;
	}
	const int index = find_scene_locked(old_name);
	if (index < 0) {
		nb_log(LOG_WARNING, "rename_scene — not found: %s", old_name.c_str());
		return false;
	}

	VerticalScene &record = scenes_[index];
	obs_source_t *scene_source = obs_scene_get_source(record.scene);
	obs_source_set_name(scene_source, new_name.c_str());
	const char *host_name = obs_source_get_name(scene_source);
	if (!host_name || new_name != host_name)
		rebuild_scene_as_locked(index, new_name);
	record.name = new_name;
	nb_log(LOG_INFO, "Scene renamed: %s -> %s", old_name.c_str(), new_name.c_str());
	return true;
}

// A host that keeps scene names per canvas renames a scene in place only
// when the canvas has no other scene of that name. Else the scene is rebuilt
// under the new name with the same item and transform, and swapped onto
// channel 0.
void VerticalCanvas::rebuild_scene_as_locked(int index, const std::string &name)
{
	VerticalScene &record = scenes_[index];
	OBSSceneAutoRelease rebuilt = make_host_scene_locked(name);
	if (!rebuilt) {
		nb_log(LOG_WARNING, "Scene creation failed for: %s", name.c_str());
		return;
	}
	// The other items, as the old scene holds them, come along.
	capture_stack_locked(record);
	for (KeptItem &kept : record.stack)
		kept.id = 0;
	OBSSceneAutoRelease previous = std::move(record.scene);
	// The new scene draws through a filter of its own, set up as the old one.
	record.draw = attach_scene_draw(rebuilt);
	record.scene = std::move(rebuilt);
	connect_item_signals_locked(record);
	place_source(record, record.source);
	add_found_items_locked(record);
	if (index == active_index_)
		transition_.show(obs_scene_get_source(record.scene), false);
	publish_active_source_locked();
}

OBSSceneAutoRelease VerticalCanvas::make_host_scene_locked(const std::string &name)
{
	// A scene of the host canvas; before the canvas exists, one of no canvas
	// that init() makes again on it. The host leaves a scene of no canvas
	// in a canvas's list when it is destroyed, so one is never put on a
	// canvas.
	obs_scene_t *scene = current_ && current_->canvas ? obs_canvas_scene_create(current_->canvas, name.c_str())
							  : obs_scene_create_private(name.c_str());
	if (scene && !give_scene_canvas_size(scene, config_.width, config_.height))
		nb_log(LOG_WARNING, "Scene '%s' keeps the host's size: a transition may draw it scaled", name.c_str());
	return OBSSceneAutoRelease(scene);
}

bool VerticalCanvas::set_active_scene(const std::string &name)
{
	std::lock_guard<std::mutex> lock(mutex_);
	const int index = find_scene_locked(name);
	if (index < 0) {
		nb_log(LOG_WARNING, "set_active_scene — not found: %s", name.c_str());
		return false;
	}
	if (index == active_index_)
		return true;

	set_active_locked(index, true);
	apply_audio_switch_locked();
	nb_log(LOG_INFO, "Active scene: %s", name.c_str());
	return true;
}

bool VerticalCanvas::assign_scene_source(const std::string &scene_name, const std::string &source_name,
					 const std::string &source_uuid)
{
	std::lock_guard<std::mutex> lock(mutex_);
	const int index = find_scene_locked(scene_name);
	if (index < 0) {
		nb_log(LOG_WARNING, "assign_scene_source — scene not found: %s", scene_name.c_str());
		return false;
	}

	VerticalScene &record = scenes_[index];
	release_source_locked(record);
	record.source_name.clear();
	record.source_uuid.clear();

	if (source_name.empty()) {
		place_source(record, nullptr);
		// The released source may also be the active scene's: give the bit
		// and the hand-over back to it.
		apply_audio_switch_locked();
		publish_active_source_locked();
		nb_log(LOG_INFO, "Scene '%s': source cleared", scene_name.c_str());
		return true;
	}

	OBSSourceAutoRelease source;
	if (!detached_)
		source = find_live_source(source_uuid, source_name);
	if (!source) {
		place_source(record, nullptr);
		if (detached_)
			nb_log(LOG_INFO, "Scene '%s': source '%s' kept until the scene collection has loaded",
			       scene_name.c_str(), source_name.c_str());
		else
			nb_log(LOG_WARNING, "assign_scene_source — OBS source not found: %s", source_name.c_str());
		// Kept so that the source is bound once it exists.
		record.source_name = source_name;
		record.source_uuid = source_uuid;
		apply_audio_switch_locked();
		publish_active_source_locked();
		return detached_;
	}

	bind_source_locked(record, std::move(source));
	publish_active_source_locked();
	apply_audio_switch_locked();
	nb_log(LOG_INFO, "Scene '%s': source assigned → '%s'", scene_name.c_str(), record.source_name.c_str());
	return true;
}

bool VerticalCanvas::set_scene_follow(const std::string &name, const std::string &obs_scene_name,
				      const std::string &obs_scene_uuid)
{
	std::lock_guard<std::mutex> lock(mutex_);
	const int index = find_scene_locked(name);
	if (index < 0)
		return false;
	VerticalScene &record = scenes_[index];
	record.follow_name = obs_scene_name;
	record.follow_uuid = obs_scene_name.empty() ? std::string() : obs_scene_uuid;
	if (!record.follow_name.empty() && record.follow_uuid.empty() && !detached_) {
		OBSSourceAutoRelease found = obs_get_source_by_name(record.follow_name.c_str());
		const char *uuid = found ? obs_source_get_uuid(found) : nullptr;
		record.follow_uuid = uuid ? uuid : "";
	}
	if (record.follow_name.empty())
		nb_log(LOG_INFO, "Scene '%s': follows no OBS scene", name.c_str());
	else
		nb_log(LOG_INFO, "Scene '%s': follows OBS scene '%s'", name.c_str(), record.follow_name.c_str());
	return true;
}

std::string VerticalCanvas::scene_follow(const std::string &name) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	const int index = find_scene_locked(name);
	return index >= 0 ? scenes_[index].follow_name : std::string();
}

std::string VerticalCanvas::scene_follow_uuid(const std::string &name) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	const int index = find_scene_locked(name);
	return index >= 0 ? scenes_[index].follow_uuid : std::string();
}

bool VerticalCanvas::follow_renamed_locked(VerticalScene &record)
{
	if (record.follow_name.empty())
		return false;
	OBSSourceAutoRelease found = record.follow_uuid.empty() ? obs_get_source_by_name(record.follow_name.c_str())
								: obs_get_source_by_uuid(record.follow_uuid.c_str());
	if (!found || obs_source_removed(found))
		return false;
	const char *name = obs_source_get_name(found);
	const char *uuid = obs_source_get_uuid(found);
	bool changed = false;
	if (name && record.follow_name != name) {
		nb_log(LOG_INFO, "Scene '%s': followed OBS scene renamed '%s' → '%s'", record.name.c_str(),
		       record.follow_name.c_str(), name);
		record.follow_name = name;
		changed = true;
	}
	if (uuid && record.follow_uuid.empty()) {
		record.follow_uuid = uuid;
		changed = true;
	}
	return changed;
}

void VerticalCanvas::bind_source_locked(VerticalScene &record, OBSSourceAutoRelease source)
{
	place_source(record, source);
	const char *name = obs_source_get_name(source);
	const char *uuid = obs_source_get_uuid(source);
	record.source_name = name ? name : "";
	record.source_uuid = uuid ? uuid : "";
	record.source = ShownSource(std::move(source));
}

void VerticalCanvas::unbind_source_locked(VerticalScene &record)
{
	capture_stack_locked(record);
	release_source_locked(record);
	remove_bound_items_locked(record);
}

void VerticalCanvas::detach_sources()
{
	size_t released = 0;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		for (VerticalScene &record : scenes_) {
			if (record.source)
				released++;
			unbind_source_locked(record);
		}
		// Every other item goes too, kept in the stack until the next
		// collection has loaded.
		detached_ = true;
		for (VerticalScene &record : scenes_) {
			if (record.scene)
				remove_all_items(record.scene);
			for (KeptItem &kept : record.stack)
				kept.id = 0;
		}
		// The transition lets go of the scenes it shows (and of one it is
		// moving away from) until the collection has loaded.
		transition_.clear();
		publish_active_source_locked();
	}
	wait_for_frames_in_flight();
	nb_log(LOG_INFO, "Scene collection changing — released %zu OBS source(s), names kept", released);
}

void VerticalCanvas::wait_for_frames_in_flight()
{
	// A frame that took the source before it was withdrawn (the preview) or
	// is rendering the items just removed holds them until it ends; the host
	// checks right after its clean-up that nothing is left. The graphics
	// thread runs queued tasks between frames, so once this one has run no
	// such frame is still going. Without host video there is no graphics
	// thread to wait for.
	obs_video_info ovi = {};
	if (on_ui_thread() && obs_get_video_info(&ovi))
		obs_queue_task(OBS_TASK_GRAPHICS, [](void *) {}, nullptr, true);
	// The audio thread holds a reference to every source of a view's tree
	// for the whole of one mix and lets go at its end; its queued tasks run
	// between two mixes, so once this one has run that mix is over too.
	if (on_ui_thread() && obs_get_audio())
		obs_queue_task(OBS_TASK_AUDIO, [](void *) {}, nullptr, true);
}

void VerticalCanvas::attach_sources()
{
	size_t bound = 0;
	size_t missing = 0;
	size_t items_added = 0;
	size_t items_missing = 0;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		detached_ = false;
		for (VerticalScene &record : scenes_) {
			items_added += add_found_items_locked(record);
			for (const KeptItem &kept : record.stack)
				if (!kept.record.bound && kept.id == 0)
					items_missing++;
			if (record.source || record.source_name.empty())
				continue;
			OBSSourceAutoRelease found = find_live_source(record.source_uuid, record.source_name);
			if (!found) {
				nb_log(LOG_WARNING,
				       "Scene '%s': OBS source '%s' not in this scene collection (missing)",
				       record.name.c_str(), record.source_name.c_str());
				missing++;
				continue;
			}
			bind_source_locked(record, std::move(found));
			nb_log(LOG_INFO, "Scene '%s': source assigned → '%s'", record.name.c_str(),
			       record.source_name.c_str());
			bound++;
		}
		if (active_index_ >= 0)
			transition_.show(obs_scene_get_source(scenes_[active_index_].scene), false);
		apply_audio_switch_locked();
		publish_active_source_locked();
	}
	nb_log(LOG_INFO, "Scene collection loaded — %zu OBS source(s) bound, %zu missing", bound, missing);
	if (items_added > 0 || items_missing > 0)
		nb_log(LOG_INFO,
		       "Scene collection loaded — %zu other item(s) of the vertical scenes added, %zu missing",
		       items_added, items_missing);
}

bool VerticalCanvas::sources_detached() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return detached_;
}

void VerticalCanvas::place_source(VerticalScene &record, obs_source_t *source)
{
	if (!record.scene)
		return;
	// Where the bound source sits among the other items, as the host's
	// scene holds them now.
	capture_stack_locked(record);
	// The frame stops drawing the previous source before its item goes.
	remove_bound_items_locked(record);
	if (!source)
		return;

	// The private scene owns the item; the canvas keeps only its id.
	if (!add_stack_entry_locked(record, bound_index(record.stack), source)) {
		nb_log(LOG_WARNING, "obs_scene_add failed for source: %s", obs_source_get_name(source));
		return;
	}

	apply_framing_locked(record, source);
}

void VerticalCanvas::capture_stack_locked(VerticalScene &record)
{
	if (!record.scene || detached_)
		return;
	std::vector<OBSSceneItem> items;
	obs_scene_enum_items(record.scene, collect_item, &items);
	const int64_t bound_id = record.stack[bound_index(record.stack)].id;
	std::vector<obs_sceneitem_t *> host;
	std::vector<int64_t> ids;
	// Items of a source the host has removed, which it takes out of the
	// scene at its next tick: kept as missing from now on.
	std::vector<obs_sceneitem_t *> gone;
	for (const OBSSceneItem &item : items) {
		obs_source_t *source = obs_sceneitem_get_source(item);
		// The fill is the bound source's own, below it.
		if (is_framing_fill(source))
			continue;
		const int64_t id = obs_sceneitem_get_id(item);
		if (id != bound_id && obs_source_removed(source)) {
			gone.push_back(item);
			continue;
		}
		host.push_back(item);
		ids.push_back(id);
	}
	// An item gone from the host's scene stays when its source went with
	// it (removed from the collection): it comes back with the source. One
	// removed while its source lives was removed by the user.
	std::vector<bool> keep(record.stack.size(), false);
	for (size_t i = 0; i < record.stack.size(); i++) {
		const KeptItem &kept = record.stack[i];
		if (kept.record.bound || kept.id == 0 || std::find(ids.begin(), ids.end(), kept.id) != ids.end()) {
			keep[i] = true;
			continue;
		}
		keep[i] = !find_live_source(kept.record.source_uuid, kept.record.source_name);
	}
	const std::vector<MergedEntry> merged = merge_host_order(entries_of(record.stack), ids, keep);
	std::vector<KeptItem> next;
	next.reserve(merged.size());
	for (const MergedEntry &entry : merged) {
		if (entry.from_host) {
			next.push_back({record_of_item(host[entry.index]), ids[entry.index]});
			continue;
		}
		KeptItem kept = record.stack[entry.index];
		const auto at = std::find(ids.begin(), ids.end(), kept.id);
		if (kept.id != 0 && at == ids.end())
			kept.id = 0;
		else if (kept.id != 0 && !kept.record.bound)
			kept.record = record_of_item(host[static_cast<size_t>(at - ids.begin())]);
		next.push_back(std::move(kept));
	}
	record.stack = std::move(next);
	for (obs_sceneitem_t *item : gone)
		obs_sceneitem_remove(item);
}

void VerticalCanvas::remove_bound_items_locked(VerticalScene &record)
{
	clear_scene_draw(record.draw);
	KeptItem &bound = record.stack[bound_index(record.stack)];
	const int64_t bound_id = bound.id;
	bound.id = 0;
	if (!record.scene)
		return;
	std::vector<OBSSceneItem> items;
	obs_scene_enum_items(record.scene, collect_item, &items);
	// Removed after the enumeration, as in remove_all_items().
	for (const OBSSceneItem &item : items)
		if ((bound_id != 0 && obs_sceneitem_get_id(item) == bound_id) ||
		    is_framing_fill(obs_sceneitem_get_source(item)))
			obs_sceneitem_remove(item);
}

bool VerticalCanvas::add_stack_entry_locked(VerticalScene &record, size_t index, obs_source_t *source)
{
	if (!record.scene || !source || index >= record.stack.size())
		return false;
	obs_scene_t *scene = record.scene;
	const int position = host_position(entries_of(record.stack), index, [scene](int64_t id) {
		obs_sceneitem_t *item = obs_scene_find_sceneitem_by_id(scene, id);
		return item ? obs_sceneitem_get_order_position(item) : -1;
	});
	obs_sceneitem_t *item = obs_scene_add(scene, source);
	if (!item)
		return false;
	KeptItem &kept = record.stack[index];
	if (!kept.record.bound)
		apply_record(item, kept.record);
	obs_sceneitem_set_order_position(item, position);
	kept.id = obs_sceneitem_get_id(item);
	return true;
}

size_t VerticalCanvas::add_found_items_locked(VerticalScene &record)
{
	if (!record.scene || detached_)
		return 0;
	size_t added = 0;
	for (size_t i = 0; i < record.stack.size(); i++) {
		KeptItem &kept = record.stack[i];
		if (kept.record.bound || kept.id != 0)
			continue;
		OBSSourceAutoRelease source = find_live_source(kept.record.source_uuid, kept.record.source_name);
		if (!source || !add_stack_entry_locked(record, i, source))
			continue;
		// Found by its UUID under another name: the name it has now.
		const char *name = obs_source_get_name(source);
		const char *uuid = obs_source_get_uuid(source);
		kept.record.source_name = name ? name : "";
		kept.record.source_uuid = uuid ? uuid : "";
		added++;
	}
	return added;
}

void VerticalCanvas::apply_framing_locked(VerticalScene &record, obs_source_t *source, int level)
{
	if (!record.scene || !source)
		return;
	// Each held by its own reference until this returns.
	std::vector<OBSSceneItem> items;
	obs_scene_enum_items(
		record.scene,
		[](obs_scene_t *, obs_sceneitem_t *found, void *param) {
			static_cast<std::vector<OBSSceneItem> *>(param)->emplace_back(found);
			return true;
		},
		&items);
	obs_sceneitem_t *item = nullptr;
	obs_sceneitem_t *fill_item = nullptr;
	const int64_t bound_id = record.stack[bound_index(record.stack)].id;
	for (obs_sceneitem_t *candidate : items) {
		obs_source_t *shown = obs_sceneitem_get_source(candidate);
		if (bound_id != 0 && obs_sceneitem_get_id(candidate) == bound_id && shown == source && !item)
			item = candidate;
		else if (is_framing_fill(shown) && !fill_item)
			fill_item = candidate;
	}

	// Fit on black needs nothing behind it: the frame is cleared to black.
	const Framing &framing = record.framing;
	const bool blur = framing.mode == FramingMode::blurred_fill;
	const bool wants_fill = item && (blur || (framing.mode == FramingMode::fit &&
						  framing.fill_color != framing_default_fill_color));
	bool fill_blur = false;
	uint32_t fill_color = 0;
	const bool fill_matches = fill_item &&
				  framing_fill_settings(obs_sceneitem_get_source(fill_item), fill_blur, fill_color) &&
				  fill_blur == blur && (blur || fill_color == framing.fill_color);
	// Removed after the enumeration, as in remove_all_items().
	if (fill_item && (!wants_fill || !fill_matches))
		obs_sceneitem_remove(fill_item);
	if (wants_fill && !fill_matches) {
		OBSSourceAutoRelease fill =
			create_framing_fill(source, config_.width, config_.height, blur, framing.fill_color);
		// Directly below the bound source: the items below it are below
		// its fill as well.
		if (obs_sceneitem_t *added = fill ? obs_scene_add(record.scene, fill) : nullptr) {
			obs_sceneitem_set_order_position(added, obs_sceneitem_get_order_position(item));
			obs_sceneitem_set_locked(added, true);
		}
	}

	if (item) {
		const uint32_t sw = obs_source_get_width(source);
		const uint32_t sh = obs_source_get_height(source);
		const Placement placement = compute_placement(config_.width, config_.height, sw, sh, framing);

		obs_transform_info info = {};
		info.pos.x = placement.x;
		info.pos.y = placement.y;
		info.rot = 0.0f;
		info.scale.x = placement.scale;
		info.scale.y = placement.scale;
		info.alignment = OBS_ALIGN_LEFT | OBS_ALIGN_TOP;
		info.bounds_type = OBS_BOUNDS_NONE;
		info.bounds_alignment = 0;
		info.bounds.x = 0.0f;
		info.bounds.y = 0.0f;
		info.crop_to_bounds = false;
		obs_sceneitem_set_info2(item, &info);

		// A cover is drawn straight into the frame, at the item's place as
		// the host keeps it; a fit or a fill through the host's own drawing.
		if (framing.mode == FramingMode::cover) {
			obs_transform_info kept = {};
			obs_sceneitem_get_info2(item, &kept);
			Placement drawn;
			drawn.x = kept.pos.x;
			drawn.y = kept.pos.y;
			drawn.scale = kept.scale.x;
			set_scene_draw(record.draw, source, drawn, config_.width, config_.height);
		} else {
			clear_scene_draw(record.draw);
		}

		nb_log(level, "Source '%s' placed: src=%ux%u scale=%.4f pos=(%.1f,%.1f)", obs_source_get_name(source),
		       sw, sh, static_cast<double>(placement.scale), static_cast<double>(placement.x),
		       static_cast<double>(placement.y));
	}
}

bool VerticalCanvas::set_scene_framing(const std::string &name, const Framing &framing)
{
	std::lock_guard<std::mutex> lock(mutex_);
	const int index = find_scene_locked(name);
	if (index < 0) {
		nb_log(LOG_WARNING, "set_scene_framing — scene not found: %s", name.c_str());
		return false;
	}
	VerticalScene &record = scenes_[index];
	const Framing clamped = clamp_framing(framing);
	if (clamped == record.framing)
		return true;
	const bool mode_changed = clamped.mode != record.framing.mode;
	record.framing = clamped;
	if (record.source)
		apply_framing_locked(record, record.source, mode_changed ? LOG_INFO : LOG_DEBUG);
	nb_log(mode_changed ? LOG_INFO : LOG_DEBUG, "Scene '%s': framing %s, pan (%.2f, %.2f), zoom %.2f", name.c_str(),
	       framing_mode_name(clamped.mode), static_cast<double>(clamped.pan_x), static_cast<double>(clamped.pan_y),
	       static_cast<double>(clamped.zoom));
	return true;
}

void VerticalCanvas::set_transition(const TransitionConfig &config)
{
	std::lock_guard<std::mutex> lock(mutex_);
	transition_.configure(config);
}

TransitionConfig VerticalCanvas::transition() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return transition_.config();
}

Framing VerticalCanvas::scene_framing(const std::string &name) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	const int index = find_scene_locked(name);
	return index >= 0 ? scenes_[index].framing : Framing();
}

void VerticalCanvas::release_source_locked(VerticalScene &record)
{
	if (!record.source)
		return;
	// Withdrawn from other threads before our reference goes.
	{
		std::lock_guard<std::mutex> guard(published_mutex_);
		if (published_source_ == record.source)
			published_source_ = nullptr;
	}
	set_active_audio_bit(record.source, false);
	clear_scene_draw(record.draw);
	record.source.reset();
}

void VerticalCanvas::apply_audio_switch_locked()
{
	if (!config_.use_active_scene_audio)
		return;
	for (VerticalScene &record : scenes_)
		if (record.source)
			set_active_audio_bit(record.source, false);
	if (active_index_ >= 0 && scenes_[active_index_].source)
		set_active_audio_bit(scenes_[active_index_].source, true);
}

void VerticalCanvas::publish_active_source_locked()
{
	obs_source_t *source = active_index_ >= 0 ? scenes_[active_index_].source.Get() : nullptr;
	std::lock_guard<std::mutex> guard(published_mutex_);
	published_source_ = source;
}

std::vector<std::string> VerticalCanvas::scene_names() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	std::vector<std::string> names;
	names.reserve(scenes_.size());
	for (const VerticalScene &record : scenes_)
		names.push_back(record.name);
	return names;
}

std::string VerticalCanvas::active_scene_name() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return active_index_ >= 0 ? scenes_[active_index_].name : std::string();
}

std::string VerticalCanvas::scene_source(const std::string &name) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	const int index = find_scene_locked(name);
	return index >= 0 ? scenes_[index].source_name : std::string();
}

std::string VerticalCanvas::scene_source_uuid(const std::string &name) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	const int index = find_scene_locked(name);
	return index >= 0 ? scenes_[index].source_uuid : std::string();
}

bool VerticalCanvas::scene_source_missing(const std::string &name) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	const int index = find_scene_locked(name);
	return index >= 0 && !scenes_[index].source_name.empty() && !scenes_[index].source;
}

std::vector<SceneItemRecord> VerticalCanvas::scene_stack(const std::string &name)
{
	std::lock_guard<std::mutex> lock(mutex_);
	const int index = find_scene_locked(name);
	if (index < 0)
		return {};
	VerticalScene &record = scenes_[index];
	capture_stack_locked(record);
	std::vector<SceneItemRecord> stack;
	stack.reserve(record.stack.size());
	for (const KeptItem &kept : record.stack)
		stack.push_back(kept.record);
	return stack;
}

bool VerticalCanvas::set_scene_stack(const std::string &name, const std::vector<SceneItemRecord> &stack)
{
	std::lock_guard<std::mutex> lock(mutex_);
	const int index = find_scene_locked(name);
	if (index < 0) {
		nb_log(LOG_WARNING, "set_scene_stack — scene not found: %s", name.c_str());
		return false;
	}
	VerticalScene &record = scenes_[index];
	const int64_t bound_id = record.stack[bound_index(record.stack)].id;
	// The other items the host's scene holds now give way.
	if (record.scene) {
		std::vector<OBSSceneItem> items;
		obs_scene_enum_items(record.scene, collect_item, &items);
		for (const OBSSceneItem &item : items)
			if (obs_sceneitem_get_id(item) != bound_id && !is_framing_fill(obs_sceneitem_get_source(item)))
				obs_sceneitem_remove(item);
	}
	std::vector<KeptItem> next;
	bool bound_seen = false;
	for (const SceneItemRecord &entry : stack) {
		if (entry.bound) {
			if (bound_seen)
				continue;
			bound_seen = true;
			next.push_back({bound_item_record(), bound_id});
			continue;
		}
		next.push_back({entry, 0});
	}
	if (!bound_seen)
		next.insert(next.begin(), KeptItem{bound_item_record(), bound_id});
	record.stack = std::move(next);
	const size_t added = add_found_items_locked(record);
	size_t missing = 0;
	for (const KeptItem &kept : record.stack)
		missing += !kept.record.bound && kept.id == 0;
	if (added > 0 || missing > 0)
		nb_log(LOG_INFO, "Scene '%s': %zu other item(s) added, %zu kept as missing", name.c_str(), added,
		       missing);
	return true;
}

size_t VerticalCanvas::scene_items_missing(const std::string &name) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	const int index = find_scene_locked(name);
	if (index < 0)
		return 0;
	size_t missing = 0;
	for (const KeptItem &kept : scenes_[index].stack)
		missing += !kept.record.bound && kept.id == 0;
	return missing;
}

obs_source_t *VerticalCanvas::active_scene_source() const
{
	// Read through the hand-over slot, never the scene list, which the UI
	// thread may be changing.
	std::lock_guard<std::mutex> guard(published_mutex_);
	return published_source_;
}

OBSSourceAutoRelease VerticalCanvas::acquire_program_source() const
{
	// The view exists from init to shutdown; whoever renders holds the
	// canvas itself for that long (the preview's hand-over lock).
	obs_view_t *view = view_;
	return OBSSourceAutoRelease(view ? obs_view_get_source(view, 0) : nullptr);
}

OBSSource VerticalCanvas::acquire_active_scene_source() const
{
	std::lock_guard<std::mutex> guard(published_mutex_);
	// The canvas still holds its own reference to whatever is published,
	// so taking one here cannot race with the last release. A source the
	// host has removed is not drawn, as the view no longer draws it either.
	if (!published_source_ || obs_source_removed(published_source_))
		return OBSSource();
	return OBSSource(published_source_);
}

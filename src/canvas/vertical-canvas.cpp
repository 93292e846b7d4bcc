#include "canvas/vertical-canvas.hpp"

#include "canvas/placement.hpp"
#include "plugin/module-log.hpp"

namespace {

constexpr const char *default_scene_name = "Scene 1";

// Writes the mixer set back only when the bit actually changes.
void set_active_audio_bit(obs_source_t *source, bool on)
{
	const uint32_t mixers = obs_source_get_audio_mixers(source);
	const uint32_t wanted = on ? (mixers | ACTIVE_SCENE_AUDIO_MIXER) : (mixers & ~ACTIVE_SCENE_AUDIO_MIXER);
	if (wanted != mixers)
		obs_source_set_audio_mixers(source, wanted);
}

bool collect_item(obs_scene_t *, obs_sceneitem_t *item, void *param)
{
	obs_sceneitem_addref(item);
	static_cast<std::vector<obs_sceneitem_t *> *>(param)->push_back(item);
	return true;
}

// Removes every item of a scene. The items are removed after the enumeration
// has let go of the scene's lock: destroying an item enters the graphics
// context, and the graphics thread takes the scene's lock while it holds that
// context, so removing inside the enumeration can deadlock against a frame.
void remove_all_items(obs_scene_t *scene)
{
	std::vector<obs_sceneitem_t *> items;
	obs_scene_enum_items(scene, collect_item, &items);
	for (obs_sceneitem_t *item : items) {
		obs_sceneitem_remove(item);
		obs_sceneitem_release(item);
	}
}

} // namespace

VerticalCanvas::VerticalCanvas(const CanvasConfig &config) : config_(config) {}

VerticalCanvas::~VerticalCanvas()
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (initialised_) {
		teardown_locked();
		return;
	}
	// Scenes made on a canvas that never came up still own host objects.
	for (VerticalScene &scene : scenes_) {
		release_source_locked(scene);
		obs_scene_release(scene.scene);
	}
	scenes_.clear();
}

bool VerticalCanvas::init()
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

	obs_view_t *view = obs_view_create();
	if (!view) {
		nb_log(LOG_ERROR, "obs_view_create() failed");
		return false;
	}
	video_t *video = obs_view_add2(view, &ovi);
	if (!video) {
		nb_log(LOG_ERROR, "obs_view_add2() failed");
		obs_view_destroy(view);
		return false;
	}

	video_info_ = ovi;
	view_ = view;
	video_ = video;
	audio_ = obs_get_audio();

	// Scenes made before the view existed: put the active one on air now.
	if (active_index_ >= 0)
		obs_view_set_source(view_, 0, obs_scene_get_source(scenes_[active_index_].scene));

	if (!create_scene_locked(default_scene_name))
		nb_log(LOG_WARNING, "Failed to create default scene");

	initialised_ = true;
	nb_log(LOG_INFO, "Canvas initialised: %ux%u @ %u/%u fps", config_.width, config_.height, config_.fps_num,
	       config_.fps_den);
	return true;
}

void VerticalCanvas::shutdown()
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!initialised_)
		return;
	teardown_locked();
}

void VerticalCanvas::teardown_locked()
{
	if (view_)
		obs_view_set_source(view_, 0, nullptr);
	{
		std::lock_guard<std::mutex> guard(published_mutex_);
		published_source_ = nullptr;
	}

	for (VerticalScene &scene : scenes_) {
		release_source_locked(scene);
		obs_scene_release(scene.scene);
	}
	scenes_.clear();
	active_index_ = -1;

	if (view_) {
		obs_view_remove(view_);
		obs_view_destroy(view_);
		view_ = nullptr;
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
	obs_scene_t *scene = obs_scene_create_private(name.c_str());
	if (!scene) {
		nb_log(LOG_ERROR, "obs_scene_create_private failed for: %s", name.c_str());
		return false;
	}

	VerticalScene record;
	record.name = name;
	record.scene = scene;
	scenes_.push_back(std::move(record));

	if (active_index_ < 0)
		set_active_locked(static_cast<int>(scenes_.size()) - 1);

	nb_log(LOG_INFO, "Scene created (private): %s", name.c_str());
	return true;
}

void VerticalCanvas::set_active_locked(int index)
{
	active_index_ = index;
	if (view_)
		obs_view_set_source(view_, 0, obs_scene_get_source(scenes_[index].scene));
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
		if (view_)
			obs_view_set_source(view_, 0, nullptr);
		active_index_ = -1;
		publish_active_source_locked();
	}

	VerticalScene &record = scenes_[index];
	release_source_locked(record);
	obs_scene_release(record.scene);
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

// A host that keeps scene names per canvas does not rename a private scene in
// place (it belongs to no canvas list). The scene is then rebuilt under the
// new name with the same item and transform, and swapped onto channel 0.
void VerticalCanvas::rebuild_scene_as_locked(int index, const std::string &name)
{
	VerticalScene &record = scenes_[index];
	obs_scene_t *renamed = obs_scene_duplicate(record.scene, name.c_str(), OBS_SCENE_DUP_PRIVATE_REFS);
	if (!renamed) {
		nb_log(LOG_WARNING, "obs_scene_duplicate failed for: %s", name.c_str());
		return;
	}
	if (index == active_index_ && view_)
		obs_view_set_source(view_, 0, obs_scene_get_source(renamed));
	obs_scene_release(record.scene);
	record.scene = renamed;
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

	set_active_locked(index);
	apply_audio_switch_locked();
	nb_log(LOG_INFO, "Active scene: %s", name.c_str());
	return true;
}

bool VerticalCanvas::assign_scene_source(const std::string &scene_name, const std::string &source_name)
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

	if (source_name.empty()) {
		place_source(record, nullptr);
		// The released source may also be the active scene's: give the bit
		// and the hand-over back to it.
		apply_audio_switch_locked();
		publish_active_source_locked();
		nb_log(LOG_INFO, "Scene '%s': source cleared", scene_name.c_str());
		return true;
	}

	obs_source_t *source = obs_get_source_by_name(source_name.c_str());
	if (!source) {
		nb_log(LOG_WARNING, "assign_scene_source — OBS source not found: %s", source_name.c_str());
		// Kept so that a later re-application can find it once it exists.
		record.source_name = source_name;
		apply_audio_switch_locked();
		publish_active_source_locked();
		return false;
	}

	place_source(record, source);
	record.source_name = source_name;
	record.source = source;
	obs_source_inc_showing(source);
	publish_active_source_locked();
	apply_audio_switch_locked();
	nb_log(LOG_INFO, "Scene '%s': source assigned → '%s'", scene_name.c_str(), source_name.c_str());
	return true;
}

void VerticalCanvas::place_source(VerticalScene &record, obs_source_t *source)
{
	if (!record.scene)
		return;
	remove_all_items(record.scene);
	if (!source)
		return;

	// The private scene owns the item; the canvas keeps no reference to it.
	obs_sceneitem_t *item = obs_scene_add(record.scene, source);
	if (!item) {
		nb_log(LOG_WARNING, "obs_scene_add failed for source: %s", obs_source_get_name(source));
		return;
	}

	const uint32_t sw = obs_source_get_width(source);
	const uint32_t sh = obs_source_get_height(source);
	const Placement placement = compute_cover_placement(config_.width, config_.height, sw, sh);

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

	nb_log(LOG_INFO, "Source '%s' placed: src=%ux%u scale=%.4f pos=(%.1f,%.1f)", obs_source_get_name(source), sw,
	       sh, static_cast<double>(placement.scale), static_cast<double>(placement.x),
	       static_cast<double>(placement.y));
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
	obs_source_dec_showing(record.source);
	obs_source_release(record.source);
	record.source = nullptr;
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
	obs_source_t *source = active_index_ >= 0 ? scenes_[active_index_].source : nullptr;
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

obs_source_t *VerticalCanvas::active_scene_source() const
{
	// Read through the hand-over slot, never the scene list, which the UI
	// thread may be changing.
	std::lock_guard<std::mutex> guard(published_mutex_);
	return published_source_;
}

OBSSource VerticalCanvas::acquire_active_scene_source() const
{
	std::lock_guard<std::mutex> guard(published_mutex_);
	// The canvas still holds its own reference to whatever is published,
	// so taking one here cannot race with the last release.
	return published_source_ ? OBSSource(published_source_) : OBSSource();
}

/*
 * Keeps one private host transition on channel 0 of a view and moves it from scene to scene.
 * attach() stores the view and size, then install() resolves the configured kind against the
 * host's list, builds the source and puts it on the channel. show() drives that source, or sets
 * the channel directly when there is none, and configure() swaps in a new source while carrying
 * the shown scene over. The end of the picture arrives as a signal, is passed to the listener, and
 * is settled later by end_if_done().
 */
#include "canvas/vertical-transition.hpp"

#include <algorithm>

#include "base/module-log.hpp"

namespace {

// The host's stinger: a media file of the user's, named in its properties only.
constexpr const char *stinger_transition_kind = "obs_stinger_transition";

constexpr const char *transition_source_name = "Vertical transition";

std::vector<std::string> registered_transition_ids()
{
	std::vector<std::string> ids;
	const char *id = nullptr;
	for (size_t i = 0; obs_enum_transition_types(i, &id); i++)
		if (id)
			ids.emplace_back(id);
	return ids;
}

// The host sizes a transition at the tick of its next frame and draws one of
// no size as nothing. Two graphics tasks run in two frames, with that
// frame's tick between them. The graphics thread never waits for the canvas
// lock held around this.
void wait_for_host_tick()
{
	obs_video_info ovi = {};
	if (!obs_get_video_info(&ovi))
		return;
	// The last argument makes each call wait for its empty task, so the second is queued only
	// after the first has run.
	for (int i = 0; i < 2; i++)
		obs_queue_task(OBS_TASK_GRAPHICS, [](void *) {}, nullptr, true);
}

std::string display_name(const std::string &id)
{
	const char *name = obs_source_get_display_name(id.c_str());
	return name && *name ? name : id;
}

} // namespace

bool transition_kind_offered(const std::string &id, uint32_t output_flags)
{
	if (id.empty() || id == stinger_transition_kind)
		return false;
	return (output_flags & (OBS_SOURCE_DEPRECATED | OBS_SOURCE_CAP_DISABLED)) == 0;
}

// Example: with only "cut_transition" registered, an unknown wanted kind falls through the list
// and "cut_transition" is returned.
std::string resolve_transition_kind(const std::string &wanted, const std::vector<std::string> &registered)
{
	auto known = [&](const std::string &id) {
		return std::find(registered.begin(), registered.end(), id) != registered.end();
	};
	for (const std::string &candidate :
	     {wanted, std::string(default_transition_kind), std::string(cut_transition_kind)})
		if (!candidate.empty() && known(candidate))
			return candidate;
	return {};
}

// install() resolves against this filtered list, so a configured kind that may not be offered is
// replaced just like one that is not registered.
std::vector<TransitionKind> transition_kinds()
{
	std::vector<TransitionKind> kinds;
	for (const std::string &id : registered_transition_ids())
		if (transition_kind_offered(id, obs_get_source_output_flags(id.c_str())))
			kinds.push_back({id, display_name(id)});
	return kinds;
}

bool give_scene_canvas_size(obs_scene_t *scene, uint32_t width, uint32_t height)
{
	obs_source_t *source = obs_scene_get_source(scene);
	if (!source)
		return false;
	OBSDataAutoRelease settings = obs_source_get_settings(source);
	obs_data_set_bool(settings, "custom_size", true);
	obs_data_set_int(settings, "cx", width);
	obs_data_set_int(settings, "cy", height);
	// The scene reads its custom size from the settings while loading, so the three values must be
	// written before this call.
	obs_source_load(source);
	return obs_source_get_width(source) == width && obs_source_get_height(source) == height;
}

// Calls reset() while view_ still names the old view, so that one is emptied. This also drops the
// mirrors: they have to be added again afterwards.
void VerticalTransition::attach(obs_view_t *view, uint32_t width, uint32_t height)
{
	reset();
	view_ = view;
	width_ = width;
	height_ = height;
	install(nullptr, false);
}

void VerticalTransition::install(obs_source_t *scene, bool after_tick)
{
	if (!view_)
		return;
	std::vector<std::string> ids;
	for (const TransitionKind &kind : transition_kinds())
		ids.push_back(kind.id);
	// make_transition() reads kind_, so it must be resolved first.
	kind_ = resolve_transition_kind(config_.kind, ids);
	source_ = make_transition();
	if (!source_) {
		kind_.clear();
		put_on_channel(scene);
		return;
	}
	video_stop_signal_.Connect(obs_source_get_signal_handler(source_), "transition_video_stop", on_video_stop,
				   this);
	// Showing the scene before it goes on the view: no frame without it.
	if (scene)
		obs_transition_set(source_, scene);
	if (after_tick)
		wait_for_host_tick();
	put_on_channel(source_);
}

void VerticalTransition::put_on_channel(obs_source_t *source)
{
	obs_view_set_source(view_, 0, source);
	for (obs_canvas_t *canvas : mirrors_)
		obs_canvas_set_channel(canvas, 0, source);
}

void VerticalTransition::add_mirror(obs_canvas_t *canvas)
{
	// A canvas is listed once at most, so a single remove_mirror() undoes repeated adds.
	if (!canvas || std::find(mirrors_.begin(), mirrors_.end(), canvas) != mirrors_.end())
		return;
	mirrors_.push_back(canvas);
	if (view_) {
		OBSSourceAutoRelease shown = obs_view_get_source(view_, 0);
		obs_canvas_set_channel(canvas, 0, shown);
	}
}

void VerticalTransition::remove_mirror(obs_canvas_t *canvas)
{
	auto found = std::find(mirrors_.begin(), mirrors_.end(), canvas);
	if (found == mirrors_.end())
		return;
	mirrors_.erase(found);
	obs_canvas_set_channel(canvas, 0, nullptr);
}

// Runs on the graphics thread, which must not wait for the canvas lock, so it touches no
// transition state and only calls the listener.
void VerticalTransition::on_video_stop(void *data, calldata_t *)
{
	auto *self = static_cast<VerticalTransition *>(data);
	if (self->video_end_listener_)
		self->video_end_listener_();
}

void VerticalTransition::reset()
{
	if (view_)
		obs_view_set_source(view_, 0, nullptr);
	for (obs_canvas_t *canvas : mirrors_)
		obs_canvas_set_channel(canvas, 0, nullptr);
	mirrors_.clear();
	// Returns once no report of it runs on another thread.
	video_stop_signal_.Disconnect();
	// The transition holds references to its scenes. Emptying it releases them here, even if
	// something else still holds the transition.
	if (source_)
		obs_transition_set(source_, nullptr);
	source_ = nullptr;
	kind_.clear();
	view_ = nullptr;
}

OBSSourceAutoRelease VerticalTransition::make_transition() const
{
	if (kind_.empty()) {
		nb_log(LOG_WARNING, "No transition registered with the host — vertical scenes switch at once");
		return nullptr;
	}
	if (kind_ != config_.kind)
		nb_log(LOG_WARNING, "Transition '%s' is not available — using '%s'", config_.kind.c_str(),
		       kind_.c_str());
	OBSSourceAutoRelease made = obs_source_create_private(kind_.c_str(), transition_source_name, nullptr);
	// The calls below need a real transition, so the type is checked as well as null.
	if (!made || obs_source_get_type(made) != OBS_SOURCE_TYPE_TRANSITION) {
		nb_log(LOG_ERROR, "Transition '%s' could not be created — vertical scenes switch at once",
		       kind_.c_str());
		return nullptr;
	}
	obs_transition_set_size(made, width_, height_);
	obs_transition_set_alignment(made, OBS_ALIGN_LEFT | OBS_ALIGN_TOP);
	// Only a scene larger than the transition is scaled: 2160x3840 is halved on a 1080x1920
	// canvas, while a smaller one keeps its size at the top left.
	obs_transition_set_scale_type(made, OBS_TRANSITION_SCALE_MAX_ONLY);
	if (kind_ == cut_transition_kind)
		nb_log(LOG_INFO, "Vertical transition: %s", display_name(kind_).c_str());
	else
		nb_log(LOG_INFO, "Vertical transition: %s, %u ms", display_name(kind_).c_str(), config_.duration_ms);
	return made;
}

OBSSourceAutoRelease VerticalTransition::shown_scene() const
{
	if (source_)
		return obs_transition_get_active_source(source_);
	return view_ ? obs_view_get_source(view_, 0) : nullptr;
}

void VerticalTransition::configure(const TransitionConfig &config)
{
	const bool same_kind = config.kind == config_.kind;
	const bool same_duration = config.duration_ms == config_.duration_ms;
	config_ = config;
	if (!view_ || (same_kind && same_duration))
		return;
	// show() reads the duration at each start, so a new one needs no new transition; one already
	// running keeps its own.
	if (same_kind) {
		if (kind_ != cut_transition_kind && source_)
			nb_log(LOG_INFO, "Vertical transition: %s, %u ms", display_name(kind_).c_str(),
			       config_.duration_ms);
		return;
	}

	// Must be read before source_ is moved away, as shown_scene() asks the transition.
	OBSSourceAutoRelease shown = shown_scene();
	// The old transition stays on the view until the new one takes its place.
	video_stop_signal_.Disconnect();
	OBSSourceAutoRelease previous = std::move(source_);
	install(shown, true);
	if (previous)
		obs_transition_set(previous, nullptr);
}

void VerticalTransition::show(obs_source_t *scene, bool animate)
{
	if (!view_)
		return;
	if (!source_) {
		put_on_channel(scene);
		return;
	}
	OBSSourceAutoRelease shown = shown_scene();
	if (!animate || !scene || !shown || kind_ == cut_transition_kind) {
		// With A to B running, show(B, false) finds B as the shown scene already; the running()
		// test still makes it land on B at once.
		if (shown.Get() != scene || running())
			obs_transition_set(source_, scene);
		return;
	}
	// False only when that scene is shown already and nothing runs.
	obs_transition_start(source_, OBS_TRANSITION_MODE_AUTO, config_.duration_ms, scene);
}

// Example: a 300 ms transition restarted 90 ms ago is at 0.3 and is left to run.
void VerticalTransition::end_if_done()
{
	// A transition started after the report has its time ahead of it.
	if (running() && obs_transition_get_time(source_) >= 1.0f)
		finish();
}

void VerticalTransition::finish()
{
	if (!source_ || !running())
		return;
	OBSSourceAutoRelease target = shown_scene();
	obs_transition_set(source_, target);
}

// shown_scene() is null after this, so the next show() sets its scene without animation even when
// asked to animate.
void VerticalTransition::clear()
{
	if (source_)
		obs_transition_set(source_, nullptr);
}

bool VerticalTransition::running() const
{
	return source_ && obs_transition_is_active(source_);
}

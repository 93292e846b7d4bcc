#include "canvas/scene-draw.hpp"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include <graphics/graphics.h>

namespace {

struct SceneDraw {
	obs_source_t *self = nullptr;

	std::mutex mutex;
	OBSWeakSourceAutoRelease target;
	Placement placement;
	uint32_t width = 0;
	uint32_t height = 0;

	std::atomic<bool> drew_directly{false};
};

void *draw_create(obs_data_t *, obs_source_t *source)
{
	auto *draw = new SceneDraw;
	draw->self = source;
	return draw;
}

void draw_destroy(void *data)
{
	delete static_cast<SceneDraw *>(data);
}

// Every pixel centre of the frame lies inside the placed source: whatever
// the source draws outside its own bounds falls on no pixel of the frame.
bool covers_frame(const Placement &p, uint32_t sw, uint32_t sh, uint32_t width, uint32_t height)
{
	const float right = p.x + static_cast<float>(sw) * p.scale;
	const float bottom = p.y + static_cast<float>(sh) * p.scale;
	return p.x <= 0.5f && p.y <= 0.5f && right >= static_cast<float>(width) - 0.5f &&
	       bottom >= static_cast<float>(height) - 0.5f;
}

// Whether the private scene holds nothing the host would draw but the item
// of `target`: any other item shown (above the OBS scene, or below it, where
// a part of it that is not opaque lets it through) is drawn by the host's
// own route, with every item in its order. Read on the graphics thread for
// each frame: items come and go, and are shown and hidden, from any thread
// (obs-websocket's requests).
bool only_target_shown(obs_source_t *self, obs_source_t *target)
{
	obs_scene_t *scene = obs_scene_from_source(obs_filter_get_parent(self));
	if (!scene)
		return false;
	struct Walk {
		obs_source_t *target;
		bool target_seen = false;
		bool other_shown = false;
	} walk{target};
	obs_scene_enum_items(
		scene,
		[](obs_scene_t *, obs_sceneitem_t *item, void *param) {
			auto *w = static_cast<Walk *>(param);
			if (obs_sceneitem_get_source(item) == w->target && !w->target_seen) {
				// Hidden, it is not drawn at all: the host's way.
				w->target_seen = true;
				w->other_shown = !obs_sceneitem_visible(item);
				return !w->other_shown;
			}
			if (obs_sceneitem_visible(item)) {
				w->other_shown = true;
				return false;
			}
			return true;
		},
		&walk);
	return walk.target_seen && !walk.other_shown;
}

void draw_render(void *data, gs_effect_t *)
{
	auto *draw = static_cast<SceneDraw *>(data);
	OBSSourceAutoRelease target;
	Placement placement;
	uint32_t width = 0, height = 0;
	{
		std::lock_guard<std::mutex> lock(draw->mutex);
		target = obs_weak_source_get_source(draw->target);
		placement = draw->placement;
		width = draw->width;
		height = draw->height;
	}
	const bool direct =
		target && !obs_source_removed(target) && obs_source_get_type(target) == OBS_SOURCE_TYPE_SCENE &&
		covers_frame(placement, obs_source_get_width(target), obs_source_get_height(target), width, height) &&
		only_target_shown(draw->self, target);
	draw->drew_directly = direct;
	if (!direct) {
		obs_source_skip_video_filter(draw->self);
		return;
	}

	// As the host draws an item that needs no texture of its own: the
	// scene's blending, linear sRGB, the item's transform.
	gs_blend_state_push();
	gs_reset_blend_state();
	const bool previous = gs_set_linear_srgb(true);
	gs_matrix_push();
	gs_matrix_translate3f(placement.x, placement.y, 0.0f);
	gs_matrix_scale3f(placement.scale, placement.scale, 1.0f);
	obs_source_video_render(target);
	gs_matrix_pop();
	gs_set_linear_srgb(previous);
	gs_blend_state_pop();
}

SceneDraw *draw_of(obs_source_t *filter)
{
	return is_scene_draw(filter) ? static_cast<SceneDraw *>(obs_obj_get_data(filter)) : nullptr;
}

} // namespace

void register_scene_draw_filter()
{
	// A host started again in the same process keeps the registered type.
	if (obs_source_get_display_name(scene_draw_filter_id))
		return;
	obs_source_info info = {};
	info.id = scene_draw_filter_id;
	info.type = OBS_SOURCE_TYPE_FILTER;
	// Disabled: the host never offers it to the user.
	info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CAP_DISABLED;
	info.get_name = [](void *) {
		return "Vertical scene draw";
	};
	info.create = draw_create;
	info.destroy = draw_destroy;
	info.video_render = draw_render;
	obs_register_source(&info);
}

bool is_scene_draw(obs_source_t *source)
{
	const char *id = source ? obs_source_get_id(source) : nullptr;
	return id && strcmp(id, scene_draw_filter_id) == 0;
}

OBSSourceAutoRelease attach_scene_draw(obs_scene_t *scene)
{
	obs_source_t *scene_source = obs_scene_get_source(scene);
	if (!scene_source)
		return nullptr;
	register_scene_draw_filter();
	// A scene copied from one of ours brings a copy of the filter, which
	// draws nothing of its own: only one filter, ours.
	std::vector<OBSSource> copies;
	obs_source_enum_filters(
		scene_source,
		[](obs_source_t *, obs_source_t *filter, void *param) {
			if (is_scene_draw(filter))
				static_cast<std::vector<OBSSource> *>(param)->emplace_back(filter);
		},
		&copies);
	for (const OBSSource &copy : copies)
		obs_source_filter_remove(scene_source, copy);

	OBSSourceAutoRelease filter = obs_source_create_private(scene_draw_filter_id, "vertical scene draw", nullptr);
	if (!filter || !is_scene_draw(filter))
		return nullptr;
	obs_source_filter_add(scene_source, filter);
	return filter;
}

void set_scene_draw(obs_source_t *filter, obs_source_t *target, const Placement &placement, uint32_t width,
		    uint32_t height)
{
	SceneDraw *draw = draw_of(filter);
	if (!draw)
		return;
	OBSWeakSourceAutoRelease weak = obs_source_get_weak_source(target);
	std::lock_guard<std::mutex> lock(draw->mutex);
	draw->target = std::move(weak);
	draw->placement = placement;
	draw->width = width;
	draw->height = height;
}

void clear_scene_draw(obs_source_t *filter)
{
	SceneDraw *draw = draw_of(filter);
	if (!draw)
		return;
	OBSWeakSourceAutoRelease previous;
	std::lock_guard<std::mutex> lock(draw->mutex);
	// Let go of outside the lock.
	previous = std::move(draw->target);
}

bool scene_draw_drew_directly(obs_source_t *filter)
{
	SceneDraw *draw = draw_of(filter);
	return draw && draw->drew_directly.load();
}

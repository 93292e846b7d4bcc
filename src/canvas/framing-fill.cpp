#include "canvas/framing-fill.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <graphics/graphics.h>
#include <graphics/vec2.h>
#include <graphics/vec4.h>

#include "canvas/placement.hpp"
#include "base/module-log.hpp"

namespace {

// The blur runs at an eighth of the frame's size in each direction, once
// across and once down. The renderer's cost is its pixels and each switch of
// render target (a software renderer finishes one before it reads it), and a
// background this soft loses nothing at that size.
constexpr uint32_t blur_divisor = 8;
constexpr int blur_passes = 1;
// Taps this many texels apart: a wider blur for the same cost.
constexpr float blur_spread = 2.0f;

// Set at module load on the UI thread; read when a fill is created, also on
// the UI thread.
std::string blur_effect_path;

struct FramingFill {
	obs_source_t *self = nullptr;
	// Fixed at creation: the graphics thread reads them without a lock.
	uint32_t width = 0;
	uint32_t height = 0;
	bool blur = false;
	uint32_t color = 0;

	// Loaded at creation; null when the effect could not be loaded.
	gs_effect_t *effect = nullptr;
	gs_eparam_t *image_param = nullptr;
	gs_eparam_t *step_param = nullptr;
	gs_texrender_t *first = nullptr;
	gs_texrender_t *second = nullptr;

	std::mutex target_mutex;
	OBSWeakSourceAutoRelease target;
};

void *fill_create(obs_data_t *settings, obs_source_t *source)
{
	auto *fill = new FramingFill;
	fill->self = source;
	fill->width = static_cast<uint32_t>(std::clamp<long long>(obs_data_get_int(settings, "width"), 1, 16384));
	fill->height = static_cast<uint32_t>(std::clamp<long long>(obs_data_get_int(settings, "height"), 1, 16384));
	fill->blur = obs_data_get_bool(settings, "blur");
	fill->color = static_cast<uint32_t>(obs_data_get_int(settings, "color"));
	if (!fill->blur)
		return fill;

	if (blur_effect_path.empty()) {
		nb_log(LOG_WARNING, "Blurred fill — no effect file, the fill shows its colour");
		return fill;
	}
	obs_enter_graphics();
	char *errors = nullptr;
	fill->effect = gs_effect_create_from_file(blur_effect_path.c_str(), &errors);
	if (fill->effect) {
		fill->image_param = gs_effect_get_param_by_name(fill->effect, "image");
		fill->step_param = gs_effect_get_param_by_name(fill->effect, "texel_step");
		fill->first = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
		fill->second = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	}
	obs_leave_graphics();
	if (!fill->effect)
		nb_log(LOG_WARNING, "Blurred fill — effect '%s' not loaded (%s), the fill shows its colour",
		       blur_effect_path.c_str(), errors ? errors : "no such file");
	bfree(errors);
	return fill;
}

void fill_destroy(void *data)
{
	auto *fill = static_cast<FramingFill *>(data);
	if (fill->effect || fill->first || fill->second) {
		obs_enter_graphics();
		gs_texrender_destroy(fill->first);
		gs_texrender_destroy(fill->second);
		gs_effect_destroy(fill->effect);
		obs_leave_graphics();
	}
	delete fill;
}

uint32_t fill_width(void *data)
{
	return static_cast<FramingFill *>(data)->width;
}

uint32_t fill_height(void *data)
{
	return static_cast<FramingFill *>(data)->height;
}

void draw_color(const FramingFill &fill)
{
	gs_effect_t *solid = obs_get_base_effect(OBS_EFFECT_SOLID);
	vec4 color;
	vec4_from_rgba(&color, fill.color);
	gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &color);
	while (gs_effect_loop(solid, "Solid"))
		gs_draw_sprite(nullptr, 0, fill.width, fill.height);
}

// One direction of the blur from `from` into `to`, both small x small.
bool blur_pass(FramingFill &fill, gs_texrender_t *from, gs_texrender_t *to, uint32_t cx, uint32_t cy, float dx,
	       float dy)
{
	gs_texture_t *source = gs_texrender_get_texture(from);
	if (!source)
		return false;
	gs_texrender_reset(to);
	if (!gs_texrender_begin(to, cx, cy))
		return false;
	gs_ortho(0.0f, static_cast<float>(cx), 0.0f, static_cast<float>(cy), -100.0f, 100.0f);
	vec2 step;
	vec2_set(&step, dx * blur_spread / static_cast<float>(cx), dy * blur_spread / static_cast<float>(cy));
	gs_effect_set_texture(fill.image_param, source);
	gs_effect_set_vec2(fill.step_param, &step);
	while (gs_effect_loop(fill.effect, "Draw"))
		gs_draw_sprite(source, 0, cx, cy);
	gs_texrender_end(to);
	return true;
}

// The small blurred texture stretched over the frame, only where the fitted
// source does not lie over it: above and below a wide one, beside a tall one.
// Each part reaches one texel under the source, so no seam opens.
void draw_around(const FramingFill &fill, gs_texture_t *texture, uint32_t cx, uint32_t cy, const Placement &fit,
		 uint32_t sw, uint32_t sh)
{
	const float kx = static_cast<float>(cx) / static_cast<float>(fill.width);
	const float ky = static_cast<float>(cy) / static_cast<float>(fill.height);
	const float left = fit.x * kx, right = (fit.x + sw * fit.scale) * kx;
	const float top = fit.y * ky, bottom = (fit.y + sh * fit.scale) * ky;
	auto texel = [](float v, uint32_t limit) {
		return static_cast<uint32_t>(std::clamp(v, 0.0f, static_cast<float>(limit)));
	};

	struct Part {
		uint32_t x, y, w, h;
	} parts[2];
	size_t count = 0;
	if (left <= 0.5f && right >= cx - 0.5f) {
		const uint32_t top_end = texel(std::ceil(top), cy);
		const uint32_t bottom_start = texel(std::floor(bottom), cy);
		if (top_end > 0)
			parts[count++] = {0, 0, cx, top_end};
		if (bottom_start < cy)
			parts[count++] = {0, bottom_start, cx, cy - bottom_start};
	} else {
		const uint32_t left_end = texel(std::ceil(left), cx);
		const uint32_t right_start = texel(std::floor(right), cx);
		if (left_end > 0)
			parts[count++] = {0, 0, left_end, cy};
		if (right_start < cx)
			parts[count++] = {right_start, 0, cx - right_start, cy};
	}

	gs_effect_t *draw = obs_get_base_effect(OBS_EFFECT_DEFAULT);
	gs_effect_set_texture(gs_effect_get_param_by_name(draw, "image"), texture);
	gs_matrix_push();
	gs_matrix_scale3f(1.0f / kx, 1.0f / ky, 1.0f);
	while (gs_effect_loop(draw, "Draw")) {
		for (size_t i = 0; i < count; i++) {
			gs_matrix_push();
			gs_matrix_translate3f(static_cast<float>(parts[i].x), static_cast<float>(parts[i].y), 0.0f);
			gs_draw_sprite_subregion(texture, 0, parts[i].x, parts[i].y, parts[i].w, parts[i].h);
			gs_matrix_pop();
		}
	}
	gs_matrix_pop();
}

// The target covering the frame, drawn small, blurred, and stretched back
// over the frame. False when there is nothing to blur.
bool draw_blurred(FramingFill &fill)
{
	if (!fill.effect || !fill.first || !fill.second)
		return false;
	OBSSourceAutoRelease target;
	{
		std::lock_guard<std::mutex> lock(fill.target_mutex);
		target = obs_weak_source_get_source(fill.target);
	}
	if (!target || obs_source_removed(target))
		return false;
	const uint32_t sw = obs_source_get_width(target);
	const uint32_t sh = obs_source_get_height(target);
	if (sw == 0 || sh == 0)
		return false;

	const uint32_t cx = std::max<uint32_t>(1, fill.width / blur_divisor);
	const uint32_t cy = std::max<uint32_t>(1, fill.height / blur_divisor);
	const Placement cover = compute_cover_placement(fill.width, fill.height, sw, sh);

	gs_blend_state_push();
	gs_texrender_reset(fill.first);
	if (!gs_texrender_begin(fill.first, cx, cy)) {
		gs_blend_state_pop();
		return false;
	}
	vec4 black;
	vec4_set(&black, 0.0f, 0.0f, 0.0f, 1.0f);
	gs_clear(GS_CLEAR_COLOR, &black, 0.0f, 0);
	// Frame coordinates onto the small texture.
	gs_ortho(0.0f, static_cast<float>(fill.width), 0.0f, static_cast<float>(fill.height), -100.0f, 100.0f);
	gs_reset_blend_state();
	gs_matrix_push();
	gs_matrix_identity();
	gs_matrix_translate3f(cover.x, cover.y, 0.0f);
	gs_matrix_scale3f(cover.scale, cover.scale, 1.0f);
	obs_source_video_render(target);
	gs_matrix_pop();
	gs_texrender_end(fill.first);

	// The passes replace what they draw over.
	gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
	bool blurred = true;
	for (int pass = 0; pass < blur_passes && blurred; pass++)
		blurred = blur_pass(fill, fill.first, fill.second, cx, cy, 1.0f, 0.0f) &&
			  blur_pass(fill, fill.second, fill.first, cx, cy, 0.0f, 1.0f);
	gs_blend_state_pop();
	if (!blurred)
		return false;

	gs_texture_t *result = gs_texrender_get_texture(fill.first);
	if (!result)
		return false;
	draw_around(fill, result, cx, cy, compute_fit_placement(fill.width, fill.height, sw, sh), sw, sh);
	return true;
}

void fill_render(void *data, gs_effect_t *)
{
	auto *fill = static_cast<FramingFill *>(data);
	// Opaque, written as it is.
	const bool previous_srgb = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(false);
	gs_blend_state_push();
	gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
	if (!fill->blur || !draw_blurred(*fill))
		draw_color(*fill);
	gs_blend_state_pop();
	gs_enable_framebuffer_srgb(previous_srgb);
}

} // namespace

void register_framing_fill_source(const std::string &effect_path)
{
	blur_effect_path = effect_path;
	// A host started again in the same process keeps the registered type.
	if (obs_source_get_display_name(framing_fill_source_id))
		return;
	obs_source_info info = {};
	info.id = framing_fill_source_id;
	info.type = OBS_SOURCE_TYPE_INPUT;
	// Disabled: the host never offers it to the user.
	info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_CAP_DISABLED |
			    OBS_SOURCE_DO_NOT_DUPLICATE;
	info.get_name = [](void *) {
		return "Vertical framing fill";
	};
	info.create = fill_create;
	info.destroy = fill_destroy;
	info.get_width = fill_width;
	info.get_height = fill_height;
	info.video_render = fill_render;
	obs_register_source(&info);
}

bool is_framing_fill(obs_source_t *source)
{
	const char *id = source ? obs_source_get_id(source) : nullptr;
	return id && strcmp(id, framing_fill_source_id) == 0;
}

OBSSourceAutoRelease create_framing_fill(obs_source_t *target, uint32_t width, uint32_t height, bool blur,
					 uint32_t color)
{
	if (!obs_source_get_display_name(framing_fill_source_id)) {
		nb_log(LOG_WARNING, "Framing fill not registered — the fitted source shows on black");
		return nullptr;
	}
	OBSDataAutoRelease settings = obs_data_create();
	obs_data_set_int(settings, "width", width);
	obs_data_set_int(settings, "height", height);
	obs_data_set_bool(settings, "blur", blur);
	obs_data_set_int(settings, "color", color);
	OBSSourceAutoRelease fill =
		obs_source_create_private(framing_fill_source_id, "vertical framing fill", settings);
	if (!fill || !is_framing_fill(fill))
		return nullptr;
	auto *data = static_cast<FramingFill *>(obs_obj_get_data(fill));
	if (data && target) {
		std::lock_guard<std::mutex> lock(data->target_mutex);
		data->target = obs_source_get_weak_source(target);
	}
	return fill;
}

bool framing_fill_settings(obs_source_t *fill, bool &blur, uint32_t &color)
{
	if (!is_framing_fill(fill))
		return false;
	auto *data = static_cast<FramingFill *>(obs_obj_get_data(fill));
	if (!data)
		return false;
	blur = data->blur;
	color = data->color;
	return true;
}

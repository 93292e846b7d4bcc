/*
 * Creates the host sources the canvas tests place in scenes, and reads back what the host then
 * holds: scene items, names and pixels. Sources come back in auto-release handles, so the caller's
 * handle keeps each alive until it is dropped or passed to discard. Both render_view and
 * render_source go through render_frame, which draws into an offscreen texture, copies it to a
 * staging surface and then into CPU memory.
 */
#include "canvas-fixtures.hpp"

#include <functional>

#include <cstring>
#include <mutex>

#include <graphics/graphics.h>
#include <graphics/vec4.h>

namespace canvastest {

OBSSourceAutoRelease make_color_source(const std::string &name, uint32_t width, uint32_t height, uint32_t color)
{
	OBSDataAutoRelease settings = obs_data_create();
	obs_data_set_int(settings, "color", color);
	obs_data_set_int(settings, "width", width);
	obs_data_set_int(settings, "height", height);
	return obs_source_create("color_source_v3", name.c_str(), settings, nullptr);
}

OBSSourceAutoRelease make_empty_image_source(const std::string &name)
{
	return obs_source_create("image_source", name.c_str(), nullptr, nullptr);
}

namespace {

// An input that only has audio, registered by the tests themselves.
const char *audio_source_id = "nbtest_audio_source";

void register_audio_source_type()
{
	static std::once_flag once;
	// The source type belongs to the whole process, so it is registered once however many sources
	// the tests create.
	std::call_once(once, [] {
		obs_source_info info = {};
		info.id = audio_source_id;
		info.type = OBS_SOURCE_TYPE_INPUT;
		info.output_flags = OBS_SOURCE_AUDIO;
		info.get_name = [](void *) {
			return "Test audio";
		};
		// The host takes a null result as a failed creation. Returning the source pointer gives it
		// a non-null value with nothing allocated, so destroy has nothing to free.
		info.create = [](obs_data_t *, obs_source_t *source) -> void * {
			return source;
		};
		info.destroy = [](void *) {
		};
		obs_register_source(&info);
	});
}

} // namespace

OBSSourceAutoRelease make_audio_source(const std::string &name)
{
	register_audio_source_type();
	return obs_source_create(audio_source_id, name.c_str(), nullptr, nullptr);
}

void add_at(obs_scene_t *scene, obs_source_t *source, float x, float y)
{
	obs_sceneitem_t *item = obs_scene_add(scene, source);
	vec2 pos = {};
	pos.x = x;
	pos.y = y;
	obs_sceneitem_set_pos(item, &pos);
}

std::vector<ItemInfo> scene_items(obs_scene_t *scene)
{
	std::vector<ItemInfo> items;
	obs_scene_enum_items(
		scene,
		[](obs_scene_t *, obs_sceneitem_t *item, void *param) {
			ItemInfo entry = {};
			// A borrowed pointer: the entry takes no reference and is valid only while something
			// else, such as the scene, keeps the source alive.
			entry.source = obs_sceneitem_get_source(item);
			obs_sceneitem_get_info2(item, &entry.info);
			static_cast<std::vector<ItemInfo> *>(param)->push_back(entry);
			return true;
		},
		&items);
	return items;
}

std::string channel0_name(VerticalCanvas &canvas)
{
	obs_view_t *view = VerticalCanvasProbe::view(canvas);
	if (!view)
		return {};
	OBSSourceAutoRelease source = obs_view_get_source(view, 0);
	// The getter adds a reference, which the handle takes over as it lets go of the transition.
	if (source && obs_source_get_type(source) == OBS_SOURCE_TYPE_TRANSITION)
		source = obs_transition_get_active_source(source);
	return source ? obs_source_get_name(source) : std::string();
}

std::vector<std::string> host_scene_names()
{
	std::vector<std::string> names;
	obs_enum_scenes(
		[](void *param, obs_source_t *source) {
			static_cast<std::vector<std::string> *>(param)->push_back(obs_source_get_name(source));
			return true;
		},
		&names);
	return names;
}

bool has_active_audio_bit(obs_source_t *source)
{
	return (obs_source_get_audio_mixers(source) & ACTIVE_SCENE_AUDIO_MIXER) != 0;
}

void discard(OBSSourceAutoRelease &source)
{
	// Removal comes first because it needs the reference the reset drops. An empty handle is left
	// alone, so a second call does nothing.
	if (source)
		obs_source_remove(source);
	source = nullptr;
}

// Any failed step leaves the frame at width 0 with no pixels, which callers must check before
// using pixel().
Frame render_frame(const std::function<void()> &draw, uint32_t width, uint32_t height)
{
	Frame frame;
	obs_enter_graphics();
	gs_texrender_t *texrender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	gs_stagesurf_t *stage = gs_stagesurface_create(width, height, GS_RGBA);
	if (texrender && stage && gs_texrender_begin(texrender, width, height)) {
		// The same set-up as the host's own mix render: canvas pixels, opaque black.
		vec4 black;
		vec4_set(&black, 0.0f, 0.0f, 0.0f, 1.0f);
		gs_clear(GS_CLEAR_COLOR, &black, 1.0f, 0);
		gs_ortho(0.0f, float(width), 0.0f, float(height), -100.0f, 100.0f);
		gs_blend_state_push();
		gs_reset_blend_state();
		draw();
		gs_blend_state_pop();
		gs_texrender_end(texrender);

		gs_stage_texture(stage, gs_texrender_get_texture(texrender));
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		if (gs_stagesurface_map(stage, &data, &linesize)) {
			frame.width = width;
			frame.height = height;
			// The copy is tightly packed, while mapped rows may be padded, so each row starts at
			// its own linesize offset. At width 108 a packed row is 432 bytes, and row 2 goes to
			// byte 864.
			frame.rgba.resize(size_t(width) * height * 4);
			for (uint32_t y = 0; y < height; y++)
				memcpy(&frame.rgba[size_t(y) * width * 4], data + size_t(y) * linesize,
				       size_t(width) * 4);
			gs_stagesurface_unmap(stage);
		}
	}
	// Reached on failure as well, and still inside the graphics context, which freeing these
	// objects needs.
	gs_stagesurface_destroy(stage);
	gs_texrender_destroy(texrender);
	obs_leave_graphics();
	return frame;
}

Frame render_view(obs_view_t *view, uint32_t width, uint32_t height)
{
	return render_frame([view] { obs_view_render(view); }, width, height);
}

Frame render_source(obs_source_t *source, uint32_t width, uint32_t height)
{
	return render_frame([source] { obs_source_video_render(source); }, width, height);
}

} // namespace canvastest

#pragma once

// What the canvas tests share: real host sources of known size, the view and
// private scenes of a canvas as the host sees them, and one read-back frame.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <obs.h>
#include <obs.hpp>

#include "canvas/vertical-canvas.hpp"

// Reaches the host objects a canvas owns, so that tests ask the host itself.
class VerticalCanvasProbe {
public:
	static obs_view_t *view(VerticalCanvas &canvas)
	{
		std::lock_guard<std::mutex> lock(canvas.mutex_);
		return canvas.view_;
	}
	// The transition on channel 0, or null.
	static obs_source_t *transition(VerticalCanvas &canvas)
	{
		std::lock_guard<std::mutex> lock(canvas.mutex_);
		return canvas.transition_.source();
	}
	// The private scene of the vertical scene called `name`, or null.
	static obs_scene_t *private_scene(VerticalCanvas &canvas, const std::string &name)
	{
		std::lock_guard<std::mutex> lock(canvas.mutex_);
		for (const VerticalScene &scene : canvas.scenes_)
			if (scene.name == name)
				return scene.scene;
		return nullptr;
	}
	// The filter that draws the private scene of `name`, or null.
	static obs_source_t *scene_draw(VerticalCanvas &canvas, const std::string &name)
	{
		std::lock_guard<std::mutex> lock(canvas.mutex_);
		for (const VerticalScene &scene : canvas.scenes_)
			if (scene.name == name)
				return scene.draw;
		return nullptr;
	}
};

namespace canvastest {

// The UI thread's queue as the canvas sees it: tasks posted from any thread,
// run by the test (the UI thread) when it drains the queue.
class UiQueue {
public:
	VerticalCanvas::UiPoster poster()
	{
		return [this](std::function<void()> task) {
			std::lock_guard<std::mutex> lock(mutex);
			tasks.push_back(std::move(task));
		};
	}
	size_t drain()
	{
		size_t ran = 0;
		for (;;) {
			std::vector<std::function<void()>> batch;
			{
				std::lock_guard<std::mutex> lock(mutex);
				batch.swap(tasks);
			}
			if (batch.empty())
				return ran;
			for (auto &task : batch)
				task();
			ran += batch.size();
		}
	}
	size_t pending()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return tasks.size();
	}

private:
	std::mutex mutex;
	std::vector<std::function<void()>> tasks;
};

// Colours as the host's colour source takes them: 0xAABBGGRR.
inline constexpr uint32_t red = 0xFF0000FF;
inline constexpr uint32_t blue = 0xFFFF0000;
inline constexpr uint32_t white = 0xFFFFFFFF;

// A public colour source of the given size.
OBSSourceAutoRelease make_color_source(const std::string &name, uint32_t width, uint32_t height,
				       uint32_t color = white);
// A public source of no size, as the host's image source without a file.
OBSSourceAutoRelease make_empty_image_source(const std::string &name);
// A public source with audio of its own (a host scene takes no mixer set).
OBSSourceAutoRelease make_audio_source(const std::string &name);
// A public OBS scene (the host's base size, 1920 x 1080). The host's main
// canvas keeps its own reference to a public scene until it is removed, so
// the scene is removed when this goes.
class TestScene {
public:
	explicit TestScene(const std::string &name) : scene_(obs_scene_create(name.c_str())) {}
	~TestScene()
	{
		if (scene_)
			obs_source_remove(obs_scene_get_source(scene_));
	}
	TestScene(const TestScene &) = delete;
	TestScene &operator=(const TestScene &) = delete;
	operator obs_scene_t *() const { return scene_; }
	obs_source_t *source() const { return obs_scene_get_source(scene_); }

private:
	OBSSceneAutoRelease scene_;
};
// Adds `source` to `scene` at (x, y), unscaled.
void add_at(obs_scene_t *scene, obs_source_t *source, float x, float y);

// The items of a scene, in order, each with its transform.
struct ItemInfo {
	obs_source_t *source;
	obs_transform_info info;
};
std::vector<ItemInfo> scene_items(obs_scene_t *scene);

// Host name of what channel 0 of the canvas's view shows (through a
// transition there, the scene it shows or moves to); empty when nothing.
std::string channel0_name(VerticalCanvas &canvas);
// Names of the scenes in the host's own scene list.
std::vector<std::string> host_scene_names();

bool has_active_audio_bit(obs_source_t *source);

// Lets go of a test's public source: off the host's list, reference dropped.
void discard(OBSSourceAutoRelease &source);

// One frame of the view rendered at the canvas size into RGBA, rows top down.
struct Frame {
	uint32_t width = 0, height = 0;
	std::vector<uint8_t> rgba;
	const uint8_t *pixel(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};
Frame render_view(obs_view_t *view, uint32_t width, uint32_t height);
// `draw` (on the graphics context, canvas pixels, on opaque black) read back.
Frame render_frame(const std::function<void()> &draw, uint32_t width, uint32_t height);
// One source drawn as a preview draws it: in the canvas's own coordinates.
Frame render_source(obs_source_t *source, uint32_t width, uint32_t height);

} // namespace canvastest

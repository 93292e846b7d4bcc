#pragma once

#include <cstdint>

#include "base/defaults.hpp"

// The vertical canvas's size, frame rate and audio switch. Built once from the
// profile and never changed afterwards, so it is read without a lock.
struct CanvasConfig {
	uint32_t width = default_canvas_width;
	uint32_t height = default_canvas_height;
	uint32_t fps_num = default_fps_num;
	uint32_t fps_den = default_fps_den;
	// The canvas renders with the host's main frames (fps_num / fps_den is
	// the main rate); its stream takes every frame_rate_divisor-th of them.
	uint32_t frame_rate_divisor = 1;
	// Put the active vertical scene's OBS scene on host audio track 6.
	bool use_active_scene_audio = default_use_active_scene_audio;
};

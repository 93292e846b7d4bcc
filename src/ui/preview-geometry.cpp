#include "ui/preview-geometry.hpp"

#include <algorithm>
#include <cmath>

#include "canvas/placement.hpp"

// QWIDGETSIZE_MAX, without pulling Qt into a host-free file.
static constexpr int no_width_limit = 16777215;

PreviewViewport compute_preview_viewport(uint32_t cx, uint32_t cy, uint32_t cw, uint32_t ch)
{
	PreviewViewport viewport;
	if (cw == 0 || ch == 0)
		return viewport;
	const float k = std::min(static_cast<float>(cy) / static_cast<float>(ch),
				 static_cast<float>(cx) / static_cast<float>(cw));
	viewport.width = static_cast<uint32_t>(k * static_cast<float>(cw));
	viewport.height = static_cast<uint32_t>(k * static_cast<float>(ch));
	// Guarded so that a rounding above the display cannot wrap the origin.
	viewport.x = viewport.width < cx ? (cx - viewport.width) >> 1 : 0;
	viewport.y = viewport.height < cy ? (cy - viewport.height) >> 1 : 0;
	return viewport;
}

namespace {

// A pan that moves the picture by `moved` canvas pixels along a side where
// the framed source is `scaled` and the frame `frame` long: the placement's
// offset is (frame - scaled) / 2 * (1 + pan).
float panned_by(float pan, float moved, float frame, float scaled)
{
	const float overhang = scaled - frame;
	if (overhang <= 0.0f)
		return pan;
	return pan - 2.0f * moved / overhang;
}

} // namespace

Framing drag_framing(const Framing &start, float dx, float dy, uint32_t viewport_width, uint32_t cw, uint32_t ch,
		     uint32_t sw, uint32_t sh)
{
	const Framing from = clamp_framing(start);
	if (from.mode != FramingMode::cover || viewport_width == 0 || cw == 0 || ch == 0 || sw == 0 || sh == 0)
		return from;
	const float canvas_per_pixel = static_cast<float>(cw) / static_cast<float>(viewport_width);
	const float scale = compute_cover_placement(cw, ch, sw, sh).scale * from.zoom;
	Framing next = from;
	next.pan_x =
		panned_by(from.pan_x, dx * canvas_per_pixel, static_cast<float>(cw), static_cast<float>(sw) * scale);
	next.pan_y =
		panned_by(from.pan_y, dy * canvas_per_pixel, static_cast<float>(ch), static_cast<float>(sh) * scale);
	return clamp_framing(next);
}

Framing wheel_framing(const Framing &start, float notches)
{
	Framing next = clamp_framing(start);
	if (next.mode != FramingMode::cover)
		return next;
	next.zoom *= std::pow(wheel_zoom_step, notches);
	return clamp_framing(next);
}

int preview_width_cap(int height)
{
	return height * 9 / 16;
}

int preview_max_width(int width, int height, int current_max)
{
	const int cap = preview_width_cap(height);
	if (width > cap)
		return cap;
	if (width < cap)
		return no_width_limit;
	return current_max;
}

PreviewRect fit_preview(int width, int height)
{
	PreviewRect rect;
	if (width <= 0 || height <= 0)
		return rect;
	if (static_cast<long long>(width) * 16 <= static_cast<long long>(height) * 9) {
		// Narrow: the full width, the height rounded up so that the width
		// stays within the cap of the height (never past the frame: the
		// exact height is at most the frame's).
		rect.width = width;
		rect.height = static_cast<int>((static_cast<long long>(width) * 16 + 8) / 9);
		if (preview_width_cap(rect.height) < width)
			rect.height++;
		rect.height = std::min(rect.height, height);
	} else {
		// Wide: the full height, the width at its cap.
		rect.height = height;
		rect.width = preview_width_cap(height);
	}
	rect.x = (width - rect.width) / 2;
	rect.y = (height - rect.height) / 2;
	return rect;
}

int fitting_columns(int width, int cell, int spacing, int most)
{
	if (most <= 1 || cell <= 0)
		return 1;
	const int fit = (width + spacing) / (cell + spacing);
	return std::clamp(fit, 1, most);
}

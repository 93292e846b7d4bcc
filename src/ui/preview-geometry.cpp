#include "ui/preview-geometry.hpp"

#include <algorithm>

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

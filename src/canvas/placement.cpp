#include "canvas/placement.hpp"

#include <algorithm>

Placement compute_cover_placement(uint32_t width, uint32_t height, uint32_t sw, uint32_t sh)
{
	const float cw = static_cast<float>(width);
	const float ch = static_cast<float>(height);
	const float fw = static_cast<float>(sw);
	const float fh = static_cast<float>(sh);

	Placement p;
	// Cover, not fit: the larger ratio fills the frame in both directions.
	p.scale = (sw == 0 || sh == 0) ? 1.0f : std::max(ch / fh, cw / fw);
	p.x = (cw - fw * p.scale) * 0.5f;
	p.y = (ch - fh * p.scale) * 0.5f;
	return p;
}

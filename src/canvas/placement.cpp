#include "canvas/placement.hpp"

#include <algorithm>

namespace {

// Top-left corner of a side of `scaled` on a side of `frame`: centred at pan
// 0, flush with one edge at -1 and +1. Where the source is no larger than
// the frame it stays centred.
float panned_offset(float frame, float scaled, float pan)
{
	const float centred = (frame - scaled) * 0.5f;
	if (centred >= 0.0f)
		return centred;
	// centred * (1 + pan) runs from 0 (left/top edge) to frame - scaled
	// (right/bottom edge); clamped against rounding so no gap ever opens.
	const float offset = centred * (1.0f + pan);
	return std::clamp(offset, frame - scaled, 0.0f);
}

} // namespace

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

Placement compute_fit_placement(uint32_t width, uint32_t height, uint32_t sw, uint32_t sh)
{
	const float cw = static_cast<float>(width);
	const float ch = static_cast<float>(height);
	const float fw = static_cast<float>(sw);
	const float fh = static_cast<float>(sh);

	Placement p;
	// The smaller ratio: the whole source inside the frame.
	p.scale = (sw == 0 || sh == 0) ? 1.0f : std::min(ch / fh, cw / fw);
	p.x = (cw - fw * p.scale) * 0.5f;
	p.y = (ch - fh * p.scale) * 0.5f;
	return p;
}

Placement compute_placement(uint32_t width, uint32_t height, uint32_t sw, uint32_t sh, const Framing &framing)
{
	const Framing f = clamp_framing(framing);
	if (f.mode != FramingMode::cover)
		return compute_fit_placement(width, height, sw, sh);

	Placement p = compute_cover_placement(width, height, sw, sh);
	if (sw == 0 || sh == 0 || (f.pan_x == 0.0f && f.pan_y == 0.0f && f.zoom == 1.0f))
		return p;

	p.scale *= f.zoom;
	p.x = panned_offset(static_cast<float>(width), static_cast<float>(sw) * p.scale, f.pan_x);
	p.y = panned_offset(static_cast<float>(height), static_cast<float>(sh) * p.scale, f.pan_y);
	return p;
}

#pragma once

#include <cstdint>

#include "canvas/framing.hpp"

// Where a source of sw x sh goes on a canvas of width x height: its top-left
// corner and one scale factor for both directions. What overhangs is cut off
// by the canvas edges.
struct Placement {
	float scale = 1.0f;
	float x = 0.0f;
	float y = 0.0f;
};

// Scaled by one factor so that it covers the whole frame, and centred.
// Single precision throughout, nothing rounded. A source reporting a zero
// side is left unscaled and centred.
Placement compute_cover_placement(uint32_t width, uint32_t height, uint32_t sw, uint32_t sh);

// The source's own item under a framing (clamped first):
// - cover: the cover scale times the zoom; the pan moves the crop from one
//   edge of the source (-1) to the other (+1), and the zoom keeps the pan
//   point where it is. The source always covers the whole frame. At pan 0
//   and zoom 1 exactly compute_cover_placement().
// - fit and blurred fill: the whole source, as large as fits (the frame's
//   width for a source wider than the frame), centred.
// A source with a zero side is left unscaled and centred in every mode.
Placement compute_placement(uint32_t width, uint32_t height, uint32_t sw, uint32_t sh, const Framing &framing);

// The fit rule alone.
Placement compute_fit_placement(uint32_t width, uint32_t height, uint32_t sw, uint32_t sh);

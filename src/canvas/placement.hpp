#pragma once

#include <cstdint>

// Where a source of sw x sh goes on a canvas of width x height: scaled by one
// factor so that it covers the whole frame, and centred; what overhangs is
// cut off by the canvas edges.
struct Placement {
	float scale = 1.0f;
	float x = 0.0f;
	float y = 0.0f;
};

// Single precision throughout, nothing rounded. A source reporting a zero
// side is left unscaled and centred.
Placement compute_cover_placement(uint32_t width, uint32_t height, uint32_t sw, uint32_t sh);

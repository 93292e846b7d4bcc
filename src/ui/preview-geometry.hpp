#pragma once

#include <cstdint>

#include "canvas/framing.hpp"

// Where the canvas goes inside the preview's display: the largest rectangle of
// the canvas's aspect ratio that fits, centred (letterbox or pillarbox).
struct PreviewViewport {
	uint32_t x = 0;
	uint32_t y = 0;
	uint32_t width = 0;
	uint32_t height = 0;
};

// Display cx x cy, canvas cw x ch; single-precision scale, the size truncated
// and the origin halved in integers. Both canvas sides must be non-zero.
PreviewViewport compute_preview_viewport(uint32_t cx, uint32_t cy, uint32_t cw, uint32_t ch);

// The framing after the pointer moved (dx, dy) display pixels while dragging
// from `start` across a viewport `viewport_width` pixels wide showing a
// canvas cw x ch, in which a source sw x sh is framed: the picture follows
// the pointer. Only a cover pans, and only along a side where the source
// overhangs the frame; the result is clamped.
Framing drag_framing(const Framing &start, float dx, float dy, uint32_t viewport_width, uint32_t cw, uint32_t ch,
		     uint32_t sw, uint32_t sh);

// The framing after `notches` wheel notches (positive: closer), each one
// zooming a cover by wheel_zoom_step, clamped; other modes stay as they are.
inline constexpr float wheel_zoom_step = 1.1f;
Framing wheel_framing(const Framing &start, float notches);

// The widest a preview of that height may be to keep the canvas's 9:16 shape.
int preview_width_cap(int height);

// The maximum width the preview sets after a resize to width x height while
// its maximum width is current_max. Wider than the cap: the cap. Narrower:
// no limit, so that the layout may widen it again. Exactly at the cap: kept
// as it is, which is what lets the layout come to rest; lifting the limit
// there would let the layout widen the widget past the cap, which would put
// the cap back, and so on without end.
int preview_max_width(int width, int height, int current_max);

// Where a preview of the canvas's 9:16 shape goes in a frame width x height:
// the largest such rectangle that fits, centred; the rest of the frame is the
// letterbox. The side that fills the frame is exact and the other is rounded
// so that the shape is 9:16 within a pixel and the width never exceeds
// preview_width_cap of the height.
struct PreviewRect {
	int x = 0;
	int y = 0;
	int width = 0;
	int height = 0;
};
PreviewRect fit_preview(int width, int height);

// How many columns of cells `cell` wide, `spacing` apart, fit in `width`:
// at most `most`, never fewer than one.
int fitting_columns(int width, int cell, int spacing, int most);

#pragma once

#include <cstdint>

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

// The widest a preview of that height may be to keep the canvas's 9:16 shape.
int preview_width_cap(int height);

// The maximum width the preview sets after a resize to width x height while
// its maximum width is current_max. Wider than the cap: the cap. Narrower:
// no limit, so that the layout may widen it again. Exactly at the cap: kept
// as it is, which is what lets the layout come to rest; lifting the limit
// there would let the layout widen the widget past the cap, which would put
// the cap back, and so on without end.
int preview_max_width(int width, int height, int current_max);

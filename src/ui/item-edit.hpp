#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Editing a vertical scene's items in the preview, without the host: an
// item's box in canvas pixels, the preview's canvas-to-widget mapping, what
// lies under the pointer and what a drag or a key makes of an item. The
// preview editor reads the items from the host, asks these functions and
// writes the result back; nothing here draws or touches libobs.
//
// Items are placed by their top-left corner (the host's default alignment)
// with no rotation.

struct EditPoint {
	float x = 0.0f;
	float y = 0.0f;
};

struct EditCrop {
	int left = 0;
	int top = 0;
	int right = 0;
	int bottom = 0;
};

struct EditItem {
	EditPoint pos;               // top-left corner, canvas pixels
	EditPoint scale{1.0f, 1.0f}; // of the cropped source
	uint32_t width = 0;          // the source's own size, before crop
	uint32_t height = 0;
	EditCrop crop;           // source pixels
	bool has_bounds = false; // a bounding box sizes the item instead of scale
	EditPoint bounds;        // its size, canvas pixels
	bool visible = true;
	bool locked = false;
	bool movable = true; // false: selectable only (the OBS scene the canvas frames)
};

struct EditBox {
	float x = 0.0f;
	float y = 0.0f;
	float width = 0.0f;
	float height = 0.0f;
};

// The item's box on the canvas.
EditBox item_box(const EditItem &item);

// Where the canvas lies in the widget: widget = origin + canvas * scale.
struct CanvasMapping {
	float x = 0.0f;
	float y = 0.0f;
	float scale = 1.0f; // widget pixels per canvas pixel, > 0
};

EditPoint to_widget(const CanvasMapping &m, EditPoint canvas);
EditPoint to_canvas(const CanvasMapping &m, EditPoint widget);

// The eight handles of a selected box, and its body.
enum class EditHandle {
	none,
	top_left,
	top,
	top_right,
	right,
	bottom_right,
	bottom,
	bottom_left,
	left,
	body,
};

// How far from a handle's centre it still takes the pointer, and how close
// an edge comes to the frame's edge or centre before it snaps there, both in
// widget pixels.
inline constexpr float handle_reach_px = 6.0f;
inline constexpr float snap_distance_px = 6.0f;

// A handle's centre on the canvas.
EditPoint handle_point(const EditBox &box, EditHandle handle);

struct EditHit {
	std::ptrdiff_t index = -1; // into the items, -1: nothing
	EditHandle handle = EditHandle::none;
};

// What lies under `widget` among `items`, listed bottom to top: first the
// handles of the selected item (when it is visible, unlocked and movable),
// then the topmost visible, unlocked item whose box holds the point.
EditHit hit_test(const std::vector<EditItem> &items, std::ptrdiff_t selected, const CanvasMapping &m, EditPoint widget);

struct EditKeys {
	bool shift = false; // resize: free the aspect; nudge: 10 px
	bool alt = false;   // edge and corner handles crop instead of resizing
};

// The item after dragging `handle` of `start` from `press` to `now` (both in
// widget pixels) on a canvas cw x ch shown through `m`. The body moves, with
// the box's edges and centre snapping to the frame's edges and centre; a
// handle resizes from the opposite side keeping the aspect unless Shift is
// held, or with Alt crops the source on the dragged sides. An item that is
// locked or not movable comes back unchanged.
EditItem drag_item(const EditItem &start, EditHandle handle, EditPoint press, EditPoint now, EditKeys keys,
		   const CanvasMapping &m, uint32_t cw, uint32_t ch);

// The item after an arrow key: (dx, dy) is the key's direction, -1, 0 or 1;
// one canvas pixel, ten with Shift.
EditItem nudge_item(const EditItem &item, int dx, int dy, bool shift);

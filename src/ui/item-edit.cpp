/*
 * Works out what a pointer drag or an arrow key makes of a scene item, as pure functions that keep
 * no state and return changed copies. A press goes through hit_test(), which yields an item and a
 * handle; drag_item() then turns the pointer's travel into canvas pixels and moves, resizes or
 * crops. Each drag result is computed from the item as it was at the press, so the caller must
 * keep that start item and not feed results back in. Box arithmetic rests on item_box(), and
 * with_box() is its inverse.
 */
#include "ui/item-edit.hpp"

#include <algorithm>
#include <cmath>

namespace {

// A dragged side stops this many canvas pixels short of the opposite one, so a resize cannot turn
// the box inside out.
constexpr float min_side = 1.0f;

// Converts before subtracting, since unsigned arithmetic would wrap: side 100 with crops 80 and 40
// gives -20, returned as 0.
float cropped(uint32_t side, int a, int b)
{
	return std::max(0.0f, static_cast<float>(side) - static_cast<float>(a) - static_cast<float>(b));
}

// A corner answers true for two of these four tests, so the code below can treat each axis on its
// own.
bool moves_left(EditHandle h)
{
	return h == EditHandle::top_left || h == EditHandle::left || h == EditHandle::bottom_left;
}
bool moves_right(EditHandle h)
{
	return h == EditHandle::top_right || h == EditHandle::right || h == EditHandle::bottom_right;
}
bool moves_top(EditHandle h)
{
	return h == EditHandle::top_left || h == EditHandle::top || h == EditHandle::top_right;
}
bool moves_bottom(EditHandle h)
{
	return h == EditHandle::bottom_left || h == EditHandle::bottom || h == EditHandle::bottom_right;
}

// The shift that brings the nearest of `edges` onto the nearest of
// `targets`, when it is within `reach`; 0 otherwise.
float snap_shift(const float (&edges)[3], const float (&targets)[3], float reach)
{
	float best = 0.0f;
	float best_distance = reach;
	bool found = false;
	for (float e : edges) {
		for (float t : targets) {
			const float d = std::fabs(t - e);
			// A distance equal to the reach still snaps, and on a tie the first pair found stays.
			// Edges 4, 103, 202 against targets 0, 200, 400 with reach 6: -4 is found first, then
			// -2 replaces it.
			if (d <= best_distance && (!found || d < best_distance)) {
				best = t - e;
				best_distance = d;
				found = true;
			}
		}
	}
	return found ? best : 0.0f;
}

// Stores the box's size where item_box() reads it: in the bounds, or else in the scale. A source
// 200 wide with 50 cropped away and a box 300 wide gets scale 300 / 150 = 2.
EditItem with_box(const EditItem &start, const EditBox &box)
{
	EditItem item = start;
	item.pos = {box.x, box.y};
	if (item.has_bounds) {
		item.bounds = {box.width, box.height};
		return item;
	}
	const float sw = cropped(start.width, start.crop.left, start.crop.right);
	const float sh = cropped(start.height, start.crop.top, start.crop.bottom);
	// When the crop leaves nothing there is nothing to divide by, and the old scale stays.
	if (sw > 0.0f)
		item.scale.x = box.width / sw;
	if (sh > 0.0f)
		item.scale.y = box.height / sh;
	return item;
}

// Moves only the sides the handle holds, then, if the aspect is kept, replaces both dimensions
// with the starting ones times a single factor.
EditItem resized(const EditItem &start, EditHandle handle, EditPoint d, bool keep_aspect)
{
	const EditBox b = item_box(start);
	float left = b.x, top = b.y, right = b.x + b.width, bottom = b.y + b.height;
	if (moves_left(handle))
		left = std::min(left + d.x, right - min_side);
	if (moves_right(handle))
		right = std::max(right + d.x, left + min_side);
	if (moves_top(handle))
		top = std::min(top + d.y, bottom - min_side);
	if (moves_bottom(handle))
		bottom = std::max(bottom + d.y, top + min_side);

	if (keep_aspect && b.width > 0.0f && b.height > 0.0f) {
		const bool horizontal = moves_left(handle) || moves_right(handle);
		const bool vertical = moves_top(handle) || moves_bottom(handle);
		// Growth per axis: a 200 x 100 box dragged at bottom_right by (100, 10) gives 1.5 and 1.1,
		// so 1.5 wins and the box becomes 300 x 150.
		const float fx = (right - left) / b.width;
		const float fy = (bottom - top) / b.height;
		// A corner follows the side that moved further; a side drags the
		// other dimension along from the box's top or left.
		float f = horizontal && vertical ? (std::fabs(fx - 1.0f) >= std::fabs(fy - 1.0f) ? fx : fy)
						 : (horizontal ? fx : fy);
		// Holds both dimensions at min_side or more: for a 200 x 50 box the factor stops at 0.02,
		// giving 4 x 1.
		f = std::max({f, min_side / b.width, min_side / b.height});
		const float w = b.width * f, h = b.height * f;
		if (moves_left(handle))
			left = right - w;
		else
			right = left + w;
		if (moves_top(handle))
			top = bottom - h;
		else
			bottom = top + h;
	}
	return with_box(start, {left, top, right - left, bottom - top});
}

// Needs a positive scale to turn canvas travel into source pixels; items sized by bounds come back
// unchanged.
EditItem cropped_by(const EditItem &start, EditHandle handle, EditPoint d)
{
	EditItem item = start;
	if (start.has_bounds || start.scale.x <= 0.0f || start.scale.y <= 0.0f)
		return item;
	// Whole source pixels; the dragged edge follows the pointer, the picture stays.
	const int dx = static_cast<int>(std::lround(d.x / start.scale.x));
	const int dy = static_cast<int>(std::lround(d.y / start.scale.y));
	const int w = static_cast<int>(start.width), h = static_cast<int>(start.height);
	if (moves_left(handle)) {
		// Leaves at least one source pixel: width 100 with 30 cropped on the right allows at most
		// 69 here. The inner max keeps the clamp's limits in order when the other crop already
		// covers the source.
		const int c = std::clamp(start.crop.left + dx, 0, std::max(0, w - start.crop.right - 1));
		item.crop.left = c;
		// Shifts by the crop actually applied after clamping, or the picture would slide. At scale
		// 2, a drag of 10 canvas pixels crops 5 source pixels and moves the corner by 10.
		item.pos.x = start.pos.x + static_cast<float>(c - start.crop.left) * start.scale.x;
	}
	// The sign is reversed because dragging right uncovers the source; the top-left corner does
	// not move.
	if (moves_right(handle))
		item.crop.right = std::clamp(start.crop.right - dx, 0, std::max(0, w - item.crop.left - 1));
	if (moves_top(handle)) {
		const int c = std::clamp(start.crop.top + dy, 0, std::max(0, h - start.crop.bottom - 1));
		item.crop.top = c;
		item.pos.y = start.pos.y + static_cast<float>(c - start.crop.top) * start.scale.y;
	}
	if (moves_bottom(handle))
		item.crop.bottom = std::clamp(start.crop.bottom - dy, 0, std::max(0, h - item.crop.top - 1));
	return item;
}

} // namespace

// With bounds, neither the crop nor the scale affects the box.
EditBox item_box(const EditItem &item)
{
	if (item.has_bounds)
		return {item.pos.x, item.pos.y, item.bounds.x, item.bounds.y};
	return {item.pos.x, item.pos.y, cropped(item.width, item.crop.left, item.crop.right) * item.scale.x,
		cropped(item.height, item.crop.top, item.crop.bottom) * item.scale.y};
}

EditPoint to_widget(const CanvasMapping &m, EditPoint c)
{
	return {m.x + c.x * m.scale, m.y + c.y * m.scale};
}

// Undoes to_widget(): origin 20 and scale 0.5 take widget 120 to canvas 200. A scale that is not
// positive counts as 1, to avoid dividing by zero.
EditPoint to_canvas(const CanvasMapping &m, EditPoint w)
{
	const float s = m.scale > 0.0f ? m.scale : 1.0f;
	return {(w.x - m.x) / s, (w.y - m.y) / s};
}

EditPoint handle_point(const EditBox &b, EditHandle h)
{
	const float l = b.x, r = b.x + b.width, t = b.y, bo = b.y + b.height;
	const float cx = b.x + b.width / 2.0f, cy = b.y + b.height / 2.0f;
	switch (h) {
	case EditHandle::top_left:
		return {l, t};
	case EditHandle::top:
		return {cx, t};
	case EditHandle::top_right:
		return {r, t};
	case EditHandle::right:
		return {r, cy};
	case EditHandle::bottom_right:
		return {r, bo};
	case EditHandle::bottom:
		return {cx, bo};
	case EditHandle::bottom_left:
		return {l, bo};
	case EditHandle::left:
		return {l, cy};
	// The body, and none, give the centre.
	default:
		return {cx, cy};
	}
}

EditHit hit_test(const std::vector<EditItem> &items, std::ptrdiff_t selected, const CanvasMapping &m, EditPoint w)
{
	const auto n = static_cast<std::ptrdiff_t>(items.size());
	// An index outside the list means no selection, and only the boxes are tested.
	if (selected >= 0 && selected < n) {
		const EditItem &s = items[static_cast<size_t>(selected)];
		if (s.visible && !s.locked && s.movable) {
			static constexpr EditHandle handles[] = {
				EditHandle::top_left,    EditHandle::top,          EditHandle::top_right,
				EditHandle::right,       EditHandle::bottom_right, EditHandle::bottom,
				EditHandle::bottom_left, EditHandle::left,
			};
			const EditBox box = item_box(s);
			for (EditHandle h : handles) {
				// Compared in widget pixels, so a handle is equally easy to grab at any preview
				// scale. Where handles of a small box overlap, the first in the list wins.
				const EditPoint p = to_widget(m, handle_point(box, h));
				if (std::fabs(p.x - w.x) <= handle_reach_px && std::fabs(p.y - w.y) <= handle_reach_px)
					return {selected, h};
			}
		}
	}
	const EditPoint c = to_canvas(m, w);
	// Runs from the last item, which is the topmost. Hidden and locked items let the pointer
	// through to those below; one that is not movable can still be hit.
	for (std::ptrdiff_t i = n - 1; i >= 0; --i) {
		const EditItem &it = items[static_cast<size_t>(i)];
		if (!it.visible || it.locked)
			continue;
		const EditBox b = item_box(it);
		// The right and bottom edges are outside, so boxes that merely touch never both hold a
		// point.
		if (c.x >= b.x && c.x < b.x + b.width && c.y >= b.y && c.y < b.y + b.height)
			return {i, EditHandle::body};
	}
	return {};
}

EditItem drag_item(const EditItem &start, EditHandle handle, EditPoint press, EditPoint now, EditKeys keys,
		   const CanvasMapping &m, uint32_t cw, uint32_t ch)
{
	if (start.locked || !start.movable || handle == EditHandle::none)
		return start;
	const float s = m.scale > 0.0f ? m.scale : 1.0f;
	// Canvas pixels: 30 widget pixels at scale 0.5 are 60.
	const EditPoint d{(now.x - press.x) / s, (now.y - press.y) / s};

	if (handle != EditHandle::body)
		return keys.alt ? cropped_by(start, handle, d) : resized(start, handle, d, !keys.shift);

	EditItem item = start;
	item.pos = {start.pos.x + d.x, start.pos.y + d.y};
	const EditBox b = item_box(item);
	// The snap distance is in widget pixels, so it spans more canvas when the preview is small: 6
	// / 0.5 = 12.
	const float reach = snap_distance_px / s;
	const float fw = static_cast<float>(cw), fh = static_cast<float>(ch);
	const float xs[3] = {b.x, b.x + b.width / 2.0f, b.x + b.width};
	const float ys[3] = {b.y, b.y + b.height / 2.0f, b.y + b.height};
	const float tx[3] = {0.0f, fw / 2.0f, fw};
	const float ty[3] = {0.0f, fh / 2.0f, fh};
	// Each axis snaps on its own, from the unsnapped position, so dragging on past the reach frees
	// the item again.
	item.pos.x += snap_shift(xs, tx, reach);
	item.pos.y += snap_shift(ys, ty, reach);
	return item;
}

// The direction is clamped, so a larger dx still makes one step: 5 with Shift moves 10 pixels.
// Nothing snaps here.
EditItem nudge_item(const EditItem &item, int dx, int dy, bool shift)
{
	EditItem moved = item;
	if (item.locked || !item.movable)
		return moved;
	const float step = shift ? 10.0f : 1.0f;
	moved.pos.x += static_cast<float>(std::clamp(dx, -1, 1)) * step;
	moved.pos.y += static_cast<float>(std::clamp(dy, -1, 1)) * step;
	return moved;
}

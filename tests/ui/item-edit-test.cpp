// Editing geometry without the host: boxes, what the pointer hits, moving
// with snapping, resizing with and without the aspect, cropping, nudging.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "ui/item-edit.hpp"

namespace {

// A 1080 x 1920 canvas shown at a quarter of its size, 10 px in.
const CanvasMapping quarter{10.0f, 20.0f, 0.25f};

EditItem item_at(float x, float y, uint32_t w, uint32_t h, float s = 1.0f)
{
	EditItem item;
	item.pos = {x, y};
	item.scale = {s, s};
	item.width = w;
	item.height = h;
	return item;
}

EditPoint widget_of(float cx, float cy)
{
	return to_widget(quarter, {cx, cy});
}

} // namespace

TEST(ItemEdit, BoxFollowsScaleCropAndBounds)
{
	struct Case {
		EditItem item;
		EditBox box;
	};
	EditItem cropped = item_at(5, 6, 100, 50, 2.0f);
	cropped.crop = {10, 5, 20, 15};
	EditItem bounded = item_at(1, 2, 100, 50, 3.0f);
	bounded.has_bounds = true;
	bounded.bounds = {40, 70};
	const Case cases[] = {
		{item_at(0, 0, 640, 360), {0, 0, 640, 360}},
		{item_at(100, 200, 640, 360, 0.5f), {100, 200, 320, 180}},
		{cropped, {5, 6, 140, 60}},
		{bounded, {1, 2, 40, 70}},
		{item_at(0, 0, 0, 0), {0, 0, 0, 0}},
	};
	for (const auto &c : cases) {
		const EditBox b = item_box(c.item);
		EXPECT_FLOAT_EQ(b.x, c.box.x);
		EXPECT_FLOAT_EQ(b.y, c.box.y);
		EXPECT_FLOAT_EQ(b.width, c.box.width);
		EXPECT_FLOAT_EQ(b.height, c.box.height);
	}
}

TEST(ItemEdit, MappingGoesBothWays)
{
	const EditPoint w = to_widget(quarter, {400, 800});
	EXPECT_FLOAT_EQ(w.x, 110.0f);
	EXPECT_FLOAT_EQ(w.y, 220.0f);
	const EditPoint c = to_canvas(quarter, w);
	EXPECT_FLOAT_EQ(c.x, 400.0f);
	EXPECT_FLOAT_EQ(c.y, 800.0f);
}

TEST(ItemEdit, HitTestFindsHandlesThenTheTopmostFreeItem)
{
	// Bottom to top: a full-frame scene (selectable only), two overlapping
	// images, a hidden one and a locked one over them.
	std::vector<EditItem> items = {item_at(0, 0, 1080, 1920), item_at(100, 100, 400, 400),
				       item_at(300, 300, 400, 400), item_at(0, 0, 1080, 1920),
				       item_at(800, 1500, 200, 200)};
	items[0].movable = false;
	items[3].visible = false;
	items[4].locked = true;

	struct Case {
		std::ptrdiff_t selected;
		EditPoint canvas;
		std::ptrdiff_t index;
		EditHandle handle;
	};
	const Case cases[] = {
		{-1, {350, 350}, 2, EditHandle::body},    // the overlap: the upper image
		{-1, {150, 150}, 1, EditHandle::body},    // only the lower image
		{-1, {900, 1600}, 0, EditHandle::body},   // under the locked one: the scene
		{-1, {1000, 100}, 0, EditHandle::body},   // nothing but the scene
		{-1, {-40, 50}, -1, EditHandle::none},    // outside the frame
		{1, {100, 100}, 1, EditHandle::top_left}, // the selected one's handles come first
		{1, {500, 300}, 1, EditHandle::right},    // even under the upper image
		{1, {300, 500}, 1, EditHandle::bottom},
		{1, {510, 510}, 1, EditHandle::bottom_right}, // within reach (2.5 widget px)
		{1, {540, 540}, 2, EditHandle::body},         // out of reach (10 widget px)
		{2, {700, 700}, 2, EditHandle::bottom_right},
		{2, {300, 500}, 2, EditHandle::left},
		{0, {0, 0}, 0, EditHandle::body}, // the scene has no handles
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(::testing::Message()
			     << "selected " << c.selected << " at " << c.canvas.x << "," << c.canvas.y);
		const EditHit hit = hit_test(items, c.selected, quarter, widget_of(c.canvas.x, c.canvas.y));
		EXPECT_EQ(hit.index, c.index);
		EXPECT_EQ(hit.handle, c.handle);
	}
}

TEST(ItemEdit, MoveSnapsToTheFrameEdgesAndCentre)
{
	const EditItem start = item_at(100, 100, 200, 100);
	struct Case {
		EditPoint by; // canvas pixels
		EditPoint pos;
	};
	// Snap reach: 6 widget px, 24 canvas px at a quarter.
	const Case cases[] = {
		{{50, 50}, {150, 150}},   // nowhere near: follows the pointer
		{{-90, 0}, {0, 100}},     // left edge 10 px from the frame's: snaps
		{{-70, 0}, {30, 100}},    // 30 px: beyond reach
		{{-120, 0}, {0, 100}},    // past the edge by 20: snaps back in
		{{790, 0}, {880, 100}},   // right edge at 1090: snaps to 1080
		{{350, 0}, {440, 100}},   // centre 550 near 540: snaps to the middle
		{{0, 800}, {100, 910}},   // centre at 950, 10 from the middle: snaps
		{{0, 1715}, {100, 1820}}, // bottom edge 1915 snaps to 1920
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(::testing::Message() << "by " << c.by.x << "," << c.by.y);
		const EditPoint press = widget_of(150, 150);
		const EditPoint now{press.x + c.by.x * quarter.scale, press.y + c.by.y * quarter.scale};
		const EditItem moved = drag_item(start, EditHandle::body, press, now, {}, quarter, 1080, 1920);
		EXPECT_NEAR(moved.pos.x, c.pos.x, 1e-3);
		EXPECT_NEAR(moved.pos.y, c.pos.y, 1e-3);
		EXPECT_FLOAT_EQ(moved.scale.x, 1.0f);
	}
}

TEST(ItemEdit, ResizeKeepsTheAspectUnlessShiftIsHeld)
{
	// 200 x 100 at (400, 400), scale 1; the pointer moves in canvas pixels.
	const EditItem start = item_at(400, 400, 200, 100);
	struct Case {
		EditHandle handle;
		EditPoint by;
		bool shift;
		EditBox box;
	};
	const Case cases[] = {
		{EditHandle::bottom_right, {200, 20}, false, {400, 400, 400, 200}}, // x moved further
		{EditHandle::bottom_right, {20, 100}, false, {400, 400, 400, 200}}, // y moved further
		{EditHandle::bottom_right, {200, 20}, true, {400, 400, 400, 120}},
		{EditHandle::top_left, {-200, 0}, false, {200, 300, 400, 200}}, // anchored bottom-right
		{EditHandle::top_left, {100, 50}, true, {500, 450, 100, 50}},
		{EditHandle::right, {100, 0}, false, {400, 400, 300, 150}}, // a side drags the other along
		{EditHandle::right, {100, 0}, true, {400, 400, 300, 100}},
		{EditHandle::top, {0, -100}, false, {400, 300, 400, 200}},
		{EditHandle::left, {-50, 0}, true, {350, 400, 250, 100}},
		{EditHandle::bottom, {0, -500}, true, {400, 400, 200, 1}}, // never below a pixel
		{EditHandle::right, {-900, 0}, false, {400, 400, 2, 1}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(::testing::Message() << "handle " << static_cast<int>(c.handle) << " by " << c.by.x << ","
						  << c.by.y << (c.shift ? " shift" : ""));
		const EditPoint press = widget_of(0, 0);
		const EditPoint now{press.x + c.by.x * quarter.scale, press.y + c.by.y * quarter.scale};
		const EditItem r = drag_item(start, c.handle, press, now, {c.shift, false}, quarter, 1080, 1920);
		const EditBox b = item_box(r);
		EXPECT_NEAR(b.x, c.box.x, 1e-3);
		EXPECT_NEAR(b.y, c.box.y, 1e-3);
		EXPECT_NEAR(b.width, c.box.width, 1e-3);
		EXPECT_NEAR(b.height, c.box.height, 1e-3);
	}
}

TEST(ItemEdit, ResizeWithBoundsChangesTheBoundsNotTheScale)
{
	EditItem start = item_at(0, 0, 100, 100, 1.0f);
	start.has_bounds = true;
	start.bounds = {300, 200};
	const EditPoint press = widget_of(0, 0);
	const EditItem r = drag_item(start, EditHandle::right, press, {press.x + 75.0f, press.y}, {true, false},
				     quarter, 1080, 1920);
	EXPECT_FLOAT_EQ(r.bounds.x, 600.0f);
	EXPECT_FLOAT_EQ(r.bounds.y, 200.0f);
	EXPECT_FLOAT_EQ(r.scale.x, 1.0f);
}

TEST(ItemEdit, AltDragCropsTheDraggedSides)
{
	// 200 x 100 source at scale 2: 400 x 200 on the canvas at (100, 100).
	const EditItem start = item_at(100, 100, 200, 100, 2.0f);
	struct Case {
		EditHandle handle;
		EditPoint by; // canvas pixels
		EditCrop crop;
		EditPoint pos;
	};
	const Case cases[] = {
		{EditHandle::left, {40, 0}, {20, 0, 0, 0}, {140, 100}}, // 20 source px off the left
		{EditHandle::right, {-60, 0}, {0, 0, 30, 0}, {100, 100}},
		{EditHandle::top, {0, 20}, {0, 10, 0, 0}, {100, 120}},
		{EditHandle::bottom_right, {-100, -50}, {0, 0, 50, 25}, {100, 100}},
		{EditHandle::left, {-40, 0}, {0, 0, 0, 0}, {100, 100}},    // no crop below nothing
		{EditHandle::left, {1000, 0}, {199, 0, 0, 0}, {498, 100}}, // a source pixel stays
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(::testing::Message()
			     << "handle " << static_cast<int>(c.handle) << " by " << c.by.x << "," << c.by.y);
		const EditPoint press = widget_of(0, 0);
		const EditPoint now{press.x + c.by.x * quarter.scale, press.y + c.by.y * quarter.scale};
		const EditItem r = drag_item(start, c.handle, press, now, {false, true}, quarter, 1080, 1920);
		EXPECT_EQ(r.crop.left, c.crop.left);
		EXPECT_EQ(r.crop.top, c.crop.top);
		EXPECT_EQ(r.crop.right, c.crop.right);
		EXPECT_EQ(r.crop.bottom, c.crop.bottom);
		EXPECT_NEAR(r.pos.x, c.pos.x, 1e-3);
		EXPECT_NEAR(r.pos.y, c.pos.y, 1e-3);
		EXPECT_FLOAT_EQ(r.scale.x, 2.0f);
	}
}

TEST(ItemEdit, LockedAndFramedItemsStayWhereTheyAre)
{
	EditItem locked = item_at(10, 10, 100, 100);
	locked.locked = true;
	EditItem framed = item_at(0, 0, 1080, 1920);
	framed.movable = false;
	for (const EditItem &start : {locked, framed}) {
		for (EditHandle h : {EditHandle::body, EditHandle::bottom_right, EditHandle::left}) {
			const EditItem r = drag_item(start, h, {0, 0}, {50, 50}, {}, quarter, 1080, 1920);
			EXPECT_FLOAT_EQ(r.pos.x, start.pos.x);
			EXPECT_FLOAT_EQ(r.scale.x, start.scale.x);
			EXPECT_EQ(r.crop.left, start.crop.left);
		}
		const EditItem n = nudge_item(start, 1, 1, true);
		EXPECT_FLOAT_EQ(n.pos.x, start.pos.x);
		EXPECT_FLOAT_EQ(n.pos.y, start.pos.y);
	}
}

TEST(ItemEdit, ArrowKeysNudgeOneOrTenPixels)
{
	const EditItem start = item_at(100, 200, 50, 50);
	struct Case {
		int dx, dy;
		bool shift;
		EditPoint pos;
	};
	const Case cases[] = {
		{1, 0, false, {101, 200}}, {-1, 0, false, {99, 200}}, {0, 1, false, {100, 201}},
		{0, -1, true, {100, 190}}, {1, 0, true, {110, 200}},  {-1, 0, true, {90, 200}},
	};
	for (const auto &c : cases) {
		const EditItem n = nudge_item(start, c.dx, c.dy, c.shift);
		EXPECT_FLOAT_EQ(n.pos.x, c.pos.x);
		EXPECT_FLOAT_EQ(n.pos.y, c.pos.y);
	}
}

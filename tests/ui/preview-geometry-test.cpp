// Where the preview puts the canvas inside its display, how it places the OBS
// scene inside the canvas, and the width rule that keeps the preview 9:16.

#include <cstdlib>

#include <gtest/gtest.h>

#include "canvas/placement.hpp"
#include "ui/preview-geometry.hpp"

namespace {

struct PreviewCase {
	uint32_t cx, cy;
	uint32_t sw, sh;
	uint32_t x0, y0, vw, vh;
	float s;
	float tx, ty;
};

// A 1080 x 1920 canvas on displays of several shapes.
const PreviewCase preview_cases[] = {
	{300, 400, 1920, 1080, 37, 0, 225, 400, 1.7777778f, -1166.67f, 0.0f},
	{301, 400, 1920, 1080, 38, 0, 225, 400, 1.7777778f, -1166.67f, 0.0f},
	{400, 300, 1920, 1080, 116, 0, 168, 300, 1.7777778f, -1166.67f, 0.0f},
	{270, 480, 1920, 1080, 0, 0, 270, 480, 1.7777778f, -1166.67f, 0.0f},
	{135, 240, 1080, 1920, 0, 0, 135, 240, 1.0f, 0.0f, 0.0f},
};

} // namespace

TEST(PreviewGeometry, ViewportAndPlacementFollowTheWorkedTable)
{
	for (const auto &c : preview_cases) {
		SCOPED_TRACE(::testing::Message() << c.cx << "x" << c.cy << " showing " << c.sw << "x" << c.sh);
		const PreviewViewport viewport = compute_preview_viewport(c.cx, c.cy, 1080, 1920);
		EXPECT_EQ(viewport.x, c.x0);
		EXPECT_EQ(viewport.y, c.y0);
		EXPECT_EQ(viewport.width, c.vw);
		EXPECT_EQ(viewport.height, c.vh);

		const Placement placement = compute_cover_placement(1080, 1920, c.sw, c.sh);
		EXPECT_NEAR(placement.scale, c.s, 1e-6);
		EXPECT_NEAR(placement.x, c.tx, 0.01);
		EXPECT_NEAR(placement.y, c.ty, 0.01);
	}
}

TEST(PreviewGeometry, ViewportStaysInsideTheDisplay)
{
	// Every shape from 1 x 1 up: no rounding may push the canvas past an edge.
	for (uint32_t cx = 1; cx <= 600; cx += 7) {
		for (uint32_t cy = 1; cy <= 900; cy += 11) {
			const PreviewViewport viewport = compute_preview_viewport(cx, cy, 1080, 1920);
			ASSERT_LE(viewport.x + viewport.width, cx) << cx << "x" << cy;
			ASSERT_LE(viewport.y + viewport.height, cy) << cx << "x" << cy;
		}
	}
	const PreviewViewport none = compute_preview_viewport(300, 400, 0, 1920);
	EXPECT_EQ(none.width, 0u);
	EXPECT_EQ(none.height, 0u);
}

TEST(PreviewGeometry, WidthRuleCapsWideWidgetsAndSettlesAtTheCap)
{
	constexpr int no_limit = 16777215;
	struct Case {
		int width, height, current_max, expected;
	};
	const Case cases[] = {
		{300, 400, no_limit, 225},                                 // wider than 400 * 9 / 16: capped
		{200, 400, 225, no_limit},                                 // narrower: the cap is lifted
		{200, 400, no_limit, no_limit}, {225, 400, 225, 225},      // at the cap: kept, the layout is at rest
		{225, 400, no_limit, no_limit}, {226, 401, no_limit, 225}, // 401 * 9 / 16 = 225.56, toward zero
		{135, 240, no_limit, no_limit},                            // the minimum size is 9:16 already
	};
	for (const auto &c : cases)
		EXPECT_EQ(preview_max_width(c.width, c.height, c.current_max), c.expected)
			<< c.width << "x" << c.height << " max " << c.current_max;
	EXPECT_EQ(preview_width_cap(400), 225);
	EXPECT_EQ(preview_width_cap(241), 135);
}

TEST(PreviewGeometry, WidthRuleComesToRestWithALayoutThatWantsMore)
{
	// A layout that offers the widget `room` pixels, bounded by its maximum:
	// every resize the rule answers feeds the next layout pass.
	for (int room : {100, 224, 225, 226, 540}) {
		for (int height : {240, 400, 960}) {
			int max = 16777215;
			int width = std::min(room, max);
			int passes = 0;
			for (; passes < 10; passes++) {
				const int next_max = preview_max_width(width, height, max);
				const int next_width = std::min(room, next_max);
				if (next_max == max && next_width == width)
					break;
				max = next_max;
				width = next_width;
			}
			EXPECT_LT(passes, 10) << "room " << room << " height " << height;
			EXPECT_LE(width, preview_width_cap(height)) << "room " << room << " height " << height;
			EXPECT_EQ(width, std::min(room, preview_width_cap(height)));
		}
	}
}

// A drag pans a cover so that the picture follows the pointer, along the
// sides where the source overhangs the frame; the wheel zooms a cover.
TEST(PreviewGeometry, DragPansAndTheWheelZoomsACover)
{
	// A 1920 x 1080 source covering a 1080 x 1920 canvas is scaled by 16/9:
	// 3413.3 wide, an overhang of 2333.3 canvas pixels. A viewport 270 wide
	// shows 4 canvas pixels per display pixel.
	struct Case {
		const char *name;
		Framing start;
		float dx, dy;
		uint32_t sw, sh;
		float pan_x, pan_y, zoom;
	};
	const Case cases[] = {
		{"right by the whole overhang", Framing{}, 2333.333f / 4.0f / 2.0f, 0, 1920, 1080, -1.0f, 0, 1},
		{"left by a quarter", Framing{}, -2333.333f / 4.0f / 8.0f, 0, 1920, 1080, 0.25f, 0, 1},
		{"past the edge", Framing{}, 5000, 0, 1920, 1080, -1.0f, 0, 1},
		{"no vertical overhang", Framing{}, 0, 300, 1920, 1080, 0, 0, 1},
		{"zoomed: both ways", Framing{FramingMode::cover, 0, 0, 2.0f}, 0, -120, 1920, 1080, 0, 0.5f, 2.0f},
		{"tall source pans up and down", Framing{}, 50, -100, 1080, 3840, 0, 0.4166667f, 1},
		{"fit does not pan", Framing{FramingMode::fit, 0.5f, 0, 1}, 100, 100, 1920, 1080, 0.5f, 0, 1},
		{"no source", Framing{}, 100, 0, 0, 0, 0, 0, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const Framing f = drag_framing(c.start, c.dx, c.dy, 270, 1080, 1920, c.sw, c.sh);
		EXPECT_NEAR(f.pan_x, c.pan_x, 1e-3f);
		EXPECT_NEAR(f.pan_y, c.pan_y, 1e-3f);
		EXPECT_FLOAT_EQ(f.zoom, c.zoom);
		EXPECT_EQ(f.mode, c.start.mode);
	}

	EXPECT_FLOAT_EQ(wheel_framing(Framing{}, 1).zoom, 1.1f);
	EXPECT_FLOAT_EQ(wheel_framing(Framing{}, 2).zoom, 1.21f);
	EXPECT_FLOAT_EQ(wheel_framing(Framing{}, -3).zoom, 1.0f) << "never below the cover";
	EXPECT_FLOAT_EQ(wheel_framing(Framing{FramingMode::cover, 0, 0, 3.9f}, 5).zoom, 4.0f);
	EXPECT_FLOAT_EQ(wheel_framing(Framing{FramingMode::fit, 0, 0, 1.0f}, 3).zoom, 1.0f) << "fit has no zoom";
	EXPECT_FLOAT_EQ(wheel_framing(Framing{FramingMode::cover, 0.4f, 0, 2.0f}, -1).pan_x, 0.4f);
}

TEST(PreviewGeometry, FrameKeepsTheShapeAtEveryDockSize)
{
	// The preview's frame in docks from the narrowest to the largest, and
	// frames far wider or taller than 9:16: the preview is 9:16 within a
	// pixel, fills one side, stays inside and is centred.
	struct FrameCase {
		int width, height;
	};
	const FrameCase cases[] = {{220, 300}, {220, 60},  {220, 1200}, {270, 480},  {300, 400}, {300, 700},
				   {320, 240}, {320, 569}, {320, 1000}, {400, 700},  {420, 380}, {420, 60},
				   {480, 854}, {540, 960}, {540, 500},  {600, 1200}, {600, 300}, {135, 240},
				   {9, 16},    {10, 17},   {17, 10},    {599, 1199}, {333, 592}};
	for (const auto &c : cases) {
		SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
		const PreviewRect r = fit_preview(c.width, c.height);
		ASSERT_GT(r.width, 0);
		ASSERT_GT(r.height, 0);
		EXPECT_LE(std::abs(r.width * 16 - r.height * 9), 16) << r.width << "x" << r.height;
		EXPECT_TRUE(r.width == c.width || r.height == c.height) << r.width << "x" << r.height;
		EXPECT_GE(r.x, 0);
		EXPECT_GE(r.y, 0);
		EXPECT_LE(r.x + r.width, c.width);
		EXPECT_LE(r.y + r.height, c.height);
		EXPECT_LE(std::abs((c.width - r.width) - 2 * r.x), 1);
		EXPECT_LE(std::abs((c.height - r.height) - 2 * r.y), 1);
		// The preview's own width rule holds it where the frame puts it.
		EXPECT_LE(r.width, preview_width_cap(r.height));
	}
	// Every size of a dock's frame, not only the table's.
	for (int w = 1; w <= 600; w += 3) {
		for (int h = 1; h <= 1200; h += 7) {
			const PreviewRect r = fit_preview(w, h);
			ASSERT_LE(r.x + r.width, w) << w << "x" << h;
			ASSERT_LE(r.y + r.height, h) << w << "x" << h;
			ASSERT_LE(r.width, preview_width_cap(r.height)) << w << "x" << h;
			if (r.width >= 9)
				ASSERT_LE(std::abs(r.width * 16 - r.height * 9), 16) << w << "x" << h;
		}
	}
	EXPECT_EQ(fit_preview(0, 300).width, 0);
	EXPECT_EQ(fit_preview(300, 0).height, 0);
}

TEST(PreviewGeometry, ButtonColumnsAreTheMostThatFitWhole)
{
	struct ColumnCase {
		int width, cell, spacing, most, columns;
	};
	const ColumnCase cases[] = {{312, 100, 6, 3, 3}, {311, 100, 6, 3, 2},  {206, 100, 6, 3, 2}, {205, 100, 6, 3, 1},
				    {50, 100, 6, 3, 1},  {1000, 100, 6, 3, 3}, {212, 130, 4, 2, 1}, {264, 130, 4, 2, 2},
				    {500, 0, 4, 2, 1},   {500, 100, 4, 1, 1}};
	for (const auto &c : cases)
		EXPECT_EQ(fitting_columns(c.width, c.cell, c.spacing, c.most), c.columns)
			<< c.width << " for cells of " << c.cell;
}

// The cover-and-centre rule on the worked placements of the 1080 x 1920 canvas
// and on a few other canvas shapes; the framings: cover with pan and zoom,
// fit, blurred fill.

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "canvas/placement.hpp"

namespace {

struct PlacementCase {
	uint32_t width, height, sw, sh;
	float scale, x, y;
};

class CoverPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(CoverPlacement, ScalesToCoverAndCentres)
{
	const PlacementCase &c = GetParam();
	const Placement p = compute_cover_placement(c.width, c.height, c.sw, c.sh);
	EXPECT_NEAR(p.scale, c.scale, 1e-4f);
	EXPECT_NEAR(p.x, c.x, 0.05f);
	EXPECT_NEAR(p.y, c.y, 0.05f);

	// Covers the frame in both directions, one side exactly, centred.
	if (c.sw && c.sh) {
		const float w = c.sw * p.scale, h = c.sh * p.scale;
		EXPECT_GE(w + 0.01f, static_cast<float>(c.width));
		EXPECT_GE(h + 0.01f, static_cast<float>(c.height));
		EXPECT_TRUE(std::fabs(w - c.width) < 0.01f || std::fabs(h - c.height) < 0.01f);
		EXPECT_NEAR(p.x + w * 0.5f, c.width * 0.5f, 0.01f);
		EXPECT_NEAR(p.y + h * 0.5f, c.height * 0.5f, 0.01f);
	}
}

INSTANTIATE_TEST_SUITE_P(DefaultCanvas, CoverPlacement,
			 ::testing::Values(PlacementCase{1080, 1920, 1920, 1080, 1.7778f, -1166.7f, 0.0f},
					   PlacementCase{1080, 1920, 1280, 720, 2.6667f, -1166.7f, 0.0f},
					   PlacementCase{1080, 1920, 1080, 1920, 1.0f, 0.0f, 0.0f},
					   PlacementCase{1080, 1920, 1000, 3000, 1.08f, 0.0f, -660.0f},
					   PlacementCase{1080, 1920, 1000, 1000, 1.92f, -420.0f, 0.0f},
					   PlacementCase{1080, 1920, 0, 0, 1.0f, 540.0f, 960.0f},
					   // One zero side: unscaled, top-left at half the difference.
					   PlacementCase{1080, 1920, 200, 0, 1.0f, 440.0f, 960.0f},
					   PlacementCase{1080, 1920, 0, 300, 1.0f, 540.0f, 810.0f}));

INSTANTIATE_TEST_SUITE_P(OtherCanvases, CoverPlacement,
			 ::testing::Values(PlacementCase{720, 1280, 1920, 1080, 1.18519f, -777.78f, 0.0f},
					   PlacementCase{1920, 1080, 1080, 1920, 1.77778f, 0.0f, -1166.7f},
					   PlacementCase{1920, 1080, 1920, 1080, 1.0f, 0.0f, 0.0f}));

// Single precision as the host's transform holds it: the exact float of 1920/1080.
TEST(CoverPlacementPrecision, MatchesSinglePrecisionArithmetic)
{
	const Placement p = compute_cover_placement(1080, 1920, 1920, 1080);
	EXPECT_EQ(p.scale, 1920.0f / 1080.0f);
	EXPECT_EQ(p.x, (1080.0f - 1920.0f * (1920.0f / 1080.0f)) * 0.5f);
	EXPECT_EQ(p.y, (1920.0f - 1080.0f * (1920.0f / 1080.0f)) * 0.5f);
}

// The framed placement at pan 0 and zoom 1 is the cover rule, bit for bit.
TEST(FramedPlacement, DefaultFramingIsTheCoverRule)
{
	const uint32_t sizes[][4] = {{1080, 1920, 1920, 1080}, {1080, 1920, 1000, 3000}, {720, 1280, 1920, 1080},
				     {1920, 1080, 1080, 1920}, {1080, 1920, 0, 300},     {1080, 1920, 1000, 1000}};
	for (const auto &s : sizes) {
		const Placement cover = compute_cover_placement(s[0], s[1], s[2], s[3]);
		const Placement framed = compute_placement(s[0], s[1], s[2], s[3], Framing{});
		EXPECT_EQ(framed.scale, cover.scale);
		EXPECT_EQ(framed.x, cover.x);
		EXPECT_EQ(framed.y, cover.y);
	}
}

struct FramedCase {
	const char *what;
	uint32_t width, height, sw, sh;
	Framing framing;
	float scale, x, y;
};

Framing cover(float pan_x, float pan_y, float zoom)
{
	Framing f;
	f.pan_x = pan_x;
	f.pan_y = pan_y;
	f.zoom = zoom;
	return f;
}

Framing mode(FramingMode m)
{
	Framing f;
	f.mode = m;
	return f;
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

class FramedPlacement : public ::testing::TestWithParam<FramedCase> {};

TEST_P(FramedPlacement, PlacesTheSourceAsFramed)
{
	const FramedCase &c = GetParam();
	const Placement p = compute_placement(c.width, c.height, c.sw, c.sh, c.framing);
	EXPECT_NEAR(p.scale, c.scale, 1e-4f) << c.what;
	EXPECT_NEAR(p.x, c.x, 0.05f) << c.what;
	EXPECT_NEAR(p.y, c.y, 0.05f) << c.what;
}

// 16:9 on the 1080 x 1920 canvas covers at 1.7778, 3413.3 px wide: 2333.3 px
// overhang to share out by the pan.
INSTANTIATE_TEST_SUITE_P(
	Cases, FramedPlacement,
	::testing::Values(
		FramedCase{"left edge", 1080, 1920, 1920, 1080, cover(-1, 0, 1), 1.7778f, 0.0f, 0.0f},
		FramedCase{"right edge", 1080, 1920, 1920, 1080, cover(1, 0, 1), 1.7778f, -2333.3f, 0.0f},
		FramedCase{"three quarters right", 1080, 1920, 1920, 1080, cover(0.5f, 0, 1), 1.7778f, -1750.0f, 0.0f},
		FramedCase{"quarter left", 1080, 1920, 1920, 1080, cover(-0.5f, 0, 1), 1.7778f, -583.3f, 0.0f},
		// No vertical overhang at zoom 1: the vertical pan does nothing.
		FramedCase{"vertical pan, no overhang", 1080, 1920, 1920, 1080, cover(0, 1, 1), 1.7778f, -1166.7f,
			   0.0f},
		FramedCase{"zoom 2 centred", 1080, 1920, 1920, 1080, cover(0, 0, 2), 3.5556f, -2873.3f, -960.0f},
		FramedCase{"zoom 2 left, bottom", 1080, 1920, 1920, 1080, cover(-1, 1, 2), 3.5556f, 0.0f, -1920.0f},
		FramedCase{"zoom 4 centred", 1080, 1920, 1920, 1080, cover(0, 0, 4), 7.1111f, -6286.7f, -2880.0f},
		FramedCase{"zoom 4 right, top", 1080, 1920, 1920, 1080, cover(1, -1, 4), 7.1111f, -12573.3f, 0.0f},
		// A tall source overhangs vertically: the vertical pan moves it, the
		// horizontal one cannot.
		FramedCase{"tall, top", 1080, 1920, 1000, 3000, cover(1, -1, 1), 1.08f, 0.0f, 0.0f},
		FramedCase{"tall, bottom", 1080, 1920, 1000, 3000, cover(0, 1, 1), 1.08f, 0.0f, -1320.0f},
		// Out of range: the nearest allowed value; no number: the default.
		FramedCase{"pan beyond the edge", 1080, 1920, 1920, 1080, cover(5, 0, 1), 1.7778f, -2333.3f, 0.0f},
		FramedCase{"pan beyond the other edge", 1080, 1920, 1920, 1080, cover(-2, 0, 1), 1.7778f, 0.0f, 0.0f},
		FramedCase{"pan infinite", 1080, 1920, 1920, 1080, cover(-inf, inf, inf), 1.7778f, -1166.7f, 0.0f},
		FramedCase{"zoom above 4", 1080, 1920, 1920, 1080, cover(0, 0, 10), 7.1111f, -6286.7f, -2880.0f},
		FramedCase{"zoom below 1", 1080, 1920, 1920, 1080, cover(0, 0, 0.25f), 1.7778f, -1166.7f, 0.0f},
		FramedCase{"pan no number", 1080, 1920, 1920, 1080, cover(nan, nan, nan), 1.7778f, -1166.7f, 0.0f},
		FramedCase{"zoomed, zero side", 1080, 1920, 200, 0, cover(1, 1, 3), 1.0f, 440.0f, 960.0f},
		// Fit: the frame's width for a wide source, centred vertically.
		FramedCase{"fit 16:9", 1080, 1920, 1920, 1080, mode(FramingMode::fit), 0.5625f, 0.0f, 656.25f},
		FramedCase{"fit 720p", 1080, 1920, 1280, 720, mode(FramingMode::fit), 0.84375f, 0.0f, 656.25f},
		FramedCase{"fit 9:16", 1080, 1920, 1080, 1920, mode(FramingMode::fit), 1.0f, 0.0f, 0.0f},
		// Taller than the frame: the whole source still, by its height.
		FramedCase{"fit tall", 1080, 1920, 1000, 3000, mode(FramingMode::fit), 0.64f, 220.0f, 0.0f},
		FramedCase{"fit zero sides", 1080, 1920, 0, 0, mode(FramingMode::fit), 1.0f, 540.0f, 960.0f},
		FramedCase{"fit ignores pan and zoom", 1080, 1920, 1920, 1080,
			   Framing{FramingMode::fit, 1.0f, 1.0f, 4.0f, 0xFF00FF00}, 0.5625f, 0.0f, 656.25f},
		FramedCase{"blurred fill places as fit", 1080, 1920, 1920, 1080, mode(FramingMode::blurred_fill),
			   0.5625f, 0.0f, 656.25f},
		FramedCase{"fit on a landscape canvas", 1920, 1080, 1080, 1920, mode(FramingMode::fit), 0.5625f,
			   656.25f, 0.0f}));

// No black ever shows in cover: at any pan and zoom the source spans the
// whole frame, and the pan point stays where the pan puts it.
TEST(FramedPlacementEdges, CoverNeverUncoversTheFrame)
{
	const uint32_t sizes[][4] = {{1080, 1920, 1920, 1080}, {1080, 1920, 1000, 3000}, {720, 1280, 1280, 720},
				     {1920, 1080, 1080, 1920}, {1080, 1920, 1081, 1920}, {1080, 1920, 1, 1}};
	const float pans[] = {-3.0f, -1.0f, -0.999f, -0.37f, 0.0f, 0.001f, 0.5f, 1.0f, 2.0f};
	const float zooms[] = {0.0f, 1.0f, 1.0001f, 1.5f, 2.718f, 3.999f, 4.0f, 9.0f};
	for (const auto &s : sizes) {
		for (float px : pans) {
			for (float py : pans) {
				for (float z : zooms) {
					const Placement p = compute_placement(s[0], s[1], s[2], s[3], cover(px, py, z));
					const float w = s[2] * p.scale, h = s[3] * p.scale;
					SCOPED_TRACE(::testing::Message()
						     << s[0] << "x" << s[1] << " src " << s[2] << "x" << s[3] << " pan "
						     << px << "," << py << " zoom " << z);
					EXPECT_LE(p.x, 0.0f);
					EXPECT_LE(p.y, 0.0f);
					EXPECT_GE(p.x + w, s[0] - 1e-3f);
					EXPECT_GE(p.y + h, s[1] - 1e-3f);
					const float zoom = std::fmin(std::fmax(z, 1.0f), 4.0f);
					EXPECT_NEAR(p.scale,
						    compute_cover_placement(s[0], s[1], s[2], s[3]).scale * zoom,
						    1e-4f * zoom);
				}
			}
		}
	}
}

// Zooming keeps the pan point in place: the source's point at (1 + pan) / 2
// of its width stays at (1 + pan) / 2 of the frame's.
TEST(FramedPlacementEdges, ZoomKeepsThePanPoint)
{
	for (float pan : {-1.0f, -0.5f, 0.0f, 0.25f, 1.0f}) {
		const float t = (1.0f + pan) * 0.5f;
		for (float zoom : {1.0f, 2.0f, 3.5f, 4.0f}) {
			const Placement p = compute_placement(1080, 1920, 1920, 1080, cover(pan, pan, zoom));
			EXPECT_NEAR(p.x + t * 1920.0f * p.scale, t * 1080.0f, 0.05f) << pan << " " << zoom;
			if (zoom > 1.0f)
				EXPECT_NEAR(p.y + t * 1080.0f * p.scale, t * 1920.0f, 0.05f) << pan << " " << zoom;
		}
	}
}

} // namespace

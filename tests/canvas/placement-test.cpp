// The cover-and-centre rule on the worked placements of the 1080 x 1920 canvas
// and on a few other canvas shapes.

#include <cmath>
#include <cstdint>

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

} // namespace

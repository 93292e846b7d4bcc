// A covering OBS scene drawn straight into the vertical frame, beside the
// host's own route for it (an intermediate texture of the OBS scene's size):
// the same picture, translucent items included, and nothing of what hangs
// off the main canvas in any framing.

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <obs.h>
#include <obs.hpp>

#include "canvas-fixtures.hpp"
#include "canvas/framing-fill.hpp"
#include "canvas/scene-draw.hpp"
#include "canvas/vertical-canvas.hpp"
#include "process.hpp"

using canvastest::Frame;

namespace {

constexpr uint32_t green = 0xFF00FF00;
// White at half opacity.
constexpr uint32_t half_white = 0x80FFFFFF;

// Red and blue halves; a translucent white band across the middle; green
// blocks hanging off the top and the bottom of the main canvas, in the
// columns a centred cover shows.
void build_scene(obs_scene_t *scene, std::vector<OBSSourceAutoRelease> &keep)
{
	keep.push_back(canvastest::make_color_source("draw-red", 960, 1080, canvastest::red));
	keep.push_back(canvastest::make_color_source("draw-blue", 960, 1080, canvastest::blue));
	keep.push_back(canvastest::make_color_source("draw-veil", 1920, 200, half_white));
	keep.push_back(canvastest::make_color_source("draw-above", 500, 400, green));
	keep.push_back(canvastest::make_color_source("draw-below", 500, 400, green));
	canvastest::add_at(scene, keep[0], 0.0f, 0.0f);
	canvastest::add_at(scene, keep[1], 960.0f, 0.0f);
	canvastest::add_at(scene, keep[2], 0.0f, 440.0f);
	canvastest::add_at(scene, keep[3], 710.0f, -400.0f);
	canvastest::add_at(scene, keep[4], 710.0f, 1080.0f);
}

bool greenish(const uint8_t *p)
{
	return p[1] > 60 && p[1] > p[0] + 30 && p[1] > p[2] + 30;
}

std::string first_green(const Frame &frame)
{
	for (uint32_t y = 0; y < frame.height; y++)
		for (uint32_t x = 0; x < frame.width; x++)
			if (greenish(frame.pixel(x, y)))
				return "green at (" + std::to_string(x) + "," + std::to_string(y) + ")";
	return {};
}

// The host's route: the OBS scene as an item of a scene of the frame's size,
// at the same place.
Frame render_nested(obs_source_t *landscape, obs_scene_t *vertical_scene, uint32_t width, uint32_t height)
{
	const std::vector<canvastest::ItemInfo> placed = canvastest::scene_items(vertical_scene);
	OBSSceneAutoRelease reference = obs_scene_create_private("draw-reference");
	obs_sceneitem_t *item = obs_scene_add(reference, landscape);
	if (!item || placed.size() != 1)
		return {};
	obs_sceneitem_set_info2(item, &placed[0].info);
	Frame frame;
	// The host applies a new transform at the scene's next render.
	for (int i = 0; i < 2; i++)
		frame = canvastest::render_source(obs_scene_get_source(reference), width, height);
	return frame;
}

class SceneDraw : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		const char *source_dir = std::getenv("NIMBREL_SOURCE_DIR");
		ASSERT_NE(source_dir, nullptr);
		register_framing_fill_source(std::string(source_dir) + "/data/" + framing_blur_effect_file);
	}
};

TEST_F(SceneDraw, ACoverLooksAsTheHostsNestedSceneDoes)
{
	canvastest::TestScene landscape("draw-landscape");
	std::vector<OBSSourceAutoRelease> keep;
	build_scene(landscape, keep);

	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "draw-landscape"));
	obs_view_t *view = VerticalCanvasProbe::view(canvas);
	obs_source_t *draw = VerticalCanvasProbe::scene_draw(canvas, "Scene 1");
	ASSERT_NE(draw, nullptr);

	const uint32_t width = canvas.config().width, height = canvas.config().height;
	Frame frame;
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			frame = canvastest::render_view(view, width, height);
			const uint8_t *p = frame.width ? frame.pixel(100, 100) : nullptr;
			return p && p[0] > 200 && p[1] < 40 && p[2] < 40;
		},
		std::chrono::seconds(20)));
	EXPECT_TRUE(scene_draw_drew_directly(draw));
	EXPECT_EQ(first_green(frame), "");

	const Frame nested =
		render_nested(landscape.source(), VerticalCanvasProbe::private_scene(canvas, "Scene 1"), width, height);
	ASSERT_EQ(nested.width, width);
	// Away from the edges of the bands, the same pixels within rounding:
	// the halves, the veil over each half, and the rows around it.
	size_t compared = 0;
	for (uint32_t y = 4; y < height; y += 9) {
		for (uint32_t x = 4; x < width; x += 7) {
			if (x > 530 && x < 550)
				continue;
			const float scene_y = static_cast<float>(y) * 1080.0f / 1920.0f;
			if (std::abs(scene_y - 440.0f) < 2.0f || std::abs(scene_y - 640.0f) < 2.0f)
				continue;
			const uint8_t *a = frame.pixel(x, y);
			const uint8_t *b = nested.pixel(x, y);
			for (int c = 0; c < 4; c++)
				ASSERT_LE(std::abs(int(a[c]) - int(b[c])), 3)
					<< "pixel (" << x << "," << y << ") channel " << c << ": " << int(a[c])
					<< " drawn straight, " << int(b[c]) << " nested";
			compared++;
		}
	}
	EXPECT_GT(compared, 30000u);
	// The veil really is translucent: lighter than red, not white.
	const uint8_t *veiled = frame.pixel(100, 960);
	EXPECT_GT(veiled[1], 60);
	EXPECT_LT(veiled[1], 240);
	EXPECT_GT(veiled[0], 200);

	// Panned and zoomed, still covering: drawn straight, nothing hanging off shows.
	Framing zoomed;
	zoomed.zoom = 2.0f;
	zoomed.pan_y = -1.0f;
	ASSERT_TRUE(canvas.set_scene_framing("Scene 1", zoomed));
	frame = canvastest::render_view(view, width, height);
	EXPECT_TRUE(scene_draw_drew_directly(draw));
	EXPECT_EQ(first_green(frame), "");

	canvas.shutdown();
	for (OBSSourceAutoRelease &source : keep)
		canvastest::discard(source);
}

TEST_F(SceneDraw, AFitGoesTheHostsWayAndItsBarsShowNothingOffTheMainCanvas)
{
	canvastest::TestScene landscape("draw-fit");
	std::vector<OBSSourceAutoRelease> keep;
	build_scene(landscape, keep);

	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "draw-fit"));
	obs_view_t *view = VerticalCanvasProbe::view(canvas);
	obs_source_t *draw = VerticalCanvasProbe::scene_draw(canvas, "Scene 1");
	ASSERT_NE(draw, nullptr);

	for (const Framing &framing : {Framing{FramingMode::fit}, Framing{FramingMode::fit, 0, 0, 1, 0xFF808080},
				       Framing{FramingMode::blurred_fill}}) {
		SCOPED_TRACE(framing_mode_name(framing.mode));
		ASSERT_TRUE(canvas.set_scene_framing("Scene 1", framing));
		// Fit at 0.5625 puts the picture in rows 656 to 1264; the blocks
		// would lie just above and below it.
		Frame frame;
		EXPECT_TRUE(nbtest::wait_until(
			[&] {
				frame = canvastest::render_view(view, 1080, 1920);
				const uint8_t *p = frame.width ? frame.pixel(100, 700) : nullptr;
				const uint8_t *bar = frame.width ? frame.pixel(540, 300) : nullptr;
				return p && p[0] > 200 && p[2] < 100 && bar && !greenish(bar);
			},
			std::chrono::seconds(20)));
		EXPECT_FALSE(scene_draw_drew_directly(draw));
		EXPECT_EQ(first_green(frame), "");
	}

	canvas.shutdown();
	for (OBSSourceAutoRelease &source : keep)
		canvastest::discard(source);
}

TEST_F(SceneDraw, AnotherKindOfSourceGoesTheHostsWay)
{
	OBSSourceAutoRelease colour = canvastest::make_color_source("draw-colour", 1920, 1080, canvastest::blue);
	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "draw-colour"));
	obs_view_t *view = VerticalCanvasProbe::view(canvas);
	obs_source_t *draw = VerticalCanvasProbe::scene_draw(canvas, "Scene 1");
	ASSERT_NE(draw, nullptr);
	EXPECT_TRUE(nbtest::wait_until(
		[&] {
			const Frame frame = canvastest::render_view(view, 1080, 1920);
			const uint8_t *p = frame.width ? frame.pixel(540, 960) : nullptr;
			return p && p[2] > 200 && p[0] < 40;
		},
		std::chrono::seconds(20)));
	EXPECT_FALSE(scene_draw_drew_directly(draw));

	// Cleared: nothing drawn, the frame black.
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", ""));
	const Frame frame = canvastest::render_view(view, 1080, 1920);
	ASSERT_EQ(frame.width, 1080u);
	EXPECT_LT(frame.pixel(540, 960)[2], 10);
	EXPECT_FALSE(scene_draw_drew_directly(draw));

	canvas.shutdown();
	canvastest::discard(colour);
}

} // namespace

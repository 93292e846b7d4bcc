// The picture the canvas puts out, not only the transform: a landscape OBS
// scene, red on the left half and blue on the right, must fill the vertical
// frame with the boundary in its centre column and no black bars.

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <obs.h>
#include <obs.hpp>

#include "canvas-fixtures.hpp"
#include "canvas/vertical-canvas.hpp"
#include "process.hpp"

using canvastest::Frame;

namespace {

enum class Colour { red, blue, other };

Colour colour_of(const uint8_t *p)
{
	const bool opaque = p[3] > 240;
	if (opaque && p[0] > 200 && p[1] < 40 && p[2] < 40)
		return Colour::red;
	if (opaque && p[0] < 40 && p[1] < 40 && p[2] > 200)
		return Colour::blue;
	return Colour::other;
}

// Every row: red up to the centre, blue from it on, nothing black anywhere.
// The column or two where the edge falls may mix the two colours. Returns an
// empty text when the frame is right, else what is wrong with it.
std::string check_cover(const Frame &frame)
{
	if (frame.width == 0)
		return "no frame";
	const uint32_t centre = frame.width / 2;
	for (uint32_t y = 0; y < frame.height; y++) {
		for (uint32_t x = 0; x < frame.width; x++) {
			const uint8_t *p = frame.pixel(x, y);
			const Colour c = colour_of(p);
			const Colour wanted = x + 1 < centre   ? Colour::red
					      : x > centre + 1 ? Colour::blue
							       : Colour::other;
			const bool ok = wanted == Colour::other ? (p[0] + p[2] > 200 && p[1] < 40) : c == wanted;
			if (!ok)
				return "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
				       std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
		}
	}
	return {};
}

TEST(CanvasPicture, LandscapeSceneCoversTheVerticalFrame)
{
	canvastest::TestScene landscape("picture-landscape");
	OBSSourceAutoRelease left = canvastest::make_color_source("picture-red", 960, 1080, canvastest::red);
	OBSSourceAutoRelease right = canvastest::make_color_source("picture-blue", 960, 1080, canvastest::blue);
	canvastest::add_at(landscape, left, 0.0f, 0.0f);
	canvastest::add_at(landscape, right, 960.0f, 0.0f);
	ASSERT_EQ(obs_source_get_width(obs_scene_get_source(landscape)), 1920u);
	ASSERT_EQ(obs_source_get_height(obs_scene_get_source(landscape)), 1080u);

	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "picture-landscape"));
	obs_view_t *view = VerticalCanvasProbe::view(canvas);

	// The host applies new transforms on its next tick; wait for a frame that
	// shows them.
	Frame frame;
	std::string problem = "not rendered";
	const bool right_picture = nbtest::wait_until(
		[&] {
			frame = canvastest::render_view(view, canvas.config().width, canvas.config().height);
			problem = check_cover(frame);
			return problem.empty();
		},
		std::chrono::seconds(20));
	EXPECT_TRUE(right_picture) << problem;
	EXPECT_EQ(frame.width, 1080u);
	EXPECT_EQ(frame.height, 1920u);

	// Cleared, the frame is black again: the view really shows the private scene.
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", ""));
	EXPECT_TRUE(nbtest::wait_until(
		[&] {
			frame = canvastest::render_view(view, 1080, 1920);
			const uint8_t *p = frame.width ? frame.pixel(540, 960) : nullptr;
			return p && p[0] < 10 && p[1] < 10 && p[2] < 10;
		},
		std::chrono::seconds(20)));
}

} // namespace

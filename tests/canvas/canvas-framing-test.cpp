// The framings in the picture the canvas puts out: a landscape OBS scene of
// three upright bands — red, a narrow green one, blue — under cover with pan
// and zoom, fit on black or on a colour, and fit over a blurred fill; and the
// main canvas's picture of that scene unchanged by any of them.

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <graphics/graphics.h>
#include <graphics/vec4.h>
#include <obs.h>
#include <obs.hpp>

#include "canvas-fixtures.hpp"
#include "canvas/framing-fill.hpp"
#include "canvas/vertical-canvas.hpp"
#include "process.hpp"

using canvastest::Frame;

namespace {

constexpr uint32_t green = 0xFF00FF00;
constexpr uint32_t grey = 0xFF808080;

// The bands, in source columns: red up to 800, green to 1120, blue to 1920.
// Covered and centred, the frame shows columns 656 to 1264: red, green and
// blue, the edges at frame columns 256 and 824.
void build_bands(obs_scene_t *scene, std::vector<OBSSourceAutoRelease> &keep)
{
	keep.push_back(canvastest::make_color_source("bands-red", 800, 1080, canvastest::red));
	keep.push_back(canvastest::make_color_source("bands-green", 320, 1080, green));
	keep.push_back(canvastest::make_color_source("bands-blue", 800, 1080, canvastest::blue));
	canvastest::add_at(scene, keep[0], 0.0f, 0.0f);
	canvastest::add_at(scene, keep[1], 800.0f, 0.0f);
	canvastest::add_at(scene, keep[2], 1120.0f, 0.0f);
}

enum class Look { red, green, blue, black, grey, not_black, red_and_green };

const char *look_name(Look look)
{
	switch (look) {
	case Look::red:
		return "red";
	case Look::green:
		return "green";
	case Look::blue:
		return "blue";
	case Look::black:
		return "black";
	case Look::grey:
		return "grey";
	case Look::not_black:
		return "not black";
	case Look::red_and_green:
		return "a mix of red and green";
	}
	return "?";
}

bool looks(const uint8_t *p, Look look)
{
	const int r = p[0], g = p[1], b = p[2];
	switch (look) {
	case Look::red:
		return r > 200 && g < 40 && b < 40;
	case Look::green:
		return g > 200 && r < 40 && b < 40;
	case Look::blue:
		return b > 200 && r < 40 && g < 40;
	case Look::black:
		return r < 10 && g < 10 && b < 10;
	case Look::grey:
		return r > 110 && r < 146 && g > 110 && g < 146 && b > 110 && b < 146;
	case Look::not_black:
		return r + g + b > 150;
	case Look::red_and_green:
		// Far from either pure colour: a soft edge, not a sharp one.
		return r > 40 && g > 40 && b < 40 && r < 235 && g < 235;
	}
	return false;
}

struct Probe {
	uint32_t x, y;
	Look look;
};

struct FramingCase {
	const char *name;
	Framing framing;
	std::vector<Probe> probes;
	// Every pixel not black (cover: no bars at any pan or zoom).
	bool covered;
};

Framing cover(float pan_x, float pan_y, float zoom)
{
	Framing f;
	f.pan_x = pan_x;
	f.pan_y = pan_y;
	f.zoom = zoom;
	return f;
}

Framing fit(FramingMode mode, uint32_t color = framing_default_fill_color)
{
	Framing f;
	f.mode = mode;
	f.fill_color = color;
	return f;
}

std::string check(const Frame &frame, const FramingCase &c)
{
	if (frame.width == 0)
		return "no frame";
	for (const Probe &probe : c.probes) {
		const uint8_t *p = frame.pixel(probe.x, probe.y);
		if (!looks(p, probe.look))
			return "pixel (" + std::to_string(probe.x) + "," + std::to_string(probe.y) + ") is " +
			       std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) +
			       ", not " + look_name(probe.look);
	}
	if (c.covered)
		for (uint32_t y = 0; y < frame.height; y += 7)
			for (uint32_t x = 0; x < frame.width; x += 3)
				if (!looks(frame.pixel(x, y), Look::not_black))
					return "black at (" + std::to_string(x) + "," + std::to_string(y) + ")";
	return {};
}

class FramingPicture : public ::testing::TestWithParam<FramingCase> {
protected:
	static void SetUpTestSuite()
	{
		const char *source_dir = std::getenv("NIMBREL_SOURCE_DIR");
		ASSERT_NE(source_dir, nullptr);
		register_framing_fill_source(std::string(source_dir) + "/data/" + framing_blur_effect_file);
	}
};

TEST_P(FramingPicture, ShowsTheFramedScene)
{
	const FramingCase &c = GetParam();
	canvastest::TestScene landscape("framing-bands");
	std::vector<OBSSourceAutoRelease> bands;
	build_bands(landscape, bands);

	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "framing-bands"));
	ASSERT_TRUE(canvas.set_scene_framing("Scene 1", c.framing));
	EXPECT_EQ(canvas.scene_framing("Scene 1"), clamp_framing(c.framing));
	obs_view_t *view = VerticalCanvasProbe::view(canvas);

	Frame frame;
	std::string problem = "not rendered";
	EXPECT_TRUE(nbtest::wait_until(
		[&] {
			frame = canvastest::render_view(view, 1080, 1920);
			problem = check(frame, c);
			return problem.empty();
		},
		std::chrono::seconds(20)))
		<< c.name << ": " << problem;

	// The dock's preview draws the canvas's program source in the canvas's
	// own pixels: the same framing as the stream.
	OBSSourceAutoRelease program = canvas.acquire_program_source();
	ASSERT_TRUE(program);
	problem = "not rendered";
	EXPECT_TRUE(nbtest::wait_until(
		[&] {
			problem = check(canvastest::render_source(program, 1080, 1920), c);
			return problem.empty();
		},
		std::chrono::seconds(20)))
		<< c.name << ", as the preview draws it: " << problem;
	program = nullptr;

	canvas.shutdown();
	for (OBSSourceAutoRelease &band : bands)
		canvastest::discard(band);
}

// Frame columns and the source columns they show, cover at 1.7778: pan -1
// shows 0..608 (red), pan 0 656..1264, pan +1 1312..1920 (blue). Fit at
// 0.5625 puts the picture in rows 656 to 1264 with the edges of the bands
// at columns 450 and 630.
INSTANTIATE_TEST_SUITE_P(
	Modes, FramingPicture,
	::testing::Values(FramingCase{"cover, centred",
				      Framing{},
				      {{540, 960, Look::green}, {100, 960, Look::red}, {1000, 960, Look::blue}},
				      true},
			  FramingCase{"cover, pan to the left edge",
				      cover(-1, 0, 1),
				      {{540, 960, Look::red}, {0, 0, Look::red}, {1079, 1919, Look::red}},
				      true},
			  FramingCase{"cover, pan to the right edge",
				      cover(1, 0, 1),
				      {{540, 960, Look::blue}, {0, 0, Look::blue}, {1079, 1919, Look::blue}},
				      true},
			  FramingCase{"cover, zoom 2 on the centre",
				      cover(0, 0, 2),
				      {{540, 960, Look::green}, {5, 5, Look::green}, {1074, 1914, Look::green}},
				      true},
			  FramingCase{"cover, zoom 4 at the right bottom corner",
				      cover(1, 1, 4),
				      {{540, 960, Look::blue}, {1079, 1919, Look::blue}},
				      true},
			  FramingCase{"cover, pan and zoom past their ranges",
				      cover(-7, 3, 40),
				      {{540, 960, Look::red}, {0, 1919, Look::red}},
				      true},
			  FramingCase{"fit on black",
				      fit(FramingMode::fit),
				      {{100, 960, Look::red},
				       {540, 960, Look::green},
				       {1000, 960, Look::blue},
				       {540, 662, Look::green},
				       {540, 1258, Look::green},
				       {540, 300, Look::black},
				       {540, 650, Look::black},
				       {540, 1270, Look::black},
				       {540, 1600, Look::black}},
				      false},
			  FramingCase{"fit on a colour",
				      fit(FramingMode::fit, grey),
				      {{540, 960, Look::green}, {540, 300, Look::grey}, {10, 1900, Look::grey}},
				      false},
			  // The fitted picture stays sharp; above and below it the covered
			  // copy, soft across its band edges.
			  FramingCase{"blurred fill",
				      fit(FramingMode::blurred_fill),
				      {{540, 960, Look::green},
				       {446, 960, Look::red},
				       {454, 960, Look::green},
				       {100, 300, Look::red},
				       {540, 300, Look::green},
				       {1000, 300, Look::blue},
				       {248, 300, Look::red_and_green},
				       {264, 300, Look::red_and_green},
				       {100, 1600, Look::red},
				       {540, 1600, Look::green},
				       {1000, 1600, Look::blue},
				       {256, 1600, Look::red_and_green}},
				      true}),
	[](const ::testing::TestParamInfo<FramingCase> &info) { return "case" + std::to_string(info.index); });

// A source taller than the frame's shape is fitted by its height: the fill
// lies beside it, not above and below.
TEST(FramingFill, LiesBesideATallSource)
{
	const char *source_dir = std::getenv("NIMBREL_SOURCE_DIR");
	ASSERT_NE(source_dir, nullptr);
	register_framing_fill_source(std::string(source_dir) + "/data/" + framing_blur_effect_file);
	OBSSourceAutoRelease tall = canvastest::make_color_source("framing-tall", 540, 3840, canvastest::red);

	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "framing-tall"));
	obs_view_t *view = VerticalCanvasProbe::view(canvas);
	// Fitted at half size: columns 405 to 675.
	const struct {
		FramingMode mode;
		Look beside;
	} cases[] = {{FramingMode::fit, Look::black}, {FramingMode::blurred_fill, Look::red}};
	for (const auto &c : cases) {
		SCOPED_TRACE(framing_mode_name(c.mode));
		ASSERT_TRUE(canvas.set_scene_framing("Scene 1", fit(c.mode)));
		std::string problem;
		EXPECT_TRUE(nbtest::wait_until(
			[&] {
				const Frame frame = canvastest::render_view(view, 1080, 1920);
				const FramingCase expected{"tall",
							   fit(c.mode),
							   {{540, 960, Look::red},
							    {410, 10, Look::red},
							    {670, 1910, Look::red},
							    {100, 960, c.beside},
							    {1000, 100, c.beside},
							    {395, 960, c.beside}},
							   false};
				problem = check(frame, expected);
				return problem.empty();
			},
			std::chrono::seconds(20)))
			<< problem;
	}
	canvas.shutdown();
	canvastest::discard(tall);
}

TEST(FramingFill, IsNeverOfferedToTheUser)
{
	const char *source_dir = std::getenv("NIMBREL_SOURCE_DIR");
	ASSERT_NE(source_dir, nullptr);
	register_framing_fill_source(std::string(source_dir) + "/data/" + framing_blur_effect_file);
	EXPECT_NE(obs_get_source_output_flags(framing_fill_source_id) & OBS_SOURCE_CAP_DISABLED, 0u);
}

// The main canvas's frame (the host's own mix) is the same before the scene
// is framed and while the vertical canvas blurs it.
Frame render_main(uint32_t width, uint32_t height)
{
	return canvastest::render_frame([] { obs_render_main_texture(); }, width, height);
}

// Returns once the graphics thread has rendered two more frames.
void wait_for_main_frames()
{
	for (int i = 0; i < 3; i++)
		obs_queue_task(OBS_TASK_GRAPHICS, [](void *) {}, nullptr, true);
}

TEST(FramingMainCanvas, MainFrameIsUnchanged)
{
	const char *source_dir = std::getenv("NIMBREL_SOURCE_DIR");
	ASSERT_NE(source_dir, nullptr);
	register_framing_fill_source(std::string(source_dir) + "/data/" + framing_blur_effect_file);

	canvastest::TestScene landscape("framing-main");
	std::vector<OBSSourceAutoRelease> bands;
	build_bands(landscape, bands);
	obs_set_output_source(0, landscape.source());

	// The main mix shows the bands before anything is framed.
	Frame before;
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			wait_for_main_frames();
			before = render_main(1920, 1080);
			return before.width && looks(before.pixel(960, 540), Look::green) &&
			       looks(before.pixel(100, 540), Look::red) && looks(before.pixel(1800, 540), Look::blue);
		},
		std::chrono::seconds(20)));

	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "framing-main"));
	ASSERT_TRUE(canvas.set_scene_framing("Scene 1", fit(FramingMode::blurred_fill)));
	obs_view_t *view = VerticalCanvasProbe::view(canvas);
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			const Frame vertical = canvastest::render_view(view, 1080, 1920);
			return vertical.width && looks(vertical.pixel(256, 300), Look::red_and_green);
		},
		std::chrono::seconds(20)));

	// Frames of both mixes have been drawn with the fill in the vertical one.
	wait_for_main_frames();
	const Frame during = render_main(1920, 1080);
	ASSERT_EQ(during.rgba.size(), before.rgba.size());
	size_t differing = 0;
	for (size_t i = 0; i < during.rgba.size(); i++)
		differing += during.rgba[i] != before.rgba[i];
	EXPECT_EQ(differing, 0u);

	canvas.shutdown();
	obs_set_output_source(0, nullptr);
	for (OBSSourceAutoRelease &band : bands)
		canvastest::discard(band);
}

} // namespace

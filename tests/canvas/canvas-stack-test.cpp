// A vertical scene's other items, added through the host's scene API as
// obs-websocket adds them: drawn in their order with the bound OBS scene in
// the frames the canvas puts out, kept through a change of the bound
// source, a rename and a scene collection let go of and loaded again, and
// kept as missing while their source is not there.

#include <chrono>
#include <cstdlib>
#include <memory>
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
constexpr auto settle = std::chrono::seconds(20);

enum class Colour { red, blue, green, black, other };

Colour colour_of(const uint8_t *p)
{
	if (p[0] > 200 && p[1] < 40 && p[2] < 40)
		return Colour::red;
	if (p[0] < 40 && p[1] < 40 && p[2] > 200)
		return Colour::blue;
	if (p[0] < 40 && p[1] > 200 && p[2] < 40)
		return Colour::green;
	if (p[0] < 10 && p[1] < 10 && p[2] < 10)
		return Colour::black;
	return Colour::other;
}

struct Spot {
	uint32_t x, y;
	Colour colour;
};

// Renders the canvas's view until every spot shows its colour (the host
// applies a new transform or order at its next tick).
bool shows(VerticalCanvas &canvas, const std::vector<Spot> &spots)
{
	obs_view_t *view = VerticalCanvasProbe::view(canvas);
	return nbtest::wait_until(
		[&] {
			const Frame frame =
				canvastest::render_view(view, canvas.config().width, canvas.config().height);
			if (frame.width == 0)
				return false;
			for (const Spot &spot : spots)
				if (colour_of(frame.pixel(spot.x, spot.y)) != spot.colour)
					return false;
			return true;
		},
		settle);
}

obs_sceneitem_t *add_item(obs_scene_t *scene, obs_source_t *source, float x, float y)
{
	obs_sceneitem_t *item = obs_scene_add(scene, source);
	vec2 pos = {};
	pos.x = x;
	pos.y = y;
	obs_sceneitem_set_pos(item, &pos);
	return item;
}

// The stack's sources bottom to top, "bound" for the bound source's place.
std::vector<std::string> stack_names(VerticalCanvas &canvas, const std::string &scene)
{
	std::vector<std::string> names;
	for (const SceneItemRecord &entry : canvas.scene_stack(scene))
		names.push_back(entry.bound ? "bound" : entry.source_name);
	return names;
}

class CanvasStack : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		const char *source_dir = std::getenv("NIMBREL_SOURCE_DIR");
		ASSERT_NE(source_dir, nullptr);
		register_framing_fill_source(std::string(source_dir) + "/data/" + framing_blur_effect_file);
	}

	// A landscape OBS scene, red on the left half and blue on the right.
	void SetUp() override
	{
		landscape = std::make_unique<canvastest::TestScene>("stack-landscape");
		keep.push_back(canvastest::make_color_source("stack-red", 960, 1080, canvastest::red));
		keep.push_back(canvastest::make_color_source("stack-blue", 960, 1080, canvastest::blue));
		canvastest::add_at(*landscape, keep[0], 0.0f, 0.0f);
		canvastest::add_at(*landscape, keep[1], 960.0f, 0.0f);
	}
	void TearDown() override
	{
		landscape.reset();
		for (OBSSourceAutoRelease &source : keep)
			canvastest::discard(source);
	}

	std::unique_ptr<canvastest::TestScene> landscape;
	std::vector<OBSSourceAutoRelease> keep;
};

TEST_F(CanvasStack, AnItemAboveTheBoundSceneIsDrawnAndOneBelowIsCovered)
{
	OBSSourceAutoRelease badge = canvastest::make_color_source("stack-badge", 200, 200, green);
	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "stack-landscape"));
	obs_scene_t *scene = VerticalCanvasProbe::private_scene(canvas, "Scene 1");
	obs_source_t *draw = VerticalCanvasProbe::scene_draw(canvas, "Scene 1");
	ASSERT_TRUE(shows(canvas, {{100, 1600, Colour::red}, {900, 100, Colour::blue}}));
	EXPECT_TRUE(scene_draw_drew_directly(draw));

	// Above the bound scene, in the left half's rows near the bottom.
	obs_sceneitem_t *item = add_item(scene, badge, 100.0f, 1500.0f);
	ASSERT_NE(item, nullptr);
	EXPECT_TRUE(shows(canvas, {{200, 1600, Colour::green}, {50, 1600, Colour::red}, {900, 100, Colour::blue}}));
	EXPECT_FALSE(scene_draw_drew_directly(draw));
	EXPECT_EQ(stack_names(canvas, "Scene 1"), (std::vector<std::string>{"bound", "stack-badge"}));

	// Hidden: the bound scene alone is shown, drawn straight again.
	obs_sceneitem_set_visible(item, false);
	EXPECT_TRUE(shows(canvas, {{200, 1600, Colour::red}}));
	EXPECT_TRUE(scene_draw_drew_directly(draw));
	obs_sceneitem_set_visible(item, true);
	EXPECT_TRUE(shows(canvas, {{200, 1600, Colour::green}}));

	// Below the covering bound scene: covered.
	obs_sceneitem_set_order(item, OBS_ORDER_MOVE_BOTTOM);
	EXPECT_TRUE(shows(canvas, {{200, 1600, Colour::red}, {900, 100, Colour::blue}}));
	EXPECT_EQ(stack_names(canvas, "Scene 1"), (std::vector<std::string>{"stack-badge", "bound"}));
	// Up again.
	obs_sceneitem_set_order(item, OBS_ORDER_MOVE_UP);
	EXPECT_TRUE(shows(canvas, {{200, 1600, Colour::green}}));
	EXPECT_EQ(stack_names(canvas, "Scene 1"), (std::vector<std::string>{"bound", "stack-badge"}));

	// Below a fitted scene it shows in the bar under the picture (rows
	// 656 to 1264 hold the picture), and is covered where the picture is.
	obs_sceneitem_set_order(item, OBS_ORDER_MOVE_BOTTOM);
	ASSERT_TRUE(canvas.set_scene_framing("Scene 1", Framing{FramingMode::fit}));
	EXPECT_TRUE(shows(canvas, {{200, 1600, Colour::green}, {100, 900, Colour::red}, {540, 300, Colour::black}}));
	{
		vec2 pos = {};
		pos.x = 100.0f;
		pos.y = 800.0f;
		obs_sceneitem_set_pos(item, &pos);
	}
	EXPECT_TRUE(shows(canvas, {{200, 900, Colour::red}}));
	// Over a fill, behind the picture: the fill covers it.
	ASSERT_TRUE(canvas.set_scene_framing("Scene 1", Framing{FramingMode::fit, 0, 0, 1, 0xFF808080}));
	{
		vec2 pos = {};
		pos.x = 100.0f;
		pos.y = 1500.0f;
		obs_sceneitem_set_pos(item, &pos);
	}
	EXPECT_TRUE(shows(canvas, {{200, 1600, Colour::other}, {100, 900, Colour::red}}));
	EXPECT_EQ(stack_names(canvas, "Scene 1"), (std::vector<std::string>{"stack-badge", "bound"}));

	canvas.shutdown();
	canvastest::discard(badge);
}

TEST_F(CanvasStack, ItemsStayThroughAnotherBoundSourceAndARename)
{
	OBSSourceAutoRelease badge = canvastest::make_color_source("stack-badge2", 200, 200, green);
	OBSSourceAutoRelease plain = canvastest::make_color_source("stack-plain", 1080, 1920, canvastest::blue);
	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "stack-landscape"));
	obs_scene_t *scene = VerticalCanvasProbe::private_scene(canvas, "Scene 1");
	ASSERT_NE(add_item(scene, badge, 100.0f, 1500.0f), nullptr);
	ASSERT_TRUE(shows(canvas, {{200, 1600, Colour::green}, {50, 1600, Colour::red}}));

	// Another bound source takes the bound place; the badge stays above.
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "stack-plain"));
	EXPECT_TRUE(shows(canvas, {{200, 1600, Colour::green}, {50, 1600, Colour::blue}}));
	EXPECT_EQ(stack_names(canvas, "Scene 1"), (std::vector<std::string>{"bound", "stack-badge2"}));
	// Cleared and bound again: the place is kept.
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", ""));
	EXPECT_TRUE(shows(canvas, {{200, 1600, Colour::green}, {50, 1600, Colour::black}}));
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "stack-landscape"));
	EXPECT_TRUE(shows(canvas, {{200, 1600, Colour::green}, {50, 1600, Colour::red}}));

	// A rename the host cannot make in place rebuilds the scene: the items
	// come along, in their order.
	ASSERT_TRUE(canvas.create_scene("Scene 2"));
	ASSERT_TRUE(canvas.rename_scene("Scene 1", "Renamed"));
	EXPECT_EQ(stack_names(canvas, "Renamed"), (std::vector<std::string>{"bound", "stack-badge2"}));
	EXPECT_TRUE(shows(canvas, {{200, 1600, Colour::green}, {50, 1600, Colour::red}}));

	canvas.shutdown();
	canvastest::discard(badge);
	canvastest::discard(plain);
}

TEST_F(CanvasStack, AStackSetFromTheSavedListKeepsAMissingSourceUntilItAppears)
{
	OBSSourceAutoRelease under = canvastest::make_color_source("stack-under", 1080, 1920, green);
	canvastest::UiQueue ui;
	VerticalCanvas canvas{CanvasConfig{}};
	canvas.set_ui_poster(ui.poster());
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "stack-landscape"));
	ASSERT_TRUE(canvas.set_scene_framing("Scene 1", Framing{FramingMode::fit}));

	SceneItemRecord below;
	below.source_name = "stack-under";
	SceneItemRecord badge;
	badge.source_name = "stack-later";
	badge.pos_x = 100.0f;
	badge.pos_y = 1500.0f;
	badge.scale_x = 2.0f;
	badge.scale_y = 2.0f;
	ASSERT_TRUE(canvas.set_scene_stack("Scene 1", {below, bound_item_record(), badge}));
	EXPECT_EQ(canvas.scene_items_missing("Scene 1"), 1u);
	// Green in the bars from below, the picture over it.
	EXPECT_TRUE(shows(canvas, {{540, 300, Colour::green}, {100, 900, Colour::red}, {250, 1650, Colour::green}}));
	EXPECT_EQ(stack_names(canvas, "Scene 1"), (std::vector<std::string>{"stack-under", "bound", "stack-later"}));

	// The missing source appears: it comes back at its place, with its
	// transform (blue, twice its size, over the green bar).
	OBSSourceAutoRelease later = canvastest::make_color_source("stack-later", 100, 100, canvastest::blue);
	// Found on the host's source_create signal, on the UI thread.
	EXPECT_TRUE(nbtest::wait_until(
		[&] {
			ui.drain();
			return canvas.scene_items_missing("Scene 1") == 0;
		},
		settle));
	EXPECT_TRUE(shows(canvas, {{250, 1650, Colour::blue}, {350, 1650, Colour::green}, {100, 900, Colour::red}}));

	// Removed from the collection, it is missing again, kept at its place.
	canvastest::discard(later);
	EXPECT_TRUE(nbtest::wait_until(
		[&] {
			ui.drain();
			return canvas.scene_items_missing("Scene 1") == 1;
		},
		settle));
	EXPECT_EQ(stack_names(canvas, "Scene 1"), (std::vector<std::string>{"stack-under", "bound", "stack-later"}));
	// Removed from the scene by the user while its source lives: gone.
	obs_scene_t *scene = VerticalCanvasProbe::private_scene(canvas, "Scene 1");
	std::vector<canvastest::ItemInfo> items = canvastest::scene_items(scene);
	ASSERT_FALSE(items.empty());
	ASSERT_EQ(items[0].source, under.Get());
	obs_sceneitem_remove(obs_scene_find_source(scene, "stack-under"));
	EXPECT_EQ(stack_names(canvas, "Scene 1"), (std::vector<std::string>{"bound", "stack-later"}));

	canvas.shutdown();
	canvastest::discard(under);
}

TEST_F(CanvasStack, ACollectionLetGoOfAndLoadedAgainBringsTheItemsBack)
{
	OBSSourceAutoRelease badge = canvastest::make_color_source("stack-badge3", 200, 200, green);
	VerticalCanvas canvas{CanvasConfig{}};
	ASSERT_TRUE(canvas.init());
	ASSERT_TRUE(canvas.assign_scene_source("Scene 1", "stack-landscape"));
	obs_scene_t *scene = VerticalCanvasProbe::private_scene(canvas, "Scene 1");
	ASSERT_NE(add_item(scene, badge, 100.0f, 1500.0f), nullptr);
	ASSERT_TRUE(shows(canvas, {{200, 1600, Colour::green}}));

	canvas.detach_sources();
	EXPECT_TRUE(canvastest::scene_items(scene).empty());
	EXPECT_EQ(canvas.scene_items_missing("Scene 1"), 1u);
	EXPECT_EQ(stack_names(canvas, "Scene 1"), (std::vector<std::string>{"bound", "stack-badge3"}));
	canvas.attach_sources();
	EXPECT_EQ(canvas.scene_items_missing("Scene 1"), 0u);
	EXPECT_TRUE(shows(canvas, {{200, 1600, Colour::green}, {50, 1600, Colour::red}}));

	canvas.shutdown();
	canvastest::discard(badge);
}

} // namespace

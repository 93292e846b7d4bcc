/*
 * Gives each test its own colour scene and a canvas showing it, then takes both down; tests build
 * their outputs on that canvas from config_for and call wait_inactive after a stop.
 */
#include "stream-fixture.hpp"

#include "mux/mux-output.hpp"
#include "process.hpp"

void StreamFixture::SetUpTestSuite()
{
	// Every suite derived from the fixture runs this, so the static flag keeps the registration to
	// once per process.
	static bool registered = false;
	if (!registered) {
		register_vertical_mux_output();
		registered = true;
	}
}

void StreamFixture::SetUp()
{
	OBSDataAutoRelease settings = obs_data_create();
	obs_data_set_int(settings, "color", picture_colour);
	obs_data_set_int(settings, "width", 1920);
	obs_data_set_int(settings, "height", 1080);
	colour = obs_source_create("color_source_v3", "Picture colour", settings, nullptr);
	ASSERT_TRUE(colour);
	picture = obs_scene_create("Picture");
	obs_scene_add(picture, colour);

	canvas = std::make_unique<VerticalCanvas>(canvas_config);
	ASSERT_TRUE(canvas->init());
	ASSERT_TRUE(canvas->assign_scene_source("Scene 1", "Picture"));
}

void StreamFixture::TearDown()
{
	// TearDown runs even when an ASSERT in SetUp returned early, so canvas and picture may still
	// be null.
	if (canvas)
		canvas->shutdown();
	canvas.reset();
	// Removal only marks the source as removed; the fixture's own references go when its members
	// are destroyed.
	if (picture)
		obs_source_remove(obs_scene_get_source(picture));
}

OutputConfig StreamFixture::config_for(const std::string &url, const std::string &key, uint32_t bitrate) const
{
	OutputConfig config;
	config.url = url;
	config.key = key;
	config.bitrate = bitrate;
	config.preset = "veryfast";
	return config;
}

bool wait_inactive(VerticalOutput &output)
{
	return nbtest::wait_until([&]() { return !output.active(); }, std::chrono::seconds(120));
}

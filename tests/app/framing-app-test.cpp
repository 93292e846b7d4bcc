// The dock of the real OBS showing each framing of one landscape scene —
// cover centred, cover panned and zoomed, fit on a colour, blurred fill —
// switched through the obs-websocket vendor: a screenshot of the dock for
// each is kept as an artefact (and those in docs/ come from here).

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "obs-app.hpp"
#include "process.hpp"
#include "x-desktop.hpp"

using namespace std::chrono_literals;
using nbtest::desktop::find_window;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

std::string artefact_dir()
{
	const char *binary = getenv("NIMBREL_BINARY_DIR");
	std::string dir = std::string(binary ? binary : "/tmp") + "/test-artefacts/app-framing";
	nbtest::run_command({"mkdir", "-p", dir}, 10s);
	return dir;
}

// One landscape scene of an image: a sky-to-sunset gradient with a white
// disc at the left (a face cam's place), a yellow bar in the middle and a
// dark square at the right (a HUD's corner).
std::string collection_json(const std::string &image)
{
	return R"({
  "name": "NimbrelTest",
  "current_scene": "Scene",
  "current_program_scene": "Scene",
  "scene_order": [{"name": "Scene"}],
  "sources": [
    {"id": "scene", "versioned_id": "scene", "name": "Scene", "uuid": "7a2e3b5f-0000-4000-8000-000000000001",
     "settings": {"id_counter": 1, "custom_size": false, "items": [
       {"name": "Picture", "source_uuid": "7a2e3b5f-0000-4000-8000-000000000002", "visible": true,
        "locked": false, "rot": 0.0, "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}, "align": 5,
        "bounds_type": 0, "bounds_align": 0, "bounds": {"x": 0.0, "y": 0.0}, "crop_left": 0,
        "crop_top": 0, "crop_right": 0, "crop_bottom": 0, "id": 1, "group_item_backup": false}]},
     "mixers": 0, "enabled": true},
    {"id": "image_source", "versioned_id": "image_source", "name": "Picture",
     "uuid": "7a2e3b5f-0000-4000-8000-000000000002",
     "settings": {"file": ")" +
	       image + R"("}, "mixers": 0, "enabled": true}
  ],
  "groups": [],
  "transitions": [],
  "current_transition": "Fade",
  "transition_duration": 300
})";
}

std::string vendor(int port, const std::string &request, const std::string &data)
{
	bool ok = false;
	const std::string out =
		nbtest::ObsApp::websocket_request(port, "CallVendorRequest",
						  R"({"vendorName": "nimbrel-vertical", "requestType": ")" + request +
							  R"(", "requestData": )" + data + "}",
						  &ok);
	EXPECT_TRUE(ok) << request << ": " << out;
	return out;
}

// A hash of an image's pixels (not of its file, which holds a date).
std::string pixel_signature(const std::string &png)
{
	int status = -1;
	const std::string out = nbtest::run_command({"identify", "-format", "%#", png}, 30s, &status);
	return status == 0 ? out : std::string();
}

} // namespace

TEST(FramingApp, TheDockShowsEachFraming)
{
	const std::string dir = artefact_dir();
	nbtest::TempDir media("nimbrel-framing-media");
	const std::string image = media.file("landscape.png");
	int status = -1;
	nbtest::run_command({"convert", "-size", "1280x720", "gradient:#3a7bd5-#f7797d", "-fill", "white", "-draw",
			     "circle 190,360 190,470", "-fill", "#ffd200", "-draw", "rectangle 600,160 680,560",
			     "-fill", "#202020", "-draw", "rectangle 1060,40 1240,220", image},
			    60s, &status);
	ASSERT_EQ(status, 0) << "no picture";

	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	const int ws_port = nbtest::free_tcp_port();
	options.collection_json = collection_json(image);
	options.module_profile_ini = "[VerticalCanvas]\ncanvaswidth=540\ncanvasheight=960\nautostartwithmain=false\n";
	options.extra_args = {"--websocket_port", std::to_string(ws_port)};
	app.enable_websocket(ws_port);
	nbtest::run_command({"mkdir", "-p", app.module_config_dir()}, 10s);
	// 0xFF3A2A1E (ABGR): a dark blue behind the fitted picture.
	nbtest::write_file(
		app.module_config_dir() + "/settings-global.ini",
		"[Scenes]\ncount=4\nactivescene=Cover\n"
		"scene_0_name=Cover\nscene_0_source=Scene\n"
		"scene_1_name=Panned\nscene_1_source=Scene\nscene_1_framing=cover\nscene_1_pan_x=-0.8\n"
		"scene_1_zoom=1.4\n"
		"scene_2_name=Fit\nscene_2_source=Scene\nscene_2_framing=fit\nscene_2_fill_color=4281998878\n"
		"scene_3_name=Blurred\nscene_3_source=Scene\nscene_3_framing=blurred_fill\n");
	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();
	ASSERT_TRUE(app.wait_for_log("Loaded scenes:", 240s));
	ASSERT_TRUE(nbtest::wait_until([&] { return !find_window(app, "Vertical Canvas").empty(); }, 60s));

	std::string previous;
	for (const char *scene : {"Cover", "Panned", "Fit", "Blurred"}) {
		SCOPED_TRACE(scene);
		// The first is active from the saved list on; each other one is asked for.
		if (!previous.empty()) {
			const size_t before = app.count_in_log(tag + "Active scene: " + scene);
			vendor(ws_port, "SetActiveScene", std::string(R"({"sceneName": ")") + scene + "\"}");
			EXPECT_TRUE(nbtest::wait_until(
				[&] { return app.count_in_log(tag + "Active scene: " + scene) > before; }, 30s));
		}
		// The preview has drawn the scene once two shots in a row show the
		// same pixels, other than the scene before's.
		std::string name = scene;
		for (char &c : name)
			c = static_cast<char>(tolower(c));
		const std::string png = dir + "/dock-framing-" + name + ".png";
		std::string last;
		EXPECT_TRUE(nbtest::wait_until(
			[&] {
				if (!nbtest::desktop::shoot_window(app, "Vertical Canvas", png))
					return false;
				const std::string now = pixel_signature(png);
				const bool settled = !now.empty() && now == last && now != previous;
				last = now;
				return settled;
			},
			60s))
			<< "the dock's picture did not settle on " << scene;
		previous = last;
	}
	ASSERT_TRUE(app.quit(120s));
	EXPECT_EQ(app.log().find("error: " + tag), std::string::npos) << "the module logged at error level";
}

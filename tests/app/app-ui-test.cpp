// The dock, its live preview and the settings dialog inside the real OBS
// application under Xvfb, driven the way a user drives them (xdotool).

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "obs-app.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"
#include "x-desktop.hpp"

using namespace std::chrono_literals;
using nbtest::desktop::find_window;
using nbtest::desktop::xdotool;

namespace {

// A scene "Main" whose left half is green and right half blue (0xAABBGGRR),
// beside the empty "Scene" the application shows.
const char *collection_json = R"({
  "name": "NimbrelTest",
  "current_scene": "Scene",
  "current_program_scene": "Scene",
  "scene_order": [{"name": "Scene"}, {"name": "Main"}],
  "sources": [
    {"id": "scene", "versioned_id": "scene", "name": "Scene", "uuid": "6f1d2a4e-0000-4000-8000-000000000001",
     "settings": {"items": [], "id_counter": 0, "custom_size": false}, "mixers": 0, "enabled": true},
    {"id": "color_source", "versioned_id": "color_source_v3", "name": "Green",
     "uuid": "6f1d2a4e-0000-4000-8000-000000000003",
     "settings": {"color": 4278255360, "width": 640, "height": 720}, "mixers": 0, "enabled": true},
    {"id": "color_source", "versioned_id": "color_source_v3", "name": "Blue",
     "uuid": "6f1d2a4e-0000-4000-8000-000000000004",
     "settings": {"color": 4294901760, "width": 640, "height": 720}, "mixers": 0, "enabled": true},
    {"id": "scene", "versioned_id": "scene", "name": "Main", "uuid": "6f1d2a4e-0000-4000-8000-000000000002",
     "settings": {"id_counter": 2, "custom_size": false, "items": [
       {"name": "Green", "source_uuid": "6f1d2a4e-0000-4000-8000-000000000003", "visible": true, "locked": false,
        "rot": 0.0, "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}, "align": 5, "bounds_type": 0,
        "bounds_align": 0, "bounds": {"x": 0.0, "y": 0.0}, "crop_left": 0, "crop_top": 0, "crop_right": 0,
        "crop_bottom": 0, "id": 1, "group_item_backup": false},
       {"name": "Blue", "source_uuid": "6f1d2a4e-0000-4000-8000-000000000004", "visible": true, "locked": false,
        "rot": 0.0, "pos": {"x": 640.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}, "align": 5, "bounds_type": 0,
        "bounds_align": 0, "bounds": {"x": 0.0, "y": 0.0}, "crop_left": 0, "crop_top": 0, "crop_right": 0,
        "crop_bottom": 0, "id": 2, "group_item_backup": false}]},
     "mixers": 0, "enabled": true}
  ],
  "groups": [],
  "transitions": [],
  "current_transition": "Fade",
  "transition_duration": 300
})";

// The directory for screenshots and logs, under NIMBREL_BINARY_DIR or, when that is not set, under
// /tmp. Because of mkdir -p an existing directory is fine, and files of an earlier run are
// overwritten by name.
std::string artefact_dir()
{
	const char *binary = getenv("NIMBREL_BINARY_DIR");
	std::string dir = std::string(binary ? binary : "/tmp") + "/test-artefacts/app-ui";
	nbtest::run_command({"mkdir", "-p", dir}, 10s);
	return dir;
}

// An RGB image read back from a screenshot (ImageMagick converts it to PPM).
struct Image {
	int width = 0, height = 0;
	std::vector<unsigned char> rgb;

	// Converts the PNG to a binary PPM beside it, then reads the text header and the raw pixels.
	// Returns false when the conversion fails, the format differs or the pixel data is short, so a
	// caller that polls can simply take another screenshot.
	bool load(const std::string &png)
	{
		const std::string ppm = png + ".ppm";
		int status = -1;
		nbtest::run_command({"convert", png, "-depth", "8", ppm}, 60s, &status);
		if (status != 0)
			return false;
		std::ifstream in(ppm, std::ios::binary);
		std::string magic;
		int max = 0;
		in >> magic >> width >> height >> max;
		// Exactly one whitespace byte separates the header from the pixels. Skipping whitespace
		// with >> instead could swallow pixel bytes that happen to have the same value.
		in.get();
		// P6 is the binary form, and a maximum of 255 means one byte per channel, which the
		// three-byte steps below depend on.
		if (magic != "P6" || max != 255)
			return false;
		rgb.resize(static_cast<size_t>(width) * height * 3);
		in.read(reinterpret_cast<char *>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
		remove(ppm.c_str());
		return static_cast<size_t>(in.gcount()) == rgb.size();
	}
	// Rows are stored without padding: in an image 100 wide, at(2, 1) starts at byte (100 + 2) * 3
	// = 306. There is no bounds check, so x and y must lie inside the image.
	const unsigned char *at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Pixels of one colour (within a small tolerance): how many, and where.
struct Region {
	long count = 0;
	// Start values that the first matching pixel replaces through min and max. With no match,
	// right stays below left and count is 0, so count has to be looked at before the edges mean
	// anything.
	int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
	double mean_x() const { return (left + right) / 2.0; }
};

// Scans the columns from min_x on and returns the count and the bounding box of all matches. They
// need not be connected: a single stray pixel of the colour elsewhere widens the box.
Region find_color(const Image &image, int r, int g, int b, int min_x = 0)
{
	Region region;
	for (int y = 0; y < image.height; y++) {
		for (int x = min_x; x < image.width; x++) {
			const unsigned char *p = image.at(x, y);
			// The tolerance applies to each channel by itself and includes 10: for pure green,
			// (10, 245, 10) matches and (11, 245, 10) does not.
			if (std::abs(p[0] - r) <= 10 && std::abs(p[1] - g) <= 10 && std::abs(p[2] - b) <= 10) {
				region.count++;
				region.left = std::min(region.left, x);
				region.right = std::max(region.right, x);
				region.top = std::min(region.top, y);
				region.bottom = std::max(region.bottom, y);
			}
		}
	}
	return region;
}

// Gives the ini text new dock settings: lines starting with "dock" are dropped in whatever section
// they stand, and keys goes in right below the [VerticalCanvas] header. With "[VerticalCanvas]",
// "dockvisible=false" and "a=1", the result is the header, the new keys, then "a=1". The keys must
// end in a newline, or the next line would be joined to the last of them.
std::string replace_dock_keys(std::string ini, const std::string &keys)
{
	std::istringstream lines(ini);
	std::string out, line;
	while (std::getline(lines, line)) {
		if (line.rfind("dock", 0) == 0)
			continue;
		out += line + "\n";
		if (line == "[VerticalCanvas]")
			out += keys;
	}
	// A file without the section gets it at the end, so the keys are never lost.
	if (out.find("[VerticalCanvas]") == std::string::npos)
		out += "[VerticalCanvas]\n" + keys;
	return out;
}

// The live preview in a screenshot: Main's green half left of its blue half,
// looking only right of min_x. With OBS's own preview on (left of min_x),
// that one must show Main too, so that the whole window has been drawn.
bool preview_shows_main(const nbtest::ObsApp &app, const std::string &png, int min_x = 0)
{
	// Every call takes a new screenshot under the same name, so the file kept in the end shows the
	// last attempt.
	Image shot;
	if (!app.screenshot(png) || !shot.load(png))
		return false;
	const Region green = find_color(shot, 0, 255, 0, min_x);
	const Region blue = find_color(shot, 0, 0, 255, min_x);
	// The halves must touch and have the same height. Green ending at column 499 and blue starting
	// at 500 differ by 1; up to 3 leaves room for blended pixels at the seam. Since these are
	// bounding boxes, other green or blue in the searched area makes the check fail too.
	const bool dock = green.count > 2000 && blue.count > 2000 && green.right < blue.left &&
			  blue.left - green.right <= 3 && green.top == blue.top && green.bottom == blue.bottom;
	if (!dock || min_x == 0)
		return dock;
	// The whole screen's count less the part from min_x on leaves the pixels to the left, where
	// OBS's own preview must show plenty of both colours.
	const Region all_green = find_color(shot, 0, 255, 0);
	const Region all_blue = find_color(shot, 0, 0, 255);
	return all_green.count - green.count > 20000 && all_blue.count - blue.count > 20000;
}

} // namespace

TEST(AppUi, DockPreviewSettingsStreamAndPlacement)
{
	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	const std::string dir = artefact_dir();

	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	options.collection_json = collection_json;
	options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=" + server.server_url() +
				     "\nstreamkey=vertical\nvideobitrate=1000\nencoderpreset=ultrafast\n"
				     "canvaswidth=360\ncanvasheight=640\nautostartwithmain=false\n";
	const std::string global_ini = app.module_config_dir() + "/settings-global.ini";
	nbtest::run_command({"mkdir", "-p", app.module_config_dir()}, 10s);
	ASSERT_TRUE(nbtest::write_file(global_ini, "[Scenes]\ncount=1\nactivescene=Scene 1\nscene_0_name=Scene 1\n"
						   "scene_0_source=Main\n"));

	// First start, nothing stored: the dock floats, visible, under its title.
	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(app.wait_for_log("[nimbrel-obs-vertical] Vertical Canvas dock registered", 180s)) << app.log();
	ASSERT_TRUE(app.wait_for_log("[nimbrel] VerticalPreviewWidget: display created", 60s)) << app.log();
	ASSERT_TRUE(app.wait_for_log("==== Startup complete", 120s));
	std::string dock_window;
	ASSERT_TRUE(
		nbtest::wait_until([&] { return !(dock_window = find_window(app, "Vertical Canvas")).empty(); }, 30s));

	// The live preview shows the assigned scene, covering the 9:16 frame.
	EXPECT_TRUE(nbtest::wait_until([&] { return preview_shows_main(app, dir + "/first-start.png"); }, 90s));

	// Tools → the last item, ours, opens the settings dialog; Escape cancels it.
	std::string settings, why;
	EXPECT_TRUE(nbtest::desktop::open_from_tools_menu(app, "Vertical Canvas — Settings", &settings, &why)) << why;
	if (!settings.empty()) {
		EXPECT_TRUE(nbtest::desktop::shoot_window(app, "Vertical Canvas — Settings", dir + "/settings.png"));
		EXPECT_TRUE(nbtest::desktop::close_with_escape(app, "Vertical Canvas — Settings", &why)) << why;
	}

	// The dock's Start and Stop drive the stream into nginx-rtmp.
	using nbtest::desktop::DockButtons;
	ASSERT_TRUE(nbtest::desktop::wait_for_dock_stopped(app)) << app.log();
	size_t mark = app.log().size();
	ASSERT_TRUE(nbtest::desktop::click_dock_button(
		app, dock_window, &DockButtons::start,
		[&] { return app.logged_since(mark, "[nimbrel-obs-vertical] Dock status: Connecting"); }, &why))
		<< why << app.log();
	EXPECT_TRUE(app.wait_for_log("[nimbrel-obs-vertical] Vertical output started with encoder", 60s)) << app.log();
	EXPECT_TRUE(server.wait_for_publish("vertical", 60s)) << server.error_log();
	EXPECT_TRUE(server.wait_for_recording("vertical", 20000, 60s));
	app.screenshot(dir + "/streaming.png");
	mark = app.log().size();
	ASSERT_TRUE(nbtest::desktop::click_dock_button(
		app, dock_window, &DockButtons::stop,
		[&] { return app.logged_since(mark, "[nimbrel-obs-vertical] Vertical output stop requested"); }, &why))
		<< why << app.log();
	EXPECT_TRUE(app.wait_for_log("[nimbrel-obs-vertical] Vertical output stop requested", 60s)) << app.log();

	// Closed before exit: recorded as not visible.
	ASSERT_TRUE(nbtest::desktop::click_dock_button(
		app, dock_window, &DockButtons::close, [&] { return find_window(app, "Vertical Canvas").empty(); },
		&why))
		<< why << app.log();
	EXPECT_TRUE(nbtest::wait_until([&] { return find_window(app, "Vertical Canvas").empty(); }, 30s));
	ASSERT_TRUE(app.quit(60s));
	EXPECT_EQ(app.count_in_log("[nimbrel-obs-vertical] Dock state saved (floating=yes, visible=no)"), 1u)
		<< app.log();
	EXPECT_NE(nbtest::read_file(global_ini).find("dockvisible=false"), std::string::npos);

	// Second start: the dock comes back hidden, so its preview has no display.
	// The log file goes on from the first run: only what follows counts.
	size_t run_start = app.log().size();
	auto since = [&](const std::string &needle) {
		const std::string log = app.log().substr(run_start);
		size_t n = 0;
		for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
			n++;
		return n;
	};
	auto wait_since = [&](const std::string &needle, std::chrono::milliseconds timeout) {
		return nbtest::wait_until([&] { return since(needle) > 0; }, timeout);
	};
	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(wait_since("[nimbrel-obs-vertical] Vertical Canvas dock registered", 180s)) << app.log();
	ASSERT_TRUE(wait_since("==== Startup complete", 120s));
	EXPECT_TRUE(find_window(app, "Vertical Canvas").empty());
	EXPECT_EQ(since("[nimbrel] VerticalPreviewWidget: display created"), 0u);
	ASSERT_TRUE(app.quit(60s));
	EXPECT_EQ(since("[nimbrel-obs-vertical] Dock state saved (floating=yes, visible=no)"), 1u);

	// Third start, docked on the right of the main window with OBS's own
	// preview on: the picture for the README.
	ASSERT_TRUE(nbtest::write_file(global_ini,
				       replace_dock_keys(nbtest::read_file(global_ini),
							 "dockvisible=true\ndockfloating=false\ndockarea=2\n")));
	options.preview_enabled = true;
	options.collection_json = std::string(collection_json);
	const std::string current = "\"current_scene\": \"Scene\"";
	options.collection_json.replace(options.collection_json.find(current), current.size(),
					"\"current_scene\": \"Main\"");
	const std::string program = "\"current_program_scene\": \"Scene\"";
	options.collection_json.replace(options.collection_json.find(program), program.size(),
					"\"current_program_scene\": \"Main\"");
	run_start = app.log().size();
	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(wait_since("[nimbrel] VerticalPreviewWidget: display created", 180s)) << app.log();
	ASSERT_TRUE(wait_since("==== Startup complete", 120s));
	EXPECT_TRUE(find_window(app, "Vertical Canvas").empty()) << "docked, not a window of its own";
	EXPECT_TRUE(nbtest::wait_until([&] { return preview_shows_main(app, dir + "/docked.png", 1000); }, 90s));
	ASSERT_TRUE(app.quit(60s));
	EXPECT_EQ(since("[nimbrel-obs-vertical] Dock state saved (floating=no, visible=yes)"), 1u);
	nbtest::write_file(dir + "/obs.log", app.log());
}

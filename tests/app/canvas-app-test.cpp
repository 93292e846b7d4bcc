// The vertical canvas as the real OBS application sees it: a canvas of its
// own beside the main one, listed by obs-websocket with the module's scenes
// in it; offered by OBS's Settings → Stream → Multitrack Video "Additional
// Canvas" picker for Twitch's Enhanced Broadcasting, which stores its UUID in
// the profile; and the same canvas, under the same UUID, after OBS is
// started again in the same home. Screenshots of the Stream page and of the
// picker's list are kept.
//
// The cases share one OBS run (the third one starts it again): each starts
// OBS itself when it runs alone.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "media-probe.hpp"
#include "obs-app.hpp"
#include "process.hpp"
#include "x-desktop.hpp"

using namespace std::chrono_literals;
using nbtest::desktop::find_window;
using nbtest::desktop::Geometry;
using nbtest::desktop::NativeWindow;
using nbtest::desktop::xdotool;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";
const std::string canvas_name = "Nimbrel Vertical";
// What libobs logs for a scene made outside every canvas.
const std::string no_canvas_warning = "Attempted to add Scene without specifying a canvas";

std::string artefact_dir()
{
	const char *binary = getenv("NIMBREL_BINARY_DIR");
	std::string dir = std::string(binary ? binary : "/tmp") + "/test-artefacts/app-canvas";
	nbtest::run_command({"mkdir", "-p", dir}, 10s);
	return dir;
}

// --- obs-websocket's replies (as scripts/obs-ws.py prints them) -------------

// The objects of the array `key` holds, each as its JSON text.
std::vector<std::string> array_objects(const std::string &json, const std::string &key)
{
	std::vector<std::string> out;
	const size_t at = json.find("\"" + key + "\": [");
	if (at == std::string::npos)
		return out;
	int depth = 0;
	bool in_string = false;
	size_t start = 0;
	for (size_t i = json.find('[', at) + 1; i < json.size(); i++) {
		const char c = json[i];
		if (in_string) {
			if (c == '\\')
				i++;
			else if (c == '"')
				in_string = false;
			continue;
		}
		if (c == '"') {
			in_string = true;
		} else if (c == '{') {
			if (depth++ == 0)
				start = i;
		} else if (c == '}') {
			if (--depth == 0)
				out.push_back(json.substr(start, i - start + 1));
		} else if (c == ']' && depth == 0) {
			break;
		}
	}
	return out;
}

// The text after `"key": ` up to the next comma or closing brace.
std::string raw_field(const std::string &object, const std::string &key)
{
	const std::string needle = "\"" + key + "\": ";
	const size_t at = object.find(needle);
	if (at == std::string::npos)
		return {};
	const size_t from = at + needle.size();
	if (object[from] == '"') {
		const size_t end = object.find('"', from + 1);
		return end == std::string::npos ? std::string() : object.substr(from + 1, end - from - 1);
	}
	return object.substr(from, object.find_first_of(",}", from) - from);
}

long field_number(const std::string &object, const std::string &key)
{
	const std::string text = raw_field(object, key);
	return text.empty() ? -1 : atol(text.c_str());
}

struct Canvas {
	std::string name, uuid, json;
	bool main = false, ephemeral = true;
	long base_width = -1, base_height = -1, output_width = -1, output_height = -1;
};

// GetCanvasList: each canvas with its flags and video settings.
std::vector<Canvas> canvas_list(int port, std::string *reply = nullptr)
{
	bool ok = false;
	const std::string json = nbtest::ObsApp::websocket_request(port, "GetCanvasList", "{}", &ok);
	if (reply)
		*reply = json;
	std::vector<Canvas> out;
	for (const std::string &object : array_objects(json, "canvases")) {
		Canvas c;
		c.json = object;
		c.name = raw_field(object, "canvasName");
		c.uuid = raw_field(object, "canvasUuid");
		c.main = raw_field(object, "MAIN") == "true";
		c.ephemeral = raw_field(object, "EPHEMERAL") != "false";
		c.base_width = field_number(object, "baseWidth");
		c.base_height = field_number(object, "baseHeight");
		c.output_width = field_number(object, "outputWidth");
		c.output_height = field_number(object, "outputHeight");
		out.push_back(c);
	}
	return out;
}

// Its base and output size, as "1080x1920 → 1080x1920".
std::string sizes(const Canvas &c)
{
	return std::to_string(c.base_width) + "x" + std::to_string(c.base_height) + " → " +
	       std::to_string(c.output_width) + "x" + std::to_string(c.output_height);
}

std::vector<Canvas> named(const std::vector<Canvas> &canvases, const std::string &name)
{
	std::vector<Canvas> out;
	for (const Canvas &c : canvases)
		if (c.name == name)
			out.push_back(c);
	return out;
}

// GetSceneList for one canvas (the main one without a UUID): the scene names.
std::vector<std::string> scene_names(int port, const std::string &canvas_uuid, std::string *reply)
{
	bool ok = false;
	*reply = nbtest::ObsApp::websocket_request(
		port, "GetSceneList", canvas_uuid.empty() ? "{}" : "{\"canvasUuid\": \"" + canvas_uuid + "\"}", &ok);
	std::vector<std::string> names;
	if (!ok)
		return names;
	for (const std::string &scene : array_objects(*reply, "scenes"))
		names.push_back(raw_field(scene, "sceneName"));
	return names;
}

bool contains(const std::vector<std::string> &list, const std::string &item)
{
	return std::find(list.begin(), list.end(), item) != list.end();
}

std::string profile_parameter(int port, const std::string &category, const std::string &name)
{
	return raw_field(nbtest::ObsApp::websocket_request(port, "GetProfileParameter",
							   "{\"parameterCategory\": \"" + category +
								   "\", \"parameterName\": \"" + name + "\"}"),
			 "parameterValue");
}

bool set_profile_parameter(int port, const std::string &category, const std::string &name, const std::string &value)
{
	bool ok = false;
	nbtest::ObsApp::websocket_request(port, "SetProfileParameter",
					  "{\"parameterCategory\": \"" + category + "\", \"parameterName\": \"" + name +
						  "\", \"parameterValue\": \"" + value + "\"}",
					  &ok);
	return ok;
}

// The value of `key` in the profile's basic.ini, empty when it has none.
std::string ini_value(const std::string &ini, const std::string &key)
{
	std::istringstream lines(ini);
	std::string line;
	while (std::getline(lines, line))
		if (line.rfind(key + "=", 0) == 0)
			return line.substr(key.size() + 1);
	return {};
}

// --- OBS's Settings dialog, seen in screenshots -------------------------------

// Colours of OBS's default theme: the selected row of the page list, and the
// face of a combo box, spin box or text field.
struct Rgb {
	int r, g, b;
};
constexpr Rgb selected_row{40, 76, 184};
constexpr Rgb field_face{60, 64, 77};

struct Screen {
	nbtest::RgbFrame frame;
	bool is(int x, int y, Rgb c) const
	{
		if (x < 0 || y < 0 || x >= frame.width || y >= frame.height)
			return false;
		const uint8_t *p = &frame.pixels[(static_cast<size_t>(y) * frame.width + x) * 3];
		return std::abs(p[0] - c.r) <= 8 && std::abs(p[1] - c.g) <= 8 && std::abs(p[2] - c.b) <= 8;
	}
};

Screen grab(const nbtest::ObsApp &app)
{
	const std::string png = app.home() + "/grab.png";
	Screen s;
	if (app.screenshot(png))
		s.frame = nbtest::decode_frame_rgb(png);
	return s;
}

// Rows [top, bottom] of one colour down the column x, between y0 and y1.
struct Rows {
	int top = -1, bottom = -1;
	int height() const { return bottom - top + 1; }
	int middle() const { return (top + bottom) / 2; }
	bool operator==(const Rows &o) const { return top == o.top && bottom == o.bottom; }
};

std::vector<Rows> runs(const Screen &s, int x, int y0, int y1, Rgb c)
{
	std::vector<Rows> out;
	Rows run;
	for (int y = y0; y <= y1; y++) {
		if (s.is(x, y, c)) {
			if (run.top < 0)
				run.top = y;
			run.bottom = y;
		} else if (run.top >= 0) {
			out.push_back(run);
			run = Rows();
		}
	}
	if (run.top >= 0)
		out.push_back(run);
	return out;
}

// The selected row of the dialog's page list (down its left column).
Rows selected_page_row(const Screen &s, const Geometry &dialog)
{
	for (const Rows &r :
	     runs(s, dialog.x + dialog.width / 10, dialog.y, dialog.y + dialog.height - 1, selected_row))
		if (r.height() >= 12)
			return r;
	return {};
}

// The lowest wide field of the page shown, found down a column through the
// fields, right of their labels; on the Stream page with Multitrack Video
// shown, that is the "Additional Canvas" combo box.
struct Field {
	int x = 0;
	Rows rows;
	bool found() const { return rows.top >= 0; }
};

Field lowest_wide_field(const Screen &s, const Geometry &dialog)
{
	Field f;
	f.x = dialog.x + dialog.width * 6 / 10;
	const int margin = dialog.width * 15 / 100;
	for (const Rows &r : runs(s, f.x, dialog.y + 40, dialog.y + dialog.height - 70, field_face)) {
		if (r.height() >= 18 && r.height() <= 60 && s.is(f.x - margin, r.middle(), field_face) &&
		    s.is(f.x + margin, r.middle(), field_face))
			f.rows = r;
	}
	return f;
}

// Gives `window` the keyboard (see give_keyboard in x-desktop.hpp).
bool focus(const nbtest::ObsApp &app, const std::string &window)
{
	std::string why;
	const bool given = nbtest::desktop::give_keyboard(app, window, &why);
	if (!given)
		fprintf(stderr, "%s\n", why.c_str());
	return given;
}

bool popup_over(const nbtest::ObsApp &app, int x, int y, NativeWindow *popup)
{
	for (const NativeWindow &w : nbtest::desktop::shown_popups(app)) {
		if (x >= w.x && x < w.x + w.width && y >= w.y && y < w.y + w.height) {
			*popup = w;
			return true;
		}
	}
	return false;
}

// A screenshot of the region (x, y, width, height) into `png`.
bool shoot_region(const nbtest::ObsApp &app, int x, int y, int width, int height, const std::string &png)
{
	const std::string screen = png + ".screen.png";
	if (!app.screenshot(screen))
		return false;
	int status = -1;
	nbtest::run_command({"convert", screen, "-crop",
			     std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
				     std::to_string(y),
			     "+repage", png},
			    60s, &status);
	remove(screen.c_str());
	return status == 0;
}

// --- one OBS for the cases -------------------------------------------------

class CanvasApp : public ::testing::Test {
protected:
	static void TearDownTestSuite()
	{
		if (app) {
			app->quit(120s);
			nbtest::write_file(artefact_dir() + "/obs.log", app->log());
		}
		app.reset();
	}

	// OBS with the module (its canvas at the default size), obs-websocket on,
	// the stream service Twitch with Enhanced Broadcasting turned on: the
	// group that holds the "Additional Canvas" picker is shown only for a
	// service that names a multitrack video configuration, and the picker is
	// enabled only while Enhanced Broadcasting is on.
	static void ensure_running()
	{
		if (app && app->running())
			return;
		if (!app) {
			app = std::make_unique<nbtest::ObsApp>();
			ws_port = nbtest::free_tcp_port();
			app->enable_websocket(ws_port);
			options.profile_ini_extra = "\n[Stream1]\nEnableMultitrackVideo=true\n";
			options.extra_args = {"--websocket_port", std::to_string(ws_port)};
			const std::string profile = app->config_dir() + "/basic/profiles/" + options.profile;
			nbtest::run_command({"mkdir", "-p", profile}, 10s);
			nbtest::write_file(profile + "/service.json",
					   "{\"type\": \"rtmp_common\", \"settings\": {\"service\": \"Twitch\", "
					   "\"server\": \"auto\", \"key\": \"dummy\"}}\n");
		}
		const size_t started = app->count_in_log(tag + "Vertical Canvas dock registered");
		ASSERT_TRUE(app->start(options));
		ASSERT_TRUE(nbtest::wait_until(
			[&] {
				return (app->count_in_log(tag + "Vertical Canvas dock registered") > started &&
					app->count_in_log("==== Startup complete") > started) ||
				       !app->running();
			},
			240s));
		ASSERT_TRUE(app->running()) << app->log();
	}

	static std::string basic_ini() { return nbtest::read_file(app->profile_dir() + "/basic.ini"); }

	// Our canvas's UUID, or empty (with a failure) when OBS lists none.
	static std::string canvas_uuid()
	{
		std::string reply;
		const std::vector<Canvas> ours = named(canvas_list(ws_port, &reply), canvas_name);
		EXPECT_EQ(ours.size(), 1u) << "GetCanvasList: " << reply;
		return ours.empty() ? std::string() : ours.front().uuid;
	}

	static std::unique_ptr<nbtest::ObsApp> app;
	static nbtest::ObsApp::Options options;
	static int ws_port;
};

std::unique_ptr<nbtest::ObsApp> CanvasApp::app;
nbtest::ObsApp::Options CanvasApp::options;
int CanvasApp::ws_port = 0;

} // namespace

TEST_F(CanvasApp, ObsListsTheVerticalCanvasWithItsScenes)
{
	ASSERT_NO_FATAL_FAILURE(ensure_running());
	std::string reply;
	const std::vector<Canvas> canvases = canvas_list(ws_port, &reply);
	nbtest::write_file(artefact_dir() + "/canvas-list.json", reply + "\n");

	const std::vector<Canvas> main = named(canvases, "Main");
	ASSERT_EQ(main.size(), 1u) << reply;
	EXPECT_TRUE(main.front().main) << main.front().json;

	const std::vector<Canvas> ours = named(canvases, canvas_name);
	ASSERT_EQ(ours.size(), 1u) << "GetCanvasList: " << reply;
	const Canvas &canvas = ours.front();
	EXPECT_FALSE(canvas.main) << canvas.json;
	EXPECT_FALSE(canvas.ephemeral) << "an ephemeral canvas is left out of OBS's pickers: " << canvas.json;
	EXPECT_NE(canvas.uuid, main.front().uuid);
	// Nothing of OBS's sends it yet: it has no mix for OBS to render every
	// frame. Picked as Enhanced Broadcasting's Additional Canvas, it has one
	// of the vertical size within the module's next look at the pick.
	EXPECT_EQ(sizes(canvas), "0x0 → 0x0") << canvas.json;
	ASSERT_TRUE(set_profile_parameter(ws_port, "Stream1", "MultitrackExtraCanvas", canvas.uuid));
	std::string sized;
	EXPECT_TRUE(nbtest::wait_until(
		[&] {
			const std::vector<Canvas> now = named(canvas_list(ws_port), canvas_name);
			sized = now.size() == 1 ? sizes(now.front()) : std::string();
			return sized == "1080x1920 → 1080x1920";
		},
		30s))
		<< "the picked canvas has " << sized;
	EXPECT_EQ(app->count_in_log(tag + "Vertical canvas given a mix of its own for Enhanced Broadcasting"), 1u);

	// The module's default vertical scene is a scene of that canvas, not of
	// the main one.
	std::string vertical_scenes, main_scenes;
	EXPECT_TRUE(contains(scene_names(ws_port, canvas.uuid, &vertical_scenes), "Scene 1")) << vertical_scenes;
	EXPECT_FALSE(contains(scene_names(ws_port, "", &main_scenes), "Scene 1")) << main_scenes;
	nbtest::write_file(artefact_dir() + "/scene-lists.json", vertical_scenes + "\n" + main_scenes + "\n");

	EXPECT_EQ(app->count_in_log(no_canvas_warning), 0u) << "(the log is kept as obs.log beside the screenshots)";
}

TEST_F(CanvasApp, TheEnhancedBroadcastingPickerOffersIt)
{
	ASSERT_NO_FATAL_FAILURE(ensure_running());
	const std::string dir = artefact_dir();
	std::string uuid = canvas_uuid();
	// Without our canvas the dialog is driven all the same, on a UUID that
	// names no canvas: the picker then cannot keep it.
	if (uuid.empty())
		uuid = "00000000-0000-4000-8000-00000000abcd";
	const std::string service = nbtest::ObsApp::websocket_request(ws_port, "GetStreamServiceSettings");
	ASSERT_NE(service.find("\"service\": \"Twitch\""), std::string::npos) << "the stream service is not Twitch";

	// The picker comes up on the profile's choice.
	ASSERT_TRUE(set_profile_parameter(ws_port, "Stream1", "MultitrackExtraCanvas", uuid));
	ASSERT_EQ(ini_value(basic_ini(), "MultitrackExtraCanvas"), uuid);

	// File → Settings, from the keyboard.
	std::string main_window;
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			main_window = xdotool(*app, {"search", "--onlyvisible", "--name", "^OBS "});
			return !main_window.empty();
		},
		60s));
	main_window = main_window.substr(0, main_window.find('\n'));
	ASSERT_TRUE(focus(*app, main_window)) << "the main window does not take the keyboard";
	xdotool(*app, {"key", "alt+f"});
	ASSERT_TRUE(nbtest::wait_until([&] { return !nbtest::desktop::shown_popups(*app).empty(); }, 30s))
		<< "the File menu did not open";
	xdotool(*app, {"key", "s"});
	std::string settings;
	ASSERT_TRUE(nbtest::wait_until([&] { return !(settings = find_window(*app, "Settings")).empty(); }, 60s))
		<< "the Settings dialog did not open";
	Geometry dialog;
	// General, the first row of the page list, is selected once the dialog
	// has been drawn (until then the screen shows what was there before, the
	// main window's selected scene among it).
	Rows general, seen;
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			seen = general;
			dialog = nbtest::desktop::window_geometry(*app, settings);
			general = selected_page_row(grab(*app), dialog);
			return general.top >= 0 && general.top < dialog.y + dialog.height / 8 && general == seen;
		},
		30s))
		<< "General is not shown selected in the Settings dialog (a selected row at " << general.top << "-"
		<< general.bottom << ")";

	// The page list has the focus: "s" selects Stream, two rows below General.
	ASSERT_TRUE(focus(*app, settings)) << "the Settings dialog does not take the keyboard";
	xdotool(*app, {"key", "s"});
	Rows row;
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			row = selected_page_row(grab(*app), dialog);
			const int down = row.middle() - general.middle();
			return row.top >= 0 && down > general.height() * 17 / 10 && down < general.height() * 29 / 10;
		},
		30s))
		<< "the Stream page was not selected: the selected row spans " << row.top << "-" << row.bottom
		<< ", General's " << general.top << "-" << general.bottom << " (screenshot "
		<< (app->screenshot(dir + "/no-stream-page.png") ? "kept" : "not taken") << ")";

	// The picker, once the page has been drawn and stays so.
	Field picker, last;
	ASSERT_TRUE(nbtest::wait_until(
		[&] {
			last = picker;
			picker = lowest_wide_field(grab(*app), dialog);
			return picker.found() && last.found() && picker.rows == last.rows;
		},
		30s))
		<< "no Additional Canvas picker on the Stream page";
	EXPECT_TRUE(nbtest::desktop::shoot_window(*app, "Settings", dir + "/stream-page.png"));

	// Its list: the canvases OBS offers, ours shown chosen.
	nbtest::desktop::click(*app, picker.x, picker.rows.middle());
	NativeWindow list;
	ASSERT_TRUE(nbtest::wait_until([&] { return popup_over(*app, picker.x, picker.rows.middle(), &list); }, 30s))
		<< "the picker's list did not open";
	{
		const int left = std::min(dialog.x, list.x), top = std::min(dialog.y, list.y);
		const int right = std::max(dialog.x + dialog.width, list.x + list.width);
		const int bottom = std::max(dialog.y + dialog.height, list.y + list.height);
		EXPECT_TRUE(shoot_region(*app, left, top, right - left, bottom - top, dir + "/canvas-dropdown.png"));
	}
	// "None" alone makes a list about as tall as the picker; with our canvas
	// it has two rows.
	EXPECT_GE(list.height * 10, picker.rows.height() * 16)
		<< "the list (" << list.height << " px) holds no more than \"None\"";

	// Chosen again through the list: "None" (the first row), then the last
	// row, ours; OK keeps what the picker holds.
	xdotool(*app, {"key", "Home", "Return"});
	ASSERT_TRUE(nbtest::wait_until([&] { return nbtest::desktop::shown_popups(*app).empty(); }, 30s));
	xdotool(*app, {"key", "alt+Down"});
	ASSERT_TRUE(nbtest::wait_until([&] { return popup_over(*app, picker.x, picker.rows.middle(), &list); }, 30s));
	xdotool(*app, {"key", "End", "Return"});
	ASSERT_TRUE(nbtest::wait_until([&] { return nbtest::desktop::shown_popups(*app).empty(); }, 30s));
	EXPECT_TRUE(nbtest::desktop::shoot_window(*app, "Settings", dir + "/stream-page-chosen.png"));
	xdotool(*app, {"key", "Return"});
	ASSERT_TRUE(nbtest::wait_until([&] { return find_window(*app, "Settings").empty(); }, 30s))
		<< "the Settings dialog did not close on OK";

	EXPECT_EQ(profile_parameter(ws_port, "Stream1", "MultitrackExtraCanvas"), uuid);
	EXPECT_EQ(ini_value(basic_ini(), "MultitrackExtraCanvas"), uuid);
	EXPECT_EQ(named(canvas_list(ws_port), canvas_name).size(), 1u);
	EXPECT_TRUE(app->running());
}

TEST_F(CanvasApp, TheCanvasKeepsItsIdentityAcrossARestart)
{
	ASSERT_NO_FATAL_FAILURE(ensure_running());
	const std::string uuid = canvas_uuid();
	if (!uuid.empty() && ini_value(basic_ini(), "MultitrackExtraCanvas") != uuid) {
		ASSERT_TRUE(set_profile_parameter(ws_port, "Stream1", "MultitrackExtraCanvas", uuid));
	}

	// Quit, and start again on the files OBS left.
	const size_t unloaded = app->count_in_log(tag + "Unloaded");
	ASSERT_TRUE(app->quit(120s)) << "OBS did not quit";
	EXPECT_GT(app->count_in_log(tag + "Unloaded"), unloaded);
	options.keep_home_files = true;
	ASSERT_NO_FATAL_FAILURE(ensure_running());

	// OBS keeps a canvas that is not ephemeral in the scene collection and
	// makes it again when it loads the collection: the module takes that one
	// up rather than adding a second ("Nimbrel Vertical 2").
	std::string reply;
	const std::vector<Canvas> canvases = canvas_list(ws_port, &reply);
	nbtest::write_file(artefact_dir() + "/canvas-list-restarted.json", reply + "\n");
	size_t module_canvases = 0;
	for (const Canvas &c : canvases)
		module_canvases += c.name.rfind(canvas_name, 0) == 0;
	EXPECT_EQ(module_canvases, 1u) << "GetCanvasList after the restart: " << reply;
	const std::vector<Canvas> ours = named(canvases, canvas_name);
	ASSERT_EQ(ours.size(), 1u) << "GetCanvasList after the restart: " << reply;
	EXPECT_FALSE(uuid.empty());
	EXPECT_EQ(ours.front().uuid, uuid) << reply;
	EXPECT_EQ(sizes(ours.front()), "1080x1920 → 1080x1920") << ours.front().json;
	std::string scenes;
	EXPECT_TRUE(contains(scene_names(ws_port, ours.front().uuid, &scenes), "Scene 1")) << scenes;
	EXPECT_EQ(ini_value(basic_ini(), "MultitrackExtraCanvas"), uuid);
	EXPECT_EQ(profile_parameter(ws_port, "Stream1", "MultitrackExtraCanvas"), uuid);
	EXPECT_EQ(app->count_in_log(no_canvas_warning), 0u);

	ASSERT_TRUE(app->quit(120s)) << "OBS did not quit";
}

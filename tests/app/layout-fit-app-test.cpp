// The real OBS on a 1366 x 768 screen: the settings dialog fits it with Save
// on the screen and no text of it cut; the dock at 220, 300 and 320 px wide,
// idle and with its recording and replay buffer on, cuts no text, and its
// preview keeps 9:16 there and in a short dock; the dock's Settings button
// opens the settings dialog. The module logs its layout
// on request (NIMBREL_UI_LAYOUT_LOG): what each widget's text needs against
// the width it has, and where the dialog and its Save are on the screen.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <regex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "obs-app.hpp"
#include "process.hpp"
#include "x-desktop.hpp"

using namespace std::chrono_literals;
using nbtest::desktop::NativeWindow;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

// An X server of this test's own with a 1366 x 768 screen, ended by its pid.
struct SmallScreen {
	nbtest::ChildProcess xvfb;
	nbtest::TempDir dir{"nimbrel-xvfb-small"};
	std::string display;

	bool start()
	{
		const std::string number_file = dir.file("display");
		const int fd = ::open(number_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (fd < 0)
			return false;
		// The fd is inherited: Xvfb writes its display number into it.
		const bool started = xvfb.start({"Xvfb", "-displayfd", std::to_string(fd), "-screen", "0",
						 "1366x768x24", "-nolisten", "tcp", "+extension", "GLX", "-noreset"},
						dir.file("xvfb.log"));
		close(fd);
		if (!started || !nbtest::wait_until(
					[&] {
						const std::string text = nbtest::read_file(number_file);
						return !text.empty() && text.back() == '\n';
					},
					30s))
			return false;
		std::string number = nbtest::read_file(number_file);
		number.pop_back();
		display = ":" + number;
		return true;
	}
};

struct Rect {
	int x = 0, y = 0, width = 0, height = 0;
};

Rect rect_of(const std::smatch &m, size_t at)
{
	return {std::stoi(m[at]), std::stoi(m[at + 1]), std::stoi(m[at + 2]), std::stoi(m[at + 3])};
}

bool inside(const Rect &inner, const Rect &outer)
{
	return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
	       inner.y + inner.height <= outer.y + outer.height;
}

// The last line of the log past `from` that begins with `prefix`, or empty.
std::string last_line(const nbtest::ObsApp &app, size_t from, const std::string &prefix)
{
	const std::string log = app.log();
	std::string found;
	for (size_t at = log.find(prefix, from); at != std::string::npos; at = log.find(prefix, at + 1))
		found = log.substr(at, log.find('\n', at) - at);
	return found;
}

const std::regex dock_line("Dock layout: window ([0-9]+)x([0-9]+), dock ([0-9]+)x([0-9]+), preview ([0-9]+)x([0-9]+) "
			   "in ([0-9]+)x([0-9]+), replay at (-?[0-9]+),(-?[0-9]+) ([0-9]+)x([0-9]+), "
			   "settings at (-?[0-9]+),(-?[0-9]+) ([0-9]+)x([0-9]+): (.*)");

struct DockLook {
	std::string line;
	int preview_width = 0, preview_height = 0;
	Rect replay;
	Rect settings;
	std::string texts;
};

// The dock's window made `width` x `height` on the X server; the dock's
// layout as logged once it has that size.
bool dock_at(nbtest::ObsApp &app, const std::string &dock, int width, int height, DockLook *look)
{
	const size_t mark = app.log().size();
	nbtest::desktop::xdotool(app, {"windowsize", dock, std::to_string(width), std::to_string(height)});
	const std::string prefix = tag + "Dock layout: window " + std::to_string(width) + "x" + std::to_string(height);
	if (!nbtest::wait_until([&] { return !last_line(app, mark, prefix).empty(); }, 60s))
		return false;
	look->line = last_line(app, mark, prefix);
	std::smatch m;
	if (!std::regex_search(look->line, m, dock_line))
		return false;
	look->preview_width = std::stoi(m[5]);
	look->preview_height = std::stoi(m[6]);
	look->replay = rect_of(m, 9);
	look->settings = rect_of(m, 13);
	look->texts = m[17];
	return true;
}

void expect_whole_and_9_16(const DockLook &look)
{
	// A status line too long for the dock ends in an ellipsis, its whole
	// text in its tool tip: that is not a cut.
	EXPECT_EQ(look.texts.substr(0, look.texts.find(" (in their tool tips: ")), "whole") << look.line;
	EXPECT_GT(look.preview_width, 0) << look.line;
	EXPECT_LE(std::abs(look.preview_width * 16 - look.preview_height * 9), 16) << look.line;
}

// Clicks the dock's button whose native window is where the dock's layout
// line put it; true once `arrived` says the click was heard.
bool click_dock_button_at(const nbtest::ObsApp &app, const std::string &dock, const Rect &at,
			  const std::function<bool()> &arrived, std::string *why)
{
	return nbtest::desktop::click_dock_button(
		app, dock,
		[&](const std::string &now, NativeWindow *found) {
			for (const NativeWindow &w : nbtest::desktop::windows_below(app, now))
				if (w.x == at.x && w.y == at.y && w.width == at.width && w.height == at.height) {
					*found = w;
					return true;
				}
			return false;
		},
		arrived, why);
}

std::string vendor(int port, const std::string &request, bool *ok)
{
	return nbtest::ObsApp::websocket_request(
		port, "CallVendorRequest",
		R"({"vendorName": "nimbrel-vertical", "requestType": ")" + request + R"(", "requestData": {}})", ok);
}

} // namespace

TEST(LayoutFitApp, SettingsAndDockFitA1366By768Screen)
{
	SmallScreen screen;
	ASSERT_TRUE(screen.start());
	setenv("DISPLAY", screen.display.c_str(), 1);
	setenv("NIMBREL_UI_LAYOUT_LOG", "1", 1);

	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	const int ws_port = nbtest::free_tcp_port();
	options.extra_args = {"--websocket_port", std::to_string(ws_port)};
	app.enable_websocket(ws_port);
	nbtest::TempDir recordings("nimbrel-fit-recordings");
	options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=rtmp://127.0.0.1:1/live\nstreamkey=vfit\n"
				     "videobitrate=1000\nencoderpreset=ultrafast\ncanvaswidth=360\ncanvasheight=640\n"
				     "autostartwithmain=false\nrecordingfolder=" +
				     recordings.path() + "\n";
	nbtest::run_command({"mkdir", "-p", app.module_config_dir()}, 10s);
	nbtest::write_file(app.module_config_dir() + "/settings-global.ini",
			   "[Scenes]\ncount=1\nactivescene=Tall\nscene_0_name=Tall\nscene_0_source=Scene\n");
	ASSERT_TRUE(app.start(options));
	ASSERT_EQ(app.display(), screen.display);
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();
	ASSERT_TRUE(app.wait_for_log("==== Startup complete", 120s));
	// The vertical stream's indicator in OBS's status bar (the host's own
	// subclass of QStatusBar), its text whole.
	ASSERT_TRUE(app.wait_for_log(tag + "Status bar layout: NimbrelVerticalStatusIndicator ", 60s)) << app.log();
	{
		const std::string line = last_line(app, 0, tag + "Status bar layout: ");
		static const std::regex indicator_line(
			"NimbrelVerticalStatusIndicator \"Vertical: Off\" at (-?[0-9]+),(-?[0-9]+) ([0-9]+)x([0-9]+) in "
			"([A-Za-z]*StatusBar): (.*)");
		std::smatch m;
		ASSERT_TRUE(std::regex_search(line, m, indicator_line)) << line;
		EXPECT_GT(std::stoi(m[3]), 0) << line;
		EXPECT_GT(std::stoi(m[4]), 0) << line;
		EXPECT_EQ(std::string(m[6]), "whole") << line;
		std::cout << "status bar: " << line << std::endl;
	}
	std::string dock;
	ASSERT_TRUE(nbtest::wait_until(
		[&] { return !(dock = nbtest::desktop::find_window(app, "Vertical Canvas")).empty(); }, 60s));

	// The settings dialog: on the screen with its Save, every text whole.
	size_t mark = app.log().size();
	std::string settings, why;
	ASSERT_TRUE(nbtest::desktop::open_from_tools_menu(app, "Vertical Canvas — Settings", &settings, &why)) << why;
	ASSERT_TRUE(nbtest::wait_until([&] { return !last_line(app, mark, tag + "Settings layout: ").empty(); }, 60s));
	const std::string line = last_line(app, mark, tag + "Settings layout: ");
	static const std::regex settings_line(
		"screen (-?[0-9]+),(-?[0-9]+) ([0-9]+)x([0-9]+), dialog (-?[0-9]+),(-?[0-9]+) ([0-9]+)x([0-9]+), "
		"Save (-?[0-9]+),(-?[0-9]+) ([0-9]+)x([0-9]+), page ([0-9]+)x[0-9]+ in ([0-9]+)x[0-9]+: (.*)");
	std::smatch m;
	ASSERT_TRUE(std::regex_search(line, m, settings_line)) << line;
	const Rect on_screen = rect_of(m, 1);
	EXPECT_EQ(on_screen.width, 1366) << line;
	EXPECT_EQ(on_screen.height, 768) << line;
	EXPECT_TRUE(inside(rect_of(m, 5), on_screen)) << line;
	EXPECT_TRUE(inside(rect_of(m, 9), on_screen)) << line;
	// No sideways scrolling: the groups as wide as the area showing them.
	EXPECT_LE(std::stoi(m[13]), std::stoi(m[14])) << line;
	EXPECT_EQ(std::string(m[15]), "whole") << line;
	// The X server's own view of the dialog's window agrees.
	const nbtest::desktop::Geometry g = nbtest::desktop::window_geometry(app, settings);
	EXPECT_TRUE(inside({g.x, g.y, g.width, g.height}, on_screen))
		<< g.x << "," << g.y << " " << g.width << "x" << g.height;
	std::cout << "settings: " << line << std::endl;
	ASSERT_TRUE(nbtest::desktop::close_with_escape(app, "Vertical Canvas — Settings", &why)) << why;

	// The dock idle at each width, then with its recording and its replay
	// buffer on (the buttons' longer texts), then short.
	const nbtest::desktop::Geometry first = nbtest::desktop::window_geometry(app, dock);
	const int tall = std::max(first.height, 600);
	DockLook look;
	for (int width : {220, 300, 320}) {
		SCOPED_TRACE(width);
		ASSERT_TRUE(dock_at(app, dock, width, tall, &look)) << app.log();
		std::cout << "idle: " << look.line << std::endl;
		expect_whole_and_9_16(look);
	}

	// The dock's Settings button opens the same dialog as the Tools menu.
	mark = app.log().size();
	const size_t dialogs = app.count_in_log(tag + "Settings layout: ");
	ASSERT_TRUE(click_dock_button_at(
		app, dock, look.settings, [&] { return app.count_in_log(tag + "Settings layout: ") > dialogs; }, &why))
		<< why << app.log();
	EXPECT_FALSE(nbtest::desktop::find_window(app, "Vertical Canvas — Settings").empty());
	ASSERT_TRUE(nbtest::desktop::close_with_escape(app, "Vertical Canvas — Settings", &why)) << why;

	bool ok = false;
	vendor(ws_port, "StartRecord", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical recording started (", 60s)) << app.log();
	// The Replay Buffer button: the native window where the dock says it is.
	ASSERT_TRUE(click_dock_button_at(
		app, dock, look.replay, [&] { return app.count_in_log(tag + "Vertical replay buffer started (") > 0; },
		&why))
		<< why << app.log();
	ASSERT_TRUE(app.wait_for_log(tag + "Dock recording status: Recording", 60s)) << app.log();
	ASSERT_TRUE(app.wait_for_log("· Replay buffer on", 60s)) << app.log();
	for (int width : {220, 300, 320}) {
		SCOPED_TRACE(width);
		ASSERT_TRUE(dock_at(app, dock, width, tall - 1, &look)) << app.log();
		std::cout << "recording: " << look.line << std::endl;
		expect_whole_and_9_16(look);
	}
	ASSERT_TRUE(dock_at(app, dock, 420, 380, &look)) << app.log();
	std::cout << "short: " << look.line << std::endl;
	expect_whole_and_9_16(look);

	vendor(ws_port, "StopRecord", &ok);
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical recording stopped", 60s)) << app.log();
	ASSERT_TRUE(click_dock_button_at(
		app, dock, look.replay, [&] { return app.count_in_log(tag + "Vertical replay buffer stopped") > 0; },
		&why))
		<< why << app.log();
	ASSERT_TRUE(app.quit(120s));
}

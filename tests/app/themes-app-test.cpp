// The dock, the settings dialog and the scene dialog in OBS's default dark
// theme and in its Light theme, live against nginx-rtmp: screenshots of each
// are kept as artefacts, for a person to look at every text.

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "obs-app.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"
#include "x-desktop.hpp"

using namespace std::chrono_literals;
using nbtest::desktop::find_window;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

// Falls back to /tmp when NIMBREL_BINARY_DIR is unset. Since mkdir runs with -p, a directory left
// by an earlier run is reused and same-named screenshots in it are replaced.
std::string artefact_dir()
{
	const char *binary = getenv("NIMBREL_BINARY_DIR");
	std::string dir = std::string(binary ? binary : "/tmp") + "/test-artefacts/app-themes";
	nbtest::run_command({"mkdir", "-p", dir}, 10s);
	return dir;
}

// The dock's "Assign OBS Scene" button: the right one of the row of buttons
// above Start and Stop.
bool assign_button(const nbtest::ObsApp &app, const std::string &dock, nbtest::desktop::NativeWindow *found)
{
	const nbtest::desktop::DockButtons b = nbtest::desktop::dock_buttons(app, dock);
	if (!b.found)
		return false;
	// Starts below every on-screen row, so the final test also tells whether a window qualified;
	// if none did, `found` is left as the caller had it.
	int best = -1;
	for (const auto &w : nbtest::desktop::windows_below(app, dock)) {
		// Button-sized windows only, above the top of Stop and starting right of Start's centre.
		// With Start at x=10 and 100 wide, a left edge at 60 is refused and one at 61 passes.
		if (w.height < 24 || w.height > 48 || w.width < 60 || w.y >= b.stop.y ||
		    w.x <= b.start.x + b.start.width / 2)
			continue;
		// The largest y wins, which is the row nearest above Start and Stop. On a tie the window
		// listed first stays.
		if (w.y > best) {
			best = w.y;
			*found = w;
		}
	}
	return best >= 0;
}

bool wait_for_live_rate(const nbtest::ObsApp &app, std::chrono::milliseconds timeout)
{
	// The leading [1-9] refuses a rate of zero: "Live — 0 kbps" does not match, "Live — 950 kbps"
	// does.
	static const std::regex live("Dock status: Live — ([1-9][0-9]*) kbps");
	return nbtest::wait_until(
		[&] {
			// Reads the log from its beginning, without a mark, so it suits only the first time an
			// application goes live.
			const std::string log = app.log();
			return std::regex_search(log, live);
		},
		timeout);
}

} // namespace

TEST(ThemesApp, DockAndDialogsReadWellInTheDarkAndTheLightTheme)
{
	const std::string dir = artefact_dir();
	// Each theme gets its own server and application, gone at the end of the pass. A failed ASSERT
	// leaves the whole test, so a failure in the dark pass skips the light one.
	for (const char *theme : {"com.obsproject.Yami.Original", "com.obsproject.Yami.Light"}) {
		SCOPED_TRACE(theme);
		const std::string shot =
			dir + "/" + (std::string(theme).find("Light") != std::string::npos ? "light" : "dark");
		nbtest::RtmpServer server;
		ASSERT_TRUE(server.start());
		nbtest::ObsApp app;
		nbtest::ObsApp::Options options;
		options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=" + server.server_url() +
					     "\nstreamkey=vthemes\nvideobitrate=1000\nencoderpreset=ultrafast\n"
					     "canvaswidth=360\ncanvasheight=640\nautostartwithmain=false\n";
		options.user_ini_extra = std::string("\n[Appearance]\nTheme=") + theme + "\n";
		nbtest::run_command({"mkdir", "-p", app.module_config_dir()}, 10s);
		// Tall is the active scene, which is why the scene dialog is later awaited under the title
		// "Assign OBS Scene — Tall".
		nbtest::write_file(app.module_config_dir() + "/settings-global.ini",
				   "[Scenes]\ncount=2\nactivescene=Tall\nscene_0_name=Tall\nscene_0_source=Scene\n"
				   "scene_1_name=Spare\n");
		ASSERT_TRUE(app.start(options));
		ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();
		ASSERT_TRUE(app.wait_for_log("==== Startup complete", 120s));
		std::string dock;
		ASSERT_TRUE(
			nbtest::wait_until([&] { return !(dock = find_window(app, "Vertical Canvas")).empty(); }, 60s));

		// The dock live, its status line with the rate.
		std::string why;
		using nbtest::desktop::DockButtons;
		ASSERT_TRUE(nbtest::desktop::wait_for_dock_stopped(app)) << app.log();
		// Taken before the click, so that only a Connecting line written after it counts.
		size_t mark = app.log().size();
		ASSERT_TRUE(nbtest::desktop::click_dock_button(
			app, dock, &DockButtons::start,
			[&] { return app.logged_since(mark, tag + "Dock status: Connecting"); }, &why))
			<< why << app.log();
		ASSERT_TRUE(server.wait_for_publish("vthemes", 90s));
		EXPECT_TRUE(wait_for_live_rate(app, 90s));
		ASSERT_TRUE(nbtest::desktop::shoot_window(app, "Vertical Canvas", shot + "-dock.png"));

		// Tools → the last item, ours: the settings dialog.
		std::string settings;
		// Only an EXPECT: if the dialog does not open, `settings` can stay empty, its screenshot
		// is skipped and the scene dialog is still tried.
		EXPECT_TRUE(nbtest::desktop::open_from_tools_menu(app, "Vertical Canvas — Settings", &settings, &why))
			<< why;
		if (!settings.empty()) {
			ASSERT_TRUE(nbtest::desktop::shoot_window(app, "Vertical Canvas — Settings",
								  shot + "-settings.png"));
			ASSERT_TRUE(nbtest::desktop::close_with_escape(app, "Vertical Canvas — Settings", &why)) << why;
		}

		// The scene dialog of the selected vertical scene.
		ASSERT_TRUE(nbtest::desktop::click_dock_button(
			app, dock,
			[&](const std::string &now, nbtest::desktop::NativeWindow *found) {
				// A finder takes the place of a DockButtons member here, locating the button by
				// geometry in the dock window it is handed.
				return assign_button(app, now, found);
			},
			[&] { return !find_window(app, "Assign OBS Scene — Tall").empty(); }, &why))
			<< why;
		ASSERT_TRUE(nbtest::desktop::shoot_window(app, "Assign OBS Scene — Tall", shot + "-scene.png"));
		ASSERT_TRUE(nbtest::desktop::close_with_escape(app, "Assign OBS Scene — Tall", &why)) << why;

		// A new mark, since the log may already hold a Stopped line from before the start.
		mark = app.log().size();
		ASSERT_TRUE(nbtest::desktop::click_dock_button(
			app, dock, &DockButtons::stop,
			[&] { return app.logged_since(mark, tag + "Dock status: Stopped"); }, &why))
			<< why << app.log();
		ASSERT_TRUE(app.quit(120s));
	}
}

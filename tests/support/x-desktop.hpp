#pragma once

// Driving the real application's windows on its X display the way a user
// does (xdotool, xwininfo): finding windows by title, clicking, and the
// floating dock's own buttons found by their shape.

#include <functional>
#include <string>
#include <vector>

#include "obs-app.hpp"

namespace nbtest::desktop {

std::string xdotool(const ObsApp &app, const std::vector<std::string> &args, int *status = nullptr);

// The first visible window whose title is exactly `title`, or empty.
std::string find_window(const ObsApp &app, const std::string &title);

struct Geometry {
	int x = 0, y = 0, width = 0, height = 0;
};
Geometry window_geometry(const ObsApp &app, const std::string &window);

// A native window below a top-level one: its size and its place on the screen.
struct NativeWindow {
	std::string id;
	int width = 0, height = 0, x = 0, y = 0;
};
std::vector<NativeWindow> windows_below(const ObsApp &app, const std::string &top);
// The pop-ups shown on the screen now: the top-level windows that the window
// manager is told to leave alone (a menu, a combo box's list).
std::vector<NativeWindow> shown_popups(const ObsApp &app);

void click(const ObsApp &app, int x, int y);
void click_centre(const ObsApp &app, const NativeWindow &w);

// The floating dock's Start, Stop and title-bar close buttons: the two
// buttons of the lowest row, and the rightmost small title button.
struct DockButtons {
	NativeWindow start, stop, close;
	bool found = false;
};
DockButtons dock_buttons(const ObsApp &app, const std::string &dock_window);

// Clicks the centre of one of the floating dock's buttons once a click can
// land there (see aim() in x-desktop.cpp: the dock on top, its layout
// settled, the pointer inside the button), then waits up to 30 s
// for `arrived`, what the click does (a log line, a window gone). One click
// only: a press that reached the button and acts late must not be doubled.
// False, with what was wrong in *why, when no click could be placed in 30 s
// or the click had no effect.
bool click_dock_button(const ObsApp &app, const std::string &dock_window, NativeWindow DockButtons::*button,
		       const std::function<bool()> &arrived, std::string *why = nullptr);

// A screenshot of the screen (`png`.screen.png) and of the window titled
// `title` cut out of it (`png`); the window is looked up again here, as the
// application may have given it a new X window since an earlier look. False
// when no such window shows within 30 s or the picture could not be cut.
bool shoot_window(const ObsApp &app, const std::string &title, const std::string &png);

} // namespace nbtest::desktop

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

// The titles of the application windows shown on the screen now: the
// viewable top-level windows other than pop-ups.
std::vector<std::string> shown_titles(const ObsApp &app);

void click(const ObsApp &app, int x, int y);

// Whether `window` is mapped and viewable, as the X server has it now.
bool viewable(const ObsApp &app, const std::string &window);

// The window holding the X input focus, as xdotool names it (decimal).
std::string focused_window(const ObsApp &app);

// Gives `window` the keyboard: once the server has it viewable (60 s at
// most), the input focus is set on it once, then the server is asked until
// it reports the focus there (30 s at most). Keys typed before a new window
// has the focus go to another window; without a window manager the
// application's own request for the focus can come late or not at all.
// False, with what was wrong in *why, when the window never took it.
bool give_keyboard(const ObsApp &app, const std::string &window, std::string *why = nullptr);

// The application's main window: the visible one whose title starts "OBS ".
std::string main_window(const ObsApp &app);

// Tools → its last item (the module's) from the keyboard: the main window
// given the keyboard, Alt+T, the menu waited for on the screen, then Up and
// Return; then waits up to 60 s for a window titled `title`, its id in
// *window. Each key is typed once. False, with what was wrong in *why.
bool open_from_tools_menu(const ObsApp &app, const std::string &title, std::string *window, std::string *why = nullptr);

// Escape, once, into the window titled `title` once it has the keyboard;
// true when it is gone within 60 s. False, with what was wrong in *why.
bool close_with_escape(const ObsApp &app, const std::string &title, std::string *why = nullptr);

// The floating dock's Start, Stop and title-bar close buttons: the two
// buttons of the lowest row, and the rightmost small title button.
struct DockButtons {
	NativeWindow start, stop, close;
	bool found = false;
};
DockButtons dock_buttons(const ObsApp &app, const std::string &dock_window);

// Until the dock shows a stopped stream controller: its Start button is
// disabled while it has none, and the runtime that gives it one may be
// built after OBS's start-up is complete on a loaded machine.
bool wait_for_dock_stopped(ObsApp &app);

// Clicks the centre of one of the floating dock's buttons once a click can
// land there (see aim() in x-desktop.cpp: the dock on top, its layout
// settled, the pointer inside the button), then waits up to 30 s
// for `arrived`, what the click does (a log line, a window gone). One click
// only: a press that reached the button and acts late must not be doubled.
// False, with what was wrong in *why, when no click could be placed in 30 s
// or the click had no effect.
bool click_dock_button(const ObsApp &app, const std::string &dock_window, NativeWindow DockButtons::*button,
		       const std::function<bool()> &arrived, std::string *why = nullptr);

// The same for any button of the dock: `pick` finds it among the native
// windows of the dock's window as they stand at each look (false when it
// is not there).
using ButtonPick = std::function<bool(const std::string &dock, NativeWindow *button)>;
bool click_dock_button(const ObsApp &app, const std::string &dock_window, const ButtonPick &pick,
		       const std::function<bool()> &arrived, std::string *why = nullptr);

// A screenshot of the screen (`png`.screen.png) and of the window titled
// `title` cut out of it (`png`); the window is looked up again here, as the
// application may have given it a new X window since an earlier look, and
// taken once it is viewable with the same geometry in two looks in a row.
// False when no such window settles within 60 s or the picture could not be
// cut.
bool shoot_window(const ObsApp &app, const std::string &title, const std::string &png);

} // namespace nbtest::desktop

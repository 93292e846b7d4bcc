/*
 * Drives and inspects the windows on the application's X display by running xdotool and xwininfo
 * and parsing the text they print. Window ids travel as strings, in hexadecimal from xwininfo and
 * in decimal from xdotool, so code that mixes the two sources converts before comparing. Nothing
 * is cached between calls: each step looks at the screen again, because windows can move, vanish
 * or be replaced meanwhile. Actions follow one pattern: wait until the target is ready, send one
 * input event, then poll for its effect. When that fails, the optional `why` receives a
 * description of what was seen.
 */
#include "x-desktop.hpp"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "process.hpp"

namespace nbtest::desktop {

std::string xdotool(const ObsApp &app, const std::vector<std::string> &args, int *status)
{
	// Running through env sets DISPLAY for this one command and leaves the test process's own
	// environment alone.
	std::vector<std::string> argv = {"env", "DISPLAY=" + app.display(), "xdotool"};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_command(argv, std::chrono::seconds(30), status);
}

std::string find_window(const ObsApp &app, const std::string &title)
{
	// The title becomes part of a regular expression, so characters such as "(" or "." in it act
	// as pattern syntax. The anchors demand the whole title: "Stats" does not find "Stats 2". With
	// several matches the first id printed wins; with none the result is empty.
	std::istringstream lines(xdotool(app, {"search", "--onlyvisible", "--name", "^" + title + "$"}));
	std::string id;
	lines >> id;
	return id;
}

Geometry window_geometry(const ObsApp &app, const std::string &window)
{
	// --shell prints X=, Y=, WIDTH=, HEIGHT= lines.
	std::istringstream lines(xdotool(app, {"getwindowgeometry", "--shell", window}));
	// Fields that the output does not mention keep Geometry's defaults, so a failed command
	// returns a default Geometry rather than an error.
	Geometry g;
	std::string line;
	while (std::getline(lines, line)) {
		const auto eq = line.find('=');
		if (eq == std::string::npos)
			continue;
		const std::string key = line.substr(0, eq);
		const int value = atoi(line.c_str() + eq + 1);
		if (key == "X")
			g.x = value;
		else if (key == "Y")
			g.y = value;
		else if (key == "WIDTH")
			g.width = value;
		else if (key == "HEIGHT")
			g.height = value;
	}
	return g;
}

namespace {

// The windows of an xwininfo -tree or -children listing, as
// "     0x200055 "obs": ("obs" "obs")  128x36+4+454  +5+481".
std::vector<NativeWindow> listed_windows(const std::string &listing)
{
	std::istringstream lines(listing);
	std::vector<NativeWindow> out;
	std::string line;
	while (std::getline(lines, line)) {
		std::istringstream words(line);
		std::string id, word;
		words >> id;
		// Headings and blank lines do not begin with an id and are dropped here. That includes the
		// line naming the queried window itself, which starts with "xwininfo:".
		if (id.rfind("0x", 0) != 0)
			continue;
		// Titles may contain spaces, so the number of words varies; size and position are
		// therefore taken from the end of the line.
		std::vector<std::string> rest;
		while (words >> word)
			rest.push_back(word);
		if (rest.size() < 2)
			continue;
		NativeWindow w;
		w.id = id;
		// The last word but one gives the size, and sscanf stops at its parent-relative offset;
		// the last word is the position on the screen. The line shown above yields width 128,
		// height 36, x 5 and y 481.
		if (sscanf(rest[rest.size() - 2].c_str(), "%dx%d", &w.width, &w.height) != 2 ||
		    sscanf(rest.back().c_str(), "%d%d", &w.x, &w.y) != 2)
			continue;
		out.push_back(w);
	}
	return out;
}

} // namespace

std::vector<NativeWindow> windows_below(const ObsApp &app, const std::string &top)
{
	// -tree descends through all levels, but the window `top` is not in the result; a caller that
	// accepts the top window too must compare it separately.
	return listed_windows(
		run_command({"xwininfo", "-display", app.display(), "-tree", "-id", top}, std::chrono::seconds(30)));
}

std::vector<NativeWindow> shown_popups(const ObsApp &app)
{
	std::vector<NativeWindow> out;
	for (const NativeWindow &w : listed_windows(run_command(
		     {"xwininfo", "-display", app.display(), "-root", "-children"}, std::chrono::seconds(30)))) {
		// The listing has no map state, so each window takes a second query. One that vanishes in
		// between lacks the expected text and is left out. Override redirect marks windows that
		// the window manager leaves alone, such as menus and tool tips.
		const std::string info =
			run_command({"xwininfo", "-display", app.display(), "-id", w.id}, std::chrono::seconds(30));
		if (info.find("Map State: IsViewable") != std::string::npos &&
		    info.find("Override Redirect State: yes") != std::string::npos)
			out.push_back(w);
	}
	return out;
}

std::vector<std::string> shown_titles(const ObsApp &app)
{
	std::vector<std::string> out;
	for (const NativeWindow &w : listed_windows(run_command(
		     {"xwininfo", "-display", app.display(), "-root", "-children"}, std::chrono::seconds(30)))) {
		const std::string info =
			run_command({"xwininfo", "-display", app.display(), "-id", w.id}, std::chrono::seconds(30));
		// The reverse of the pop-up test: ordinary windows stay, menus and tool tips go.
		if (info.find("Map State: IsViewable") == std::string::npos ||
		    info.find("Override Redirect State: yes") != std::string::npos)
			continue;
		std::string name = xdotool(app, {"getwindowname", w.id});
		while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
			name.pop_back();
		// A window without a name still adds an entry, an empty string.
		out.push_back(name);
	}
	return out;
}

void click(const ObsApp &app, int x, int y)
{
	// The coordinates are those of the screen, and nothing checks which window receives the click;
	// click_dock_button() does that checking.
	xdotool(app, {"mousemove", std::to_string(x), std::to_string(y)});
	xdotool(app, {"click", "1"});
}

bool viewable(const ObsApp &app, const std::string &window)
{
	const std::string info =
		run_command({"xwininfo", "-display", app.display(), "-id", window}, std::chrono::seconds(30));
	// IsViewable means that the window and its ancestors are mapped. It can still be covered by
	// another window, which is why aim() also asks what lies under the pointer.
	return info.find("Map State: IsViewable") != std::string::npos;
}

std::string focused_window(const ObsApp &app)
{
	// The id comes back in decimal, and without its line end it can be compared directly with
	// decimal_id().
	std::string id = xdotool(app, {"getwindowfocus", "-f"});
	while (!id.empty() && (id.back() == '\n' || id.back() == '\r'))
		id.pop_back();
	return id;
}

DockButtons dock_buttons(const ObsApp &app, const std::string &dock_window)
{
	// The buttons are recognised by size and position alone, as the listing says nothing of their
	// role.
	DockButtons b;
	const Geometry dock = window_geometry(app, dock_window);
	const std::vector<NativeWindow> below = windows_below(app, dock_window);
	// The first pass finds the lowest row of button-sized windows. In a dock 300 wide the width
	// must lie between 61 and 199, which keeps out panels spanning the dock.
	int lowest = -1;
	for (const auto &w : below) {
		if (w.height >= 24 && w.height <= 48 && w.width > 60 && w.width < dock.width * 2 / 3 && w.y > lowest)
			lowest = w.y;
	}
	for (const auto &w : below) {
		if (w.y == lowest && w.height >= 24 && w.height <= 48 && w.width > 60) {
			// Within that row the leftmost window becomes `start` and the rightmost `stop`.
			if (b.start.id.empty() || w.x < b.start.x)
				b.start = w;
			if (b.stop.id.empty() || w.x > b.stop.x)
				b.stop = w;
		}
		// The close button is the rightmost small window that begins less than 30 pixels below the
		// dock's top edge.
		if (w.width <= 30 && w.height <= 30 && w.y < dock.y + 30 && (b.close.id.empty() || w.x > b.close.x))
			b.close = w;
	}
	// A row with a single button makes `start` and `stop` the same window, which does not count as
	// found.
	b.found = !b.start.id.empty() && b.start.id != b.stop.id && !b.close.id.empty();
	return b;
}

namespace {

bool same_place(const NativeWindow &a, const NativeWindow &b)
{
	// The id counts as well: a new X window in exactly the old place is a change.
	return a.id == b.id && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

struct Pointer {
	// The -1 keeps a failed look from passing for a pointer at 0,0.
	int x = -1, y = -1;
	// The window xdotool names under it: the top-level one or one inside it,
	// in decimal.
	std::string window;
};

Pointer pointer(const ObsApp &app)
{
	std::istringstream lines(xdotool(app, {"getmouselocation", "--shell"}));
	Pointer p;
	std::string line;
	while (std::getline(lines, line)) {
		if (line.rfind("X=", 0) == 0)
			p.x = atoi(line.c_str() + 2);
		else if (line.rfind("Y=", 0) == 0)
			p.y = atoi(line.c_str() + 2);
		else if (line.rfind("WINDOW=", 0) == 0)
			p.window = line.substr(7);
	}
	return p;
}

std::string decimal_id(const std::string &window)
{
	// Base 0 accepts both notations: "0x200055" becomes "2097237", and an id already in decimal
	// stays as it is.
	return std::to_string(strtoul(window.c_str(), nullptr, 0));
}

bool inside(const NativeWindow &w, int x, int y)
{
	// The right and bottom edges are outside: x 10 with width 20 covers 10 to 29.
	return x >= w.x && x < w.x + w.width && y >= w.y && y < w.y + w.height;
}

std::string window_name(const ObsApp &app, const std::string &window)
{
	std::string name = xdotool(app, {"getwindowname", window});
	while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
		name.pop_back();
	return name;
}

std::string describe(const NativeWindow &w)
{
	return w.id + " " + std::to_string(w.width) + "x" + std::to_string(w.height) + "+" + std::to_string(w.x) + "+" +
	       std::to_string(w.y);
}

// The button under a still pointer, once a click can land there: the dock's
// window looked up again by its title (the application may give it a new X
// window), the button in the same place in two looks in a row, the dock and
// the button viewable, and the pointer, moved there, at a point inside the
// button as it stands now and over the dock's own top-level window rather
// than one stacked above it.
bool aim(const ObsApp &app, const std::string &title, const ButtonPick &pick, NativeWindow *target,
	 std::string *problem)
{
	// These outlive a single look, so that each can be compared with the one before; the first
	// look can therefore never succeed.
	std::string dock;
	NativeWindow last;
	bool had_last = false;
	return wait_until(
		[&] {
			const std::string now_dock = find_window(app, title);
			if (now_dock.empty()) {
				*problem = "no window titled \"" + title + "\" is shown";
				return false;
			}
			NativeWindow now;
			const bool found = pick(now_dock, &now);
			// `last` is updated even when the look fails, so a moving button is measured against
			// its latest place, and a look without the button starts the comparison over.
			const bool settled = now_dock == dock && found && had_last && same_place(now, last);
			dock = now_dock;
			last = now;
			had_last = found;
			if (!settled) {
				*problem = found ? "the button kept moving: now " + describe(now)
						 : "the button is not among the dock's windows";
				return false;
			}
			*target = now;
			if (!viewable(app, dock) || !viewable(app, target->id)) {
				*problem = "the button " + target->id + " is not viewable";
				return false;
			}
			const int x = target->x + target->width / 2;
			const int y = target->y + target->height / 2;
			// --sync waits for the pointer to move, so the query that follows does not read its
			// old position.
			xdotool(app, {"mousemove", "--sync", std::to_string(x), std::to_string(y)});
			const Pointer p = pointer(app);
			// The windows are listed again after the move, since the layout may have changed since
			// `pick` ran.
			const std::vector<NativeWindow> below = windows_below(app, dock);
			// xdotool may name the dock or a window inside it; either proves that no other
			// top-level window lies on top at this point.
			bool in_dock = p.window == decimal_id(dock);
			bool button_there = false;
			for (const auto &w : below) {
				in_dock = in_dock || p.window == decimal_id(w.id);
				if (w.id == target->id)
					button_there = same_place(w, *target);
			}
			if (p.x != x || p.y != y || !button_there || !inside(*target, p.x, p.y)) {
				*problem = "the pointer at " + std::to_string(p.x) + "," + std::to_string(p.y) +
					   " is not inside the button " + describe(*target);
				return false;
			}
			if (!in_dock) {
				*problem =
					"the pointer is over window " + p.window + ", not the dock " + decimal_id(dock);
				return false;
			}
			return true;
		},
		std::chrono::seconds(60));
}

// A new pop-up of at least `min_height` pixels: one not among `before`.
bool new_popup(const ObsApp &app, const std::vector<NativeWindow> &before, int min_height, NativeWindow *found)
{
	// Pop-ups are told apart by id, so one that was already shown does not count even if it has
	// moved or grown.
	for (const NativeWindow &w : shown_popups(app)) {
		bool old = false;
		for (const NativeWindow &b : before)
			old = old || b.id == w.id;
		if (!old && w.height >= min_height) {
			*found = w;
			return true;
		}
	}
	return false;
}

} // namespace

bool wait_for_dock_stopped(ObsApp &app)
{
	return app.wait_for_log("[nimbrel-obs-vertical] Dock status: Stopped", std::chrono::seconds(120));
}

bool click_dock_button(const ObsApp &app, const std::string &dock_window, const ButtonPick &pick,
		       const std::function<bool()> &arrived, std::string *why)
{
	// The title is read first because aim() searches by it; the id passed in may be out of date by
	// then.
	std::string title = window_name(app, dock_window);
	if (title.empty())
		title = "Vertical Canvas";
	NativeWindow target;
	std::string problem;
	if (!aim(app, title, pick, &target, &problem)) {
		if (why)
			*why = problem;
		return false;
	}
	const std::string focus_before = focused_window(app);
	const auto clicked = std::chrono::steady_clock::now();
	// The click is sent once and not repeated, so `arrived` judges the effect of a single press.
	// The focus on either side of it serves the failure message.
	xdotool(app, {"click", "1"});
	const std::string focus_after = focused_window(app);
	if (wait_until(arrived, std::chrono::seconds(60)))
		return true;
	// What the screen held when nothing came of the click, to show why.
	const Pointer p = pointer(app);
	const long long waited =
		std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked)
			.count();
	if (why)
		*why = "the click on " + describe(target) + " at " + std::to_string(p.x) + "," + std::to_string(p.y) +
		       " had no effect in " + std::to_string(waited) + " ms; the input focus was on " + focus_before +
		       " before it and on " + focus_after + " after it; the screen's windows:\n" +
		       run_command({"xwininfo", "-display", app.display(), "-root", "-children"},
				   std::chrono::seconds(30));
	return false;
}

bool click_dock_button(const ObsApp &app, const std::string &dock_window, NativeWindow DockButtons::*button,
		       const std::function<bool()> &arrived, std::string *why)
{
	return click_dock_button(
		app, dock_window,
		[&](const std::string &dock, NativeWindow *found) {
			// The lookup uses the dock id that aim() has just found, not `dock_window`, and runs
			// afresh on each look.
			const DockButtons b = dock_buttons(app, dock);
			if (!b.found)
				return false;
			*found = b.*button;
			return true;
		},
		arrived, why);
}

bool give_keyboard(const ObsApp &app, const std::string &window, std::string *why)
{
	// X refuses to focus a window that is not viewable, so this wait has to come before
	// windowfocus.
	if (!wait_until([&] { return viewable(app, window); }, std::chrono::seconds(60))) {
		if (why)
			*why = "the window " + window + " is not viewable";
		return false;
	}
	xdotool(app, {"windowfocus", window});
	const std::string wanted = decimal_id(window);
	std::string focus;
	if (wait_until(
		    [&] {
			    focus = focused_window(app);
			    // The ids must match exactly: focus on a child of the window does not count.
			    return focus == wanted;
		    },
		    std::chrono::seconds(30)))
		return true;
	if (why)
		*why = "the input focus stays on window " + focus + ", not " + wanted;
	return false;
}

std::string main_window(const ObsApp &app)
{
	// There is no closing anchor, as the rest of the title varies; find_window() would demand the
	// full title.
	std::istringstream lines(xdotool(app, {"search", "--onlyvisible", "--name", "^OBS "}));
	std::string id;
	lines >> id;
	return id;
}

bool open_from_tools_menu(const ObsApp &app, const std::string &title, std::string *window, std::string *why)
{
	std::string problem;
	std::string main;
	if (!wait_until([&] { return !(main = main_window(app)).empty(); }, std::chrono::seconds(60))) {
		if (why)
			*why = "no main window is shown";
		return false;
	}
	if (!give_keyboard(app, main, &problem)) {
		if (why)
			*why = "the main window does not take the keyboard: " + problem;
		return false;
	}
	// The menu: a pop-up taller than a tool tip, new since the key.
	const std::vector<NativeWindow> before = shown_popups(app);
	// `before` must be taken ahead of this key, or the menu itself would count as old and never be
	// recognised.
	xdotool(app, {"key", "alt+t"});
	NativeWindow menu;
	const std::string focus_at_key = focused_window(app);
	if (!wait_until([&] { return new_popup(app, before, 60, &menu); }, std::chrono::seconds(60))) {
		if (why) {
			// What the screen held, to tell a key that went elsewhere from
			// an application that did not answer it.
			std::string popups;
			for (const NativeWindow &w : shown_popups(app))
				popups += " " + describe(w);
			*why = "the Tools menu did not open: the input focus was on window " + focus_at_key +
			       " at the key (the main window is " + decimal_id(main) + ") and is on " +
			       focused_window(app) + " now; the main window is " +
			       (viewable(app, main) ? "viewable" : "not viewable") +
			       "; pop-ups shown:" + (popups.empty() ? std::string(" none") : popups) +
			       "; the screen's windows:\n" +
			       run_command({"xwininfo", "-display", app.display(), "-root", "-children"},
					   std::chrono::seconds(30));
		}
		return false;
	}
	// In a freshly opened menu, Up wraps round to the last item and Return activates it, so
	// `title` must belong to the window which that item opens.
	xdotool(app, {"key", "Up", "Return"});
	if (wait_until([&] { return !(*window = find_window(app, title)).empty(); }, std::chrono::seconds(60)))
		return true;
	if (why)
		*why = "no window titled \"" + title + "\" after Tools → its last item (the menu was " +
		       describe(menu) + ")";
	return false;
}

bool close_with_escape(const ObsApp &app, const std::string &title, std::string *why)
{
	const std::string window = find_window(app, title);
	// A window that is not shown counts as closed already, and no key is sent.
	if (window.empty())
		return true;
	std::string problem;
	if (!give_keyboard(app, window, &problem)) {
		if (why)
			*why = "\"" + title + "\" does not take the keyboard: " + problem;
		return false;
	}
	xdotool(app, {"key", "Escape"});
	if (wait_until([&] { return find_window(app, title).empty(); }, std::chrono::seconds(60)))
		return true;
	if (why)
		*why = "\"" + title + "\" is still shown after Escape";
	return false;
}

bool shoot_window(const ObsApp &app, const std::string &title, const std::string &png)
{
	Geometry g, last;
	std::string last_window;
	const bool shown = wait_until(
		[&] {
			const std::string window = find_window(app, title);
			// A hidden window yields a default Geometry, so the place it had before is forgotten
			// and it must hold still for two looks once shown.
			g = window.empty() || !viewable(app, window) ? Geometry() : window_geometry(app, window);
			const bool settled = g.width > 0 && g.height > 0 && window == last_window && g.x == last.x &&
					     g.y == last.y && g.width == last.width && g.height == last.height;
			last = g;
			last_window = window;
			return settled;
		},
		std::chrono::seconds(60));
	// The whole screen is captured and then cropped, so anything covering the window appears in
	// the picture too. The full capture stays beside the result: "a.png" leaves
	// "a.png.screen.png".
	const std::string screen = png + ".screen.png";
	if (!shown || !app.screenshot(screen))
		return false;
	// Starting at -1 means that a status which is never filled in counts as failure.
	int status = -1;
	run_command({"convert", screen, "-crop",
		     std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
			     std::to_string(g.y),
		     "+repage", png},
		    std::chrono::seconds(60), &status);
	return status == 0;
}

} // namespace nbtest::desktop

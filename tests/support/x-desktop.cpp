#include "x-desktop.hpp"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "process.hpp"

namespace nbtest::desktop {

std::string xdotool(const ObsApp &app, const std::vector<std::string> &args, int *status)
{
	std::vector<std::string> argv = {"env", "DISPLAY=" + app.display(), "xdotool"};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_command(argv, std::chrono::seconds(30), status);
}

std::string find_window(const ObsApp &app, const std::string &title)
{
	std::istringstream lines(xdotool(app, {"search", "--onlyvisible", "--name", "^" + title + "$"}));
	std::string id;
	lines >> id;
	return id;
}

Geometry window_geometry(const ObsApp &app, const std::string &window)
{
	// --shell prints X=, Y=, WIDTH=, HEIGHT= lines.
	std::istringstream lines(xdotool(app, {"getwindowgeometry", "--shell", window}));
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

std::vector<NativeWindow> windows_below(const ObsApp &app, const std::string &top)
{
	std::istringstream lines(
		run_command({"xwininfo", "-display", app.display(), "-tree", "-id", top}, std::chrono::seconds(30)));
	std::vector<NativeWindow> out;
	std::string line;
	while (std::getline(lines, line)) {
		// "     0x200055 "obs": ("obs" "obs")  128x36+4+454  +5+481"
		std::istringstream words(line);
		std::string id, word;
		words >> id;
		if (id.rfind("0x", 0) != 0)
			continue;
		std::vector<std::string> rest;
		while (words >> word)
			rest.push_back(word);
		if (rest.size() < 2)
			continue;
		NativeWindow w;
		w.id = id;
		if (sscanf(rest[rest.size() - 2].c_str(), "%dx%d", &w.width, &w.height) != 2 ||
		    sscanf(rest.back().c_str(), "%d%d", &w.x, &w.y) != 2)
			continue;
		out.push_back(w);
	}
	return out;
}

void click(const ObsApp &app, int x, int y)
{
	xdotool(app, {"mousemove", std::to_string(x), std::to_string(y)});
	xdotool(app, {"click", "1"});
}

void click_centre(const ObsApp &app, const NativeWindow &w)
{
	click(app, w.x + w.width / 2, w.y + w.height / 2);
}

DockButtons dock_buttons(const ObsApp &app, const std::string &dock_window)
{
	DockButtons b;
	const Geometry dock = window_geometry(app, dock_window);
	const std::vector<NativeWindow> below = windows_below(app, dock_window);
	int lowest = -1;
	for (const auto &w : below) {
		if (w.height >= 24 && w.height <= 48 && w.width > 60 && w.width < dock.width * 2 / 3 && w.y > lowest)
			lowest = w.y;
	}
	for (const auto &w : below) {
		if (w.y == lowest && w.height >= 24 && w.height <= 48 && w.width > 60) {
			if (b.start.id.empty() || w.x < b.start.x)
				b.start = w;
			if (b.stop.id.empty() || w.x > b.stop.x)
				b.stop = w;
		}
		if (w.width <= 30 && w.height <= 30 && w.y < dock.y + 30 && (b.close.id.empty() || w.x > b.close.x))
			b.close = w;
	}
	b.found = !b.start.id.empty() && b.start.id != b.stop.id && !b.close.id.empty();
	return b;
}

namespace {

bool same_place(const NativeWindow &a, const NativeWindow &b)
{
	return a.id == b.id && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool viewable(const ObsApp &app, const std::string &window)
{
	const std::string info =
		run_command({"xwininfo", "-display", app.display(), "-id", window}, std::chrono::seconds(30));
	return info.find("Map State: IsViewable") != std::string::npos;
}

// The window under the pointer, in xdotool's decimal form.
std::string window_under_pointer(const ObsApp &app)
{
	std::istringstream lines(xdotool(app, {"getmouselocation", "--shell"}));
	std::string line;
	while (std::getline(lines, line)) {
		if (line.rfind("WINDOW=", 0) == 0)
			return line.substr(7);
	}
	return {};
}

std::string decimal_id(const std::string &window)
{
	return std::to_string(strtoul(window.c_str(), nullptr, 0));
}

} // namespace

bool click_dock_button(const ObsApp &app, const std::string &dock_window, NativeWindow DockButtons::*button,
		       std::string *why)
{
	DockButtons last = dock_buttons(app, dock_window);
	NativeWindow target;
	std::string problem = "the dock's buttons were not found";
	int looks = 0;
	const bool ready = wait_until(
		[&] {
			looks++;
			const DockButtons now = dock_buttons(app, dock_window);
			const bool settled = now.found && last.found && same_place(now.*button, last.*button);
			last = now;
			if (!settled) {
				problem = "the dock's buttons kept moving";
				return false;
			}
			target = now.*button;
			if (!viewable(app, target.id)) {
				problem = "the button " + target.id + " is not viewable";
				return false;
			}
			xdotool(app, {"mousemove", std::to_string(target.x + target.width / 2),
				      std::to_string(target.y + target.height / 2)});
			// xdotool names the top-level window or one inside it.
			const std::string under = window_under_pointer(app);
			bool in_dock = under == decimal_id(dock_window);
			for (const auto &w : windows_below(app, dock_window))
				in_dock = in_dock || under == decimal_id(w.id);
			if (!in_dock) {
				problem = "the pointer is over window " + under + ", not the dock " +
					  decimal_id(dock_window);
				return false;
			}
			return true;
		},
		std::chrono::seconds(30));
	if (!ready) {
		if (why)
			*why = problem;
		return false;
	}
	if (looks > 1)
		fprintf(stderr, "dock button %s ready after %d looks (before: %s)\n", target.id.c_str(), looks,
			problem.c_str());
	xdotool(app, {"click", "1"});
	return true;
}

bool shoot_window(const ObsApp &app, const std::string &title, const std::string &png)
{
	Geometry g;
	const bool shown = wait_until(
		[&] {
			const std::string window = find_window(app, title);
			g = window.empty() ? Geometry() : window_geometry(app, window);
			return g.width > 0 && g.height > 0;
		},
		std::chrono::seconds(30));
	const std::string screen = png + ".screen.png";
	if (!shown || !app.screenshot(screen))
		return false;
	int status = -1;
	run_command({"convert", screen, "-crop",
		     std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
			     std::to_string(g.y),
		     "+repage", png},
		    std::chrono::seconds(60), &status);
	return status == 0;
}

} // namespace nbtest::desktop

/*
 * Finds a usable X server for the process or starts one, and returns its display name, or an empty
 * string on failure. A DISPLAY that answers xdpyinfo is taken as it is; otherwise an Xvfb is
 * started, DISPLAY is pointed at it, and a global owner keeps it until exit.
 */
#include "x-display.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "process.hpp"

namespace nbtest {

namespace {

struct OwnXvfb {
	ChildProcess process;
	TempDir dir{"nimbrel-xvfb"};
};

std::unique_ptr<OwnXvfb> own_xvfb;

void stop_own_xvfb()
{
	own_xvfb.reset();
}

bool display_answers(const std::string &display)
{
	int status = -1;
	run_command({"xdpyinfo", "-display", display}, std::chrono::seconds(10), &status);
	return status == 0;
}

} // namespace

std::string ensure_x_display()
{
	const char *given = getenv("DISPLAY");
	if (given && *given && display_answers(given))
		return given;
	if (own_xvfb)
		return getenv("DISPLAY");

	own_xvfb = std::make_unique<OwnXvfb>();
	// Xvfb picks a free display number and writes it to the file we hand it.
	std::string number_file = own_xvfb->dir.file("display");
	std::string log = own_xvfb->dir.file("xvfb.log");
	int fd = ::open(number_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return {};
	// The fd is inherited (no close-on-exec): Xvfb writes the number into it.
	bool started = own_xvfb->process.start({"Xvfb", "-displayfd", std::to_string(fd), "-screen", "0",
						"1920x1080x24", "-nolisten", "tcp", "+extension", "GLX", "-noreset"},
					       log);
	// The child has its own copy of the descriptor; this one is no longer needed.
	close(fd);
	if (!started)
		return {};
	// The file exists before Xvfb writes to it, so the closing newline is what shows the number to
	// be complete: "99\n" becomes ":99".
	bool ready = wait_until(
		[&] {
			std::string text = read_file(number_file);
			return !text.empty() && text.back() == '\n';
		},
		std::chrono::seconds(30));
	if (!ready) {
		own_xvfb.reset();
		return {};
	}
	std::string number = read_file(number_file);
	number.pop_back();
	std::string display = ":" + number;
	setenv("DISPLAY", display.c_str(), 1);
	atexit(stop_own_xvfb);
	return display;
}

} // namespace nbtest

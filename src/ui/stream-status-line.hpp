#pragma once

#include <cstdint>

#include <QString>

#include "output/stream-status.hpp"

class QWidget;

// What the vertical stream's status says, in the words and the theme class
// the dock's status line shows and OBS's status bar repeats.
struct StreamStatusLine {
	// False while the runtime is being rebuilt (no output to report on).
	bool has_output = false;
	StreamPhase phase = StreamPhase::stopped;
	// The dock's whole line: for a failure, the whole problem.
	QString line;
	// The state in a word or two, for the status bar: "Off", "Connecting…",
	// "804 kbps", "Reconnecting", "Error".
	QString brief;
	// What the log hears of: a new phase, a new attempt, the first bytes.
	QString logged;
	// The theme's class for it: "", "text-success", "text-warning" or
	// "text-danger".
	const char *theme_class = "";
	// Connecting: drawn in the theme's link colour (no class of its own).
	bool streaming = false;
};

// The line of `status` at `now_ns` (host clock), `kbps` being the rate
// measured over the last seconds; null status: no output.
StreamStatusLine describe_stream_status(const StreamStatus *status, uint64_t now_ns, uint64_t kbps);

// Gives `widget` the theme class `theme_class` ("" for none) and has the
// theme's rules for it applied at once.
void set_theme_class(QWidget *widget, const char *theme_class);

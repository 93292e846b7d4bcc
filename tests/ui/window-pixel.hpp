#pragma once

// One pixel of an X window as the server holds it (what the host's display
// presented there), kept apart from Qt and gtest because of Xlib's macros.

namespace uitest {

struct Rgb {
	int r = -1, g = -1, b = -1;
};

Rgb window_pixel(unsigned long window, int x, int y);

} // namespace uitest

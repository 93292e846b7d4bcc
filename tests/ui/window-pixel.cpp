/*
 * Fetches a 1x1 image from the X server; channels stay -1 without a display or image.
 */
#include "window-pixel.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace uitest {

Rgb window_pixel(unsigned long window, int x, int y)
{
	// Opened on the first call only, so a failure is kept too.
	static Display *display = XOpenDisplay(nullptr);
	Rgb rgb;
	if (!display)
		return rgb;
	XImage *image = XGetImage(display, static_cast<Window>(window), x, y, 1, 1, AllPlanes, ZPixmap);
	if (!image)
		return rgb;
	const unsigned long pixel = XGetPixel(image, 0, 0);
	XDestroyImage(image);
	// Unpacks 0xRRGGBB: 0x102030 gives 16, 32, 48.
	rgb.r = static_cast<int>((pixel >> 16) & 0xff);
	rgb.g = static_cast<int>((pixel >> 8) & 0xff);
	rgb.b = static_cast<int>(pixel & 0xff);
	return rgb;
}

} // namespace uitest

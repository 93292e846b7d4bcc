// main() of the host-tier test programs that need a Qt application: message
// boxes posted to the UI thread, the dock in a main window. The application
// lives on the test thread, on the same X display as the host's video.

#include <QApplication>

#include <gtest/gtest.h>

#include "crash-report.hpp"
#include "obs-host.hpp"
#include "x-display.hpp"

#ifndef NIMBREL_TEST_OBS_MODULES
#define NIMBREL_TEST_OBS_MODULES ""
#endif

int main(int argc, char **argv)
{
	// A crash says where it happened, in every thread, before the program
	// dies of it.
	nbtest::report_crashes();
	::testing::InitGoogleTest(&argc, argv);
	const std::string display = nbtest::ensure_x_display();
	qputenv("QT_QPA_PLATFORM", display.empty() ? "offscreen" : "xcb");
	// Qt's own event dispatcher rather than GLib's, whose locks are invisible
	// to ThreadSanitizer; the application's queue behaves the same.
	qputenv("QT_NO_GLIB", "1");
	QApplication app(argc, argv);

	nbtest::HostOptions options;
	options.modules = nbtest::split_list(NIMBREL_TEST_OBS_MODULES);
#ifdef NIMBREL_TEST_HOST_FPS
	options.fps_num = NIMBREL_TEST_HOST_FPS;
#endif
	::testing::AddGlobalTestEnvironment(new nbtest::ObsHostEnvironment(options));
	return RUN_ALL_TESTS();
}

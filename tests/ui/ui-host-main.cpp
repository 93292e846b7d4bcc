// main() of the user-interface host tests: a QApplication on an X display
// (Xvfb when none is given), so that native windows really exist, and a real
// libobs on the same display.

#include <cstdlib>
#include <string>

#include <QApplication>

#include <util/text-lookup.h>

#include <gtest/gtest.h>

#include "base/module-text.hpp"
#include "obs-host.hpp"
#include "x-display.hpp"

#ifndef NIMBREL_TEST_OBS_MODULES
#define NIMBREL_TEST_OBS_MODULES ""
#endif

int main(int argc, char **argv)
{
	::testing::InitGoogleTest(&argc, argv);
	if (nbtest::ensure_x_display().empty()) {
		fprintf(stderr, "no X display\n");
		return 1;
	}
	setenv("QT_QPA_PLATFORM", "xcb", 1);
	// Qt's own event dispatcher rather than glib's, which ThreadSanitizer
	// cannot see into.
	setenv("QT_NO_GLIB", "1", 1);
	QApplication app(argc, argv);

	nbtest::HostOptions options;
	options.modules = nbtest::split_list(NIMBREL_TEST_OBS_MODULES);
	if (!nbtest::ObsHost::start(options)) {
		fprintf(stderr, "the host did not come up\n");
		return 1;
	}
	// The module's texts from the source tree, as OBS would load them; the
	// module takes the lookup over.
	if (const char *source_dir = std::getenv("NIMBREL_SOURCE_DIR"))
		set_module_texts(text_lookup_create((std::string(source_dir) + "/data/locale/en-US.ini").c_str()));
	const int result = RUN_ALL_TESTS();
	set_module_texts(nullptr);
	nbtest::ObsHost::stop();
	return result;
}

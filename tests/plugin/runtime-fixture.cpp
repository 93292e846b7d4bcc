/*
 * Gives a test a reset host stub and its own temporary global and profile files, and takes the
 * module's runtime down afterwards. SetUp opens the global file; a test then picks use_profile or
 * use_no_profile before it builds a runtime. TearDown destroys the runtime before it closes the
 * config files, because that step can still save the scene list.
 */
#include "runtime-fixture.hpp"

#include <mutex>

#include "config/config-store.hpp"
#include "frontend-stub.hpp"
#include "obs-host.hpp"
#include "output/stream-error-box.hpp"
#include "plugin/frontend-events.hpp"
#include "plugin/module-lifecycle.hpp"
#include "plugin/runtime-assembly.hpp"
#include "plugin/runtime.hpp"

void RuntimeFixture::SetUp()
{
	nbtest::frontend::reset();
	// An earlier test may have raised the host's exit.
	allow_message_boxes();
	nbtest::frontend::set_profile_path(dir.file("profile"));
	open_global_config_at(global_path());
}

void RuntimeFixture::TearDown()
{
	{
		destroy_runtime(runtime);
		forget_dock(runtime);
	}
	runtime.set_output_factory({});
	runtime.set_canvas_factory({});
	// A box a test left open, or one still queued, goes with the test.
	stop_message_boxes();
	close_config_files();
	nbtest::frontend::reset();
}

void RuntimeFixture::use_profile(const std::string &contents)
{
	ensure_parent_directory(profile_path());
	ASSERT_TRUE(nbtest::write_file(profile_path(), contents));
	open_profile_config_at(profile_path());
	ASSERT_NE(profile_config(), nullptr);
}

std::string RuntimeFixture::write_profile(const std::string &folder, const std::string &contents)
{
	// Writes without opening the file. EXPECT_TRUE is used because a failed ASSERT returns no
	// value, which does not compile in a function returning a string.
	const std::string path = dir.file(folder + "/nimbrel-vertical-canvas.ini");
	ensure_parent_directory(path);
	EXPECT_TRUE(nbtest::write_file(path, contents));
	return dir.file(folder);
}

void RuntimeFixture::use_no_profile()
{
	open_profile_config_at("");
	ASSERT_EQ(profile_config(), nullptr);
}

void RuntimeFixture::reopen_global()
{
	open_global_config_at(global_path());
}

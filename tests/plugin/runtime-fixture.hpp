#pragma once

#include <string>

#include <gtest/gtest.h>

#include "log-order.hpp"
#include "plugin/runtime.hpp"
#include "process.hpp"

using nbtest::logged_in_order;

// A clean module state around each test: the host stand-in reset, a global
// file and a profile folder of the test's own, and no runtime afterwards.
class RuntimeFixture : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// Writes the profile file with `contents` and opens it as the module does.
	void use_profile(const std::string &contents);
	// A second profile folder, for profile changes.
	std::string write_profile(const std::string &folder, const std::string &contents);
	void use_no_profile();
	void reopen_global();

	std::string global_path() const { return dir.file("config/settings-global.ini"); }
	std::string profile_path() const { return dir.file("profile/nimbrel-vertical-canvas.ini"); }

	nbtest::TempDir dir{"nimbrel-runtime"};
	// The module's runtime for this test (the module makes one at load).
	Runtime runtime;
};

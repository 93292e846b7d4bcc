#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nbtest {

// Every line libobs logged in this process, in order, for tests to look at.
class HostLog {
public:
	static size_t mark();
	static std::vector<std::string> lines_since(size_t mark = 0);
	static bool contains(const std::string &needle, size_t since = 0);
	static size_t count(const std::string &needle, size_t since = 0);
	// Waits (bounded) until a line holding `needle` was logged after `since`.
	static bool wait_for(const std::string &needle, size_t since, int timeout_ms);
	static void install();
};

struct HostOptions {
	// OBS plug-ins opened with obs_open_module/obs_init_module, by file name
	// without extension ("obs-x264", "obs-ffmpeg", "image-source").
	std::vector<std::string> modules;
	uint32_t base_width = 1920;
	uint32_t base_height = 1080;
	uint32_t fps_num = 30;
	uint32_t fps_den = 1;
	// false: obs_startup and audio only, no video (for the "no video" paths).
	bool video = true;
};

// A real libobs in this process: startup, OpenGL video on an X display
// (Xvfb when none is given), audio, and the plug-ins the tests need.
class ObsHost {
public:
	static bool start(const HostOptions &options);
	static void stop();
	static bool running();
	// Where obs_startup was told module configuration lives.
	static std::string module_config_dir();
	// Folder of the OBS plug-ins and of their data.
	static std::string plugin_dir();
	static std::string plugin_data_dir();
};

// A gtest environment that brings the host up before the first test and down
// after the last.
class ObsHostEnvironment : public ::testing::Environment {
public:
	explicit ObsHostEnvironment(HostOptions options) : options_(std::move(options)) {}
	void SetUp() override;
	void TearDown() override;

private:
	HostOptions options_;
};

// Splits "a,b,c".
std::vector<std::string> split_list(const std::string &text);

} // namespace nbtest

#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "process.hpp"

namespace nbtest {

// The real OBS Studio application with the built module installed in a
// throw-away HOME (the per-user plug-in folder), on an X display.
class ObsApp {
public:
	struct Options {
		std::string profile = "NimbrelTest";
		std::string collection = "NimbrelTest";
		// Extra lines for the profile's basic.ini (sections included).
		std::string profile_ini_extra;
		// The profile's canvas (base and output size).
		int video_width = 1280;
		int video_height = 720;
		// The module's own profile file, written before start when not empty.
		std::string module_profile_ini;
		// The scene collection's JSON; a single empty scene when empty.
		std::string collection_json;
		// Extra lines for user.ini; the preview stays off unless a test asks.
		std::string user_ini_extra;
		// Extra lines for user.ini's [General] section (ConfirmOnExit=false...).
		std::string user_general_extra;
		bool preview_enabled = false;
		bool start_streaming = false;
		// Off: OBS starts without the module in its plug-in path.
		bool install_module = true;
		// Another build of the module (e.g. an earlier one, to compare); the
		// build tree's when empty.
		std::string module_binary;
		std::vector<std::string> extra_args;
		// On: OBS starts again on the files an earlier run left in this
		// HOME (user.ini, global.ini, the profile and the scene
		// collection), none of them written again.
		bool keep_home_files = false;
	};

	ObsApp();
	~ObsApp();

	// The module (.so) and its data folder come from the build tree.
	bool start(const Options &options);
	// SIGINT, as a user closing the window; true when OBS ended by itself in time.
	bool quit(std::chrono::milliseconds timeout = std::chrono::seconds(60));
	// How OBS ended (as waitpid), once it has; -1 while it runs.
	int exit_status();

	bool wait_for_log(const std::string &needle, std::chrono::milliseconds timeout);
	std::string log() const;
	size_t count_in_log(const std::string &needle) const;
	// Whether `needle` is in the log past its first `from` bytes (a size
	// taken earlier with log().size()).
	bool logged_since(size_t from, const std::string &needle) const;

	const std::string &home() const { return home_.path(); }
	std::string config_dir() const { return home_.path() + "/.config/obs-studio"; }
	std::string profile_dir() const;
	std::string module_config_dir() const { return config_dir() + "/plugin_config/nimbrel-obs-vertical"; }
	const std::string &display() const { return display_; }
	pid_t pid() const { return process_.pid(); }
	bool running() { return process_.running(); }

	// Screenshot of the whole X screen into a PNG (ImageMagick's import).
	bool screenshot(const std::string &png_path) const;

	// One obs-websocket request (scripts/obs-ws.py, no password) on `port`:
	// the response data as JSON text; *ok tells whether the request succeeded.
	static std::string websocket_request(int port, const std::string &request, const std::string &data = "{}",
					     bool *ok = nullptr);
	// Turns obs-websocket on, without a password, in this HOME.
	void enable_websocket(int port) const;

	static std::string module_binary();
	static std::string module_data_dir();

private:
	void write_home_files(const Options &options) const;

	TempDir home_{"nimbrel-obs-home"};
	ChildProcess process_;
	Options options_;
	std::string display_;
};

} // namespace nbtest

/*
 * Runs OBS as a child process in a temporary HOME and observes it from outside, through its log
 * file, exit status, screenshots and obs-websocket requests. start() prepares the folders, copies
 * the module in, writes the settings files and launches the program; it also fills options_ and
 * display_, which profile_dir() and screenshot() depend on. The log helpers read the output file
 * afresh on each call, so they also work after OBS has ended.
 */
#include "obs-app.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "x-display.hpp"

namespace nbtest {

namespace {

// A std::string must not be built from null, so an unset variable becomes empty text; paths built
// on it then begin at the root directory.
std::string env_or_empty(const char *name)
{
	const char *value = getenv(name);
	return value ? value : "";
}

bool make_dirs(const std::string &path)
{
	// Starting from -1 makes a status that was never filled in count as failure.
	int status = -1;
	run_command({"mkdir", "-p", path}, std::chrono::seconds(10), &status);
	return status == 0;
}

// The scene is tied together by name: current_scene, current_program_scene and scene_order must
// all match the name of the entry in sources.
const char *empty_collection_json = R"({
  "name": "NimbrelTest",
  "current_scene": "Scene",
  "current_program_scene": "Scene",
  "scene_order": [{"name": "Scene"}],
  "sources": [
    {"id": "scene", "versioned_id": "scene", "name": "Scene", "uuid": "6f1d2a4e-0000-4000-8000-000000000001",
     "settings": {"items": [], "id_counter": 0, "custom_size": false}, "mixers": 0, "enabled": true}
  ],
  "groups": [],
  "transitions": [],
  "current_transition": "Fade",
  "transition_duration": 300
})";

} // namespace

ObsApp::ObsApp() = default;

ObsApp::~ObsApp()
{
	// OBS is ended here, while home_ still exists, since members are destroyed only after this
	// body.
	if (process_.running())
		quit(std::chrono::seconds(20));
}

std::string ObsApp::module_binary()
{
	return env_or_empty("NIMBREL_BINARY_DIR") + "/nimbrel-obs-vertical.so";
}

std::string ObsApp::module_data_dir()
{
	return env_or_empty("NIMBREL_BINARY_DIR") + "/data";
}

std::string ObsApp::profile_dir() const
{
	return config_dir() + "/basic/profiles/" + options_.profile;
}

void ObsApp::write_home_files(const Options &options) const
{
	// FirstRun=true means "the first-run wizard has already run".
	std::string user_ini = "[General]\nFirstRun=true\n" + options.user_general_extra +
			       "\n[BasicWindow]\nPreviewEnabled=" +
			       std::string(options.preview_enabled ? "true" : "false") + "\n" + options.user_ini_extra;
	// Position decides the section: user_general_extra lands in [General], while user_ini_extra
	// follows PreviewEnabled and so belongs to [BasicWindow] until it opens a section of its own.
	write_file(config_dir() + "/user.ini", user_ini);
	write_file(config_dir() + "/global.ini", "[General]\nFirstRun=true\n");
	const std::string width = std::to_string(options.video_width);
	const std::string height = std::to_string(options.video_height);
	// Base and output size are equal, so the canvas is not rescaled. profile_ini_extra continues
	// the [Video] section unless it starts with another header.
	write_file(profile_dir() + "/basic.ini", "[General]\nName=" + options.profile + "\n\n[Video]\nBaseCX=" + width +
							 "\nBaseCY=" + height + "\nOutputCX=" + width +
							 "\nOutputCY=" + height + "\nFPSType=1\nFPSInt=30\n" +
							 options.profile_ini_extra);
	if (!options.module_profile_ini.empty())
		write_file(profile_dir() + "/nimbrel-vertical-canvas.ini", options.module_profile_ini);
	write_file(config_dir() + "/basic/scenes/" + options.collection + ".json",
		   options.collection_json.empty() ? empty_collection_json : options.collection_json);
}

bool ObsApp::start(const Options &options)
{
	// Stored first because profile_dir() reads options_.profile, both for the folders made below
	// and in write_home_files().
	options_ = options;
	display_ = ensure_x_display();
	if (display_.empty() || home_.path().empty())
		return false;

	std::string plugin = config_dir() + "/plugins/nimbrel-obs-vertical";
	if (!make_dirs(plugin + "/bin/64bit") || !make_dirs(plugin + "/data") || !make_dirs(profile_dir()) ||
	    !make_dirs(config_dir() + "/basic/scenes"))
		return false;
	int status = -1;
	if (options.install_module) {
		const std::string binary = options.module_binary.empty() ? module_binary() : options.module_binary;
		run_command({"cp", binary, plugin + "/bin/64bit/nimbrel-obs-vertical.so"}, std::chrono::seconds(10),
			    &status);
		if (status != 0)
			return false;
		// The trailing "/." copies the folder's contents. As the target already exists, copying
		// the folder itself would give data/data.
		run_command({"cp", "-r", module_data_dir() + "/.", plugin + "/data/"}, std::chrono::seconds(10),
			    &status);
		if (status != 0)
			return false;
	}

	if (!options.keep_home_files)
		write_home_files(options);

	std::vector<std::string> argv = {"obs", "--profile", options.profile, "--collection", options.collection,
					 "--disable-shutdown-check", "--disable-updater",
					 "--disable-missing-files-check",
					 // Tests may run several instances at once, each in a HOME of its own.
					 "--multi"};
	if (options.start_streaming)
		argv.push_back("--startstreaming");
	argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
	// XDG_CONFIG_HOME is set along with HOME, as a value inherited from the session would lead OBS
	// away from config_dir(). Rendering is done in software, and Qt is held to X11 to match
	// DISPLAY. Success here does not mean that OBS is ready; wait_for_log() serves for that.
	return process_.start(argv, home_.path() + "/obs-stdout.log",
			      {"HOME=" + home_.path(), "XDG_CONFIG_HOME=" + home_.path() + "/.config",
			       "DISPLAY=" + display_, "LIBGL_ALWAYS_SOFTWARE=1", "QT_QPA_PLATFORM=xcb"});
}

bool ObsApp::quit(std::chrono::milliseconds timeout)
{
	if (!process_.running())
		return true;
	kill(process_.pid(), SIGINT);
	if (process_.wait_exit(timeout))
		return true;
	// What OBS did last, for the failure that follows. An output still live
	// (a test that failed midway) makes OBS ask before it quits.
	const std::string text = log();
	// Keeps the last 6000 bytes: a log of 10000 is printed from 4000, one of 5000 from its start.
	const size_t from = text.size() > 6000 ? text.size() - 6000 : 0;
	fprintf(stderr, "--- OBS did not quit; the end of its log:\n%s\n---\n", text.substr(from).c_str());
	process_.stop(SIGKILL, std::chrono::seconds(5));
	return false;
}

int ObsApp::exit_status()
{
	int status = -1;
	// The zero timeout only collects an exit that has already happened, so this does not wait for
	// OBS.
	if (process_.running() || !process_.wait_exit(std::chrono::milliseconds(0), &status))
		return -1;
	return status;
}

std::string ObsApp::log() const
{
	return read_file(home_.path() + "/obs-stdout.log");
}

bool ObsApp::wait_for_log(const std::string &needle, std::chrono::milliseconds timeout)
{
	// The wait also stops when OBS exits, rather than sitting out the timeout. The second search
	// then decides, so text written just before the exit still counts.
	return wait_until([&] { return log().find(needle) != std::string::npos || !process_.running(); }, timeout) &&
	       log().find(needle) != std::string::npos;
}

size_t ObsApp::count_in_log(const std::string &needle) const
{
	std::string text = log();
	size_t count = 0;
	// Moving on by one character counts overlapping matches: "aa" is found twice in "aaa".
	for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
		count++;
	return count;
}

bool ObsApp::logged_since(size_t from, const std::string &needle) const
{
	const std::string text = log();
	// A match has to begin at or after `from`; one that starts before it and runs past it is not
	// counted.
	return text.size() > from && text.find(needle, from) != std::string::npos;
}

std::string ObsApp::websocket_request(int port, const std::string &request, const std::string &data, bool *ok)
{
	int status = -1;
	// The limit of 150 s is longer than the 120 given to the script, which leaves it room to give
	// up by itself. Its output is returned on failure too, so callers that care must look at ok.
	std::string out = run_command({"python3", env_or_empty("NIMBREL_SOURCE_DIR") + "/scripts/obs-ws.py", "--port",
				       std::to_string(port), "--wait", "120", request, data},
				      std::chrono::seconds(150), &status);
	if (ok)
		*ok = status == 0;
	return out;
}

void ObsApp::enable_websocket(int port) const
{
	const std::string dir = config_dir() + "/plugin_config/obs-websocket";
	// Needs only home_, so it can be called before start(), when the folder does not exist yet.
	make_dirs(dir);
	write_file(dir + "/config.json",
		   "{\"first_load\": false, \"server_enabled\": true, \"server_port\": " + std::to_string(port) +
			   ", \"alerts_enabled\": false, \"auth_required\": false, "
			   "\"server_password\": \"\"}\n");
}

// display_ is empty until start() has run, so there is no screen to capture before that.
bool ObsApp::screenshot(const std::string &png_path) const
{
	int status = -1;
	run_command({"import", "-display", display_, "-window", "root", png_path}, std::chrono::seconds(30), &status);
	return status == 0;
}

} // namespace nbtest

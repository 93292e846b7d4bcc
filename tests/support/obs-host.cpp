#include "obs-host.hpp"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <vector>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <X11/Xlib.h>
#include <obs.h>
#include <obs-module.h>
#include <obs-nix-platform.h>
#include <util/base.h>
#include <util/platform.h>

#include "process.hpp"
#include "x-display.hpp"

#ifndef NIMBREL_OBS_PLUGIN_DIR
#error NIMBREL_OBS_PLUGIN_DIR must name the folder of the OBS plug-ins
#endif
#ifndef NIMBREL_OBS_PLUGIN_DATA_DIR
#error NIMBREL_OBS_PLUGIN_DATA_DIR must name the folder of the data of the OBS plug-ins
#endif

namespace nbtest {

namespace {

// Guards log_lines, because libobs logs from its own threads too.
std::mutex log_mutex;
std::vector<std::string> log_lines;
// The variable only has to exist; its value does not matter. It is read once, before main().
bool log_verbose = getenv("NIMBREL_TEST_VERBOSE") != nullptr;

void log_handler(int level, const char *format, va_list args, void *)
{
	char buffer[8192];
	va_list copy;
	// Formatting uses up a va_list, so it works on a copy and leaves the caller's list alone.
	va_copy(copy, args);
	// A message longer than 8191 characters is cut there and still terminated.
	vsnprintf(buffer, sizeof(buffer), format, copy);
	va_end(copy);
	{
		std::lock_guard<std::mutex> lock(log_mutex);
		log_lines.emplace_back(buffer);
	}
	// Our own lines, warnings and errors go to the test's output; the rest
	// only on request.
	if (log_verbose || level <= LOG_WARNING || strstr(buffer, "[nimbrel"))
		fprintf(stderr, "[obs %d] %s\n", level, buffer);
}

bool host_running = false;
Display *x_display = nullptr;
TempDir *config_dir = nullptr;

// While it lives, the calling thread runs before every ordinary thread of
// the machine (the lowest real-time priority); at its end the thread is
// ordinary again, and so is every thread started meanwhile (which inherits
// the priority). Where the priority cannot be had, nothing changes.
class UnpreemptedScope {
public:
	UnpreemptedScope() : before_(fifo_threads())
	{
		pthread_getschedparam(pthread_self(), &policy_, &param_);
		sched_param first = {};
		first.sched_priority = sched_get_priority_min(SCHED_FIFO);
		raised_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &first) == 0;
	}
	~UnpreemptedScope()
	{
		if (!raised_)
			return;
		pthread_setschedparam(pthread_self(), policy_, &param_);
		const sched_param ordinary = {};
		for (pid_t tid : fifo_threads())
			if (std::find(before_.begin(), before_.end(), tid) == before_.end())
				sched_setscheduler(tid, SCHED_OTHER, &ordinary);
	}
	UnpreemptedScope(const UnpreemptedScope &) = delete;
	UnpreemptedScope &operator=(const UnpreemptedScope &) = delete;

private:
	static std::vector<pid_t> fifo_threads()
	{
		std::vector<pid_t> found;
		if (DIR *tasks = opendir("/proc/self/task")) {
			while (dirent *entry = readdir(tasks)) {
				const pid_t tid = static_cast<pid_t>(atoi(entry->d_name));
				if (tid > 0 && sched_getscheduler(tid) == SCHED_FIFO)
					found.push_back(tid);
			}
			closedir(tasks);
		}
		return found;
	}
	std::vector<pid_t> before_;
	bool raised_ = false;
	int policy_ = SCHED_OTHER;
	sched_param param_ = {};
};

} // namespace

void HostLog::install()
{
	base_set_log_handler(log_handler, nullptr);
}

// The mark is an index into log_lines. Lines are only ever appended, so it stays valid, and a mark
// of 5 means that the sixth line is the first new one.
size_t HostLog::mark()
{
	std::lock_guard<std::mutex> lock(log_mutex);
	return log_lines.size();
}

std::vector<std::string> HostLog::lines_since(size_t mark)
{
	// Returns copies made under the lock, so callers can search them while other threads go on
	// logging.
	std::lock_guard<std::mutex> lock(log_mutex);
	if (mark >= log_lines.size())
		return {};
	return std::vector<std::string>(log_lines.begin() + static_cast<long>(mark), log_lines.end());
}

bool HostLog::contains(const std::string &needle, size_t since)
{
	return count(needle, since) > 0;
}

size_t HostLog::count(const std::string &needle, size_t since)
{
	// Counts lines, not occurrences: a line that holds the needle twice adds one.
	size_t n = 0;
	for (const auto &line : lines_since(since))
		if (line.find(needle) != std::string::npos)
			n++;
	return n;
}

bool HostLog::wait_for(const std::string &needle, size_t since, int timeout_ms)
{
	// Each poll searches again from since, so a line logged before the wait began is found as
	// well.
	return wait_until([&] { return contains(needle, since); }, std::chrono::milliseconds(timeout_ms));
}

std::string ObsHost::plugin_dir()
{
	return NIMBREL_OBS_PLUGIN_DIR;
}

std::string ObsHost::plugin_data_dir()
{
	return NIMBREL_OBS_PLUGIN_DATA_DIR;
}

std::string ObsHost::module_config_dir()
{
	// Empty until start() has made the folder; it remains available after stop().
	return config_dir ? config_dir->path() : std::string();
}

bool ObsHost::running()
{
	return host_running;
}

bool ObsHost::start(const HostOptions &options)
{
	HostLog::install();
	if (host_running)
		return true;

	config_dir = new TempDir("nimbrel-obs-config");
	{
		std::string display = ensure_x_display();
		if (display.empty()) {
			fprintf(stderr, "no X display for the host\n");
			return false;
		}
		x_display = XOpenDisplay(display.c_str());
		if (!x_display) {
			fprintf(stderr, "cannot open X display %s\n", display.c_str());
			return false;
		}
		obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
		obs_set_nix_platform_display(x_display);
	}

	if (!obs_startup("en-US", config_dir->path().c_str(), nullptr)) {
		fprintf(stderr, "obs_startup failed\n");
		return false;
	}

	if (options.video) {
		obs_video_info ovi = {};
		ovi.graphics_module = "libobs-opengl";
		ovi.fps_num = options.fps_num;
		ovi.fps_den = options.fps_den;
		ovi.base_width = options.base_width;
		ovi.base_height = options.base_height;
		ovi.output_width = options.base_width;
		ovi.output_height = options.base_height;
		ovi.output_format = VIDEO_FORMAT_NV12;
		ovi.adapter = 0;
		ovi.gpu_conversion = true;
		ovi.colorspace = VIDEO_CS_709;
		ovi.range = VIDEO_RANGE_PARTIAL;
		ovi.scale_type = OBS_SCALE_BICUBIC;
		int rc = obs_reset_video(&ovi);
		if (rc != OBS_VIDEO_SUCCESS) {
			fprintf(stderr, "obs_reset_video failed: %d\n", rc);
			return false;
		}
	}

	// Unpreempted: the host starts its audio thread before it stores the
	// audio output that thread reads in its first callback, 1024 frames
	// (21 ms) later. When this thread is kept off the CPU for those 21 ms
	// right after the start (the host's render threads are busy with their
	// first frames by now, and other processes with theirs), the output is
	// still null there and the audio thread dies in
	// audio_output_get_sample_rate (seen at host start on two loaded cores).
	// Audio is not reset first, as OBS does: the audio thread then runs
	// through the video reset, which destroys a lock that thread takes
	// (ThreadSanitizer reports the race).
	{
		obs_audio_info ai = {};
		ai.samples_per_sec = 48000;
		ai.speakers = SPEAKERS_STEREO;
		UnpreemptedScope unpreempted;
		if (!obs_reset_audio(&ai)) {
			fprintf(stderr, "obs_reset_audio failed\n");
			return false;
		}
	}

	for (const auto &name : options.modules) {
		obs_module_t *module = nullptr;
		std::string binary = plugin_dir() + "/" + name + ".so";
		std::string data = plugin_data_dir() + "/" + name;
		int rc = obs_open_module(&module, binary.c_str(), data.c_str());
		if (rc != MODULE_SUCCESS || !obs_init_module(module)) {
			fprintf(stderr, "cannot load OBS plug-in %s (%d)\n", binary.c_str(), rc);
			return false;
		}
	}
	obs_post_load_modules();
	host_running = true;
	return true;
}

void ObsHost::stop()
{
	if (!host_running)
		return;
	// Goes before XCloseDisplay, because libobs still uses the connection while it tears down its
	// graphics.
	obs_shutdown();
	host_running = false;
	if (x_display) {
		XCloseDisplay(x_display);
		x_display = nullptr;
	}
	// The configuration folder stays until the process ends, so that a test
	// can read what unload saved.
}

void ObsHostEnvironment::SetUp()
{
	// A fatal failure in a global environment makes GoogleTest skip the tests, so none runs
	// without a host.
	ASSERT_TRUE(ObsHost::start(options_)) << "the host did not come up";
}

void ObsHostEnvironment::TearDown()
{
	ObsHost::stop();
}

std::vector<std::string> split_list(const std::string &text)
{
	std::vector<std::string> out;
	std::stringstream ss(text);
	std::string item;
	// Empty items are dropped and spaces are kept: "a,,b" gives a and b, while "a, b" gives a
	// second item with a leading space.
	while (std::getline(ss, item, ','))
		if (!item.empty())
			out.push_back(item);
	return out;
}

} // namespace nbtest

// Prints what recording the vertical canvas beside its stream costs the real
// OBS application, side by side in one run: OBS's CPU-seconds per second
// with the vertical stream alone into nginx-rtmp, then with the vertical
// recording joined to the same encode, then with the stream stopped and the
// recording alone. One encode serves both: the second phase should cost
// little more than the first (the file's muxer process is measured too).
//
// NIMBREL_COST_SECONDS sets each measurement window (default 15 s).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "obs-app.hpp"
#include "proc-stat.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

int env_int(const char *name, int fallback)
{
	const char *value = getenv(name);
	const int parsed = value ? atoi(value) : 0;
	return parsed > 0 ? parsed : fallback;
}

// CPU time (user + system, every thread) of a process, in seconds; 0 when gone.
double cpu_seconds(pid_t pid)
{
	return std::max(nbtest::cpu_seconds(pid), 0.0);
}

// The children of `pid` (the file muxer's process), from /proc.
std::vector<pid_t> children_of(pid_t pid)
{
	std::vector<pid_t> found;
	std::istringstream list(
		nbtest::read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
	pid_t child = 0;
	while (list >> child)
		found.push_back(child);
	return found;
}

double cpu_with_children(pid_t pid)
{
	double total = cpu_seconds(pid);
	for (pid_t child : children_of(pid))
		total += cpu_seconds(child);
	return total;
}

void hold(std::chrono::milliseconds span)
{
	const auto end = Clock::now() + span;
	nbtest::wait_until([&] { return Clock::now() >= end; }, span + 1s);
}

// CPU-s/s of OBS and its muxer child over `window` after a warm-up.
double measure(pid_t pid, std::chrono::milliseconds window)
{
	hold(3s);
	const double cpu0 = cpu_with_children(pid);
	const auto t0 = Clock::now();
	hold(window);
	const double cpu1 = cpu_with_children(pid);
	return (cpu1 - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string vendor(int port, const std::string &request)
{
	bool ok = false;
	const std::string out = nbtest::ObsApp::websocket_request(
		port, "CallVendorRequest",
		R"({"vendorName": "nimbrel-vertical", "requestType": ")" + request + R"(", "requestData": {}})", &ok);
	EXPECT_TRUE(ok) << request << ": " << out;
	return out;
}

} // namespace

TEST(RecordCostBench, StreamAloneAgainstStreamAndRecording)
{
	const auto window = std::chrono::seconds(env_int("NIMBREL_COST_SECONDS", 15));
	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	nbtest::TempDir recordings("nimbrel-bench-recordings");
	const int ws_port = nbtest::free_tcp_port();

	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=" + server.server_url() +
				     "\nstreamkey=bench\nencoderpreset=veryfast\nautostartwithmain=false\nrecfolder=" +
				     recordings.path() + "\n";
	options.extra_args = {"--websocket_port", std::to_string(ws_port)};
	nbtest::run_command({"mkdir", "-p", app.module_config_dir()}, 10s);
	app.enable_websocket(ws_port);
	nbtest::write_file(app.module_config_dir() + "/settings-global.ini",
			   "[Scenes]\ncount=1\nactivescene=Tall\nscene_0_name=Tall\nscene_0_source=Scene\n");
	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();

	vendor(ws_port, "StartStream");
	ASSERT_TRUE(server.wait_for_publish("bench", 120s)) << server.error_log();
	const double stream_alone = measure(app.pid(), window);

	vendor(ws_port, "StartRecord");
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical output joins the encoders in use", 30s)) << app.log();
	const double stream_and_recording = measure(app.pid(), window);

	vendor(ws_port, "StopStream");
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical output ended — releasing its encoders", 60s));
	const double recording_alone = measure(app.pid(), window);
	vendor(ws_port, "StopRecord");
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical recording ended — releasing its encoders", 60s));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical encoders released", 30s));
	ASSERT_TRUE(app.quit(120s));

	printf("[ figures  ] OBS CPU-s/s over %lld s windows (1080x1920 x264 veryfast, OBS and its file muxer):\n",
	       static_cast<long long>(window.count()));
	printf("[ figures  ]   vertical stream alone            %.3f\n", stream_alone);
	printf("[ figures  ]   stream + recording (one encode)  %.3f  (%+.3f)\n", stream_and_recording,
	       stream_and_recording - stream_alone);
	printf("[ figures  ]   recording alone                  %.3f\n", recording_alone);
	EXPECT_GT(stream_alone, 0.0);
}

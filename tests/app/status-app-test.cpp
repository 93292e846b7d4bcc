// The dock's status line in the real OBS application, against nginx-rtmp
// going down and coming back: Connecting, Live with a rate, Reconnecting
// with its countdown, Live again, Stopped; what obs-websocket reports of the
// vertical output meanwhile; and a start that cannot happen, which says why
// in the dock and starts nothing. Screenshots of each step are kept.

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "obs-app.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"
#include "x-desktop.hpp"

using namespace std::chrono_literals;
using nbtest::desktop::find_window;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

std::string artefact_dir()
{
	const char *binary = getenv("NIMBREL_BINARY_DIR");
	std::string dir = std::string(binary ? binary : "/tmp") + "/test-artefacts/app-status";
	nbtest::run_command({"mkdir", "-p", dir}, 10s);
	return dir;
}

// The application's lines since `from` (an offset into its log).
std::string log_since(const nbtest::ObsApp &app, size_t from)
{
	const std::string log = app.log();
	return from < log.size() ? log.substr(from) : std::string();
}

bool wait_for_since(const nbtest::ObsApp &app, size_t from, const std::string &needle,
		    std::chrono::milliseconds timeout)
{
	return nbtest::wait_until([&] { return log_since(app, from).find(needle) != std::string::npos; }, timeout);
}

// The first "Dock status: Live — N kbps ..." line since `from` with N > 0.
bool wait_for_live_rate(const nbtest::ObsApp &app, size_t from, std::chrono::milliseconds timeout, long *kbps)
{
	static const std::regex live("Dock status: Live — ([0-9]+) kbps, ([0-9]+) dropped, ([0-9]+:[0-9]{2})");
	return nbtest::wait_until(
		[&] {
			const std::string log = log_since(app, from);
			for (auto it = std::sregex_iterator(log.begin(), log.end(), live); it != std::sregex_iterator();
			     ++it) {
				const long rate = std::stol((*it)[1]);
				if (rate > 0) {
					*kbps = rate;
					return true;
				}
			}
			return false;
		},
		timeout);
}

// obs-websocket's view of the vertical output: its name from GetOutputList
// (the output of the module's own kind), then GetOutputStatus.
std::string vertical_output_name(int port)
{
	const std::string list = nbtest::ObsApp::websocket_request(port, "GetOutputList");
	static const std::regex entry("\"outputName\": \"(nb_mux_output[^\"]*)\"");
	std::smatch m;
	return std::regex_search(list, m, entry) ? m[1].str() : std::string();
}

struct OutputStatus {
	bool ok = false;
	bool active = false;
	bool reconnecting = false;
	long long bytes = -1;
	std::string json;
};

OutputStatus output_status(int port, const std::string &name)
{
	OutputStatus s;
	s.json =
		nbtest::ObsApp::websocket_request(port, "GetOutputStatus", "{\"outputName\": \"" + name + "\"}", &s.ok);
	s.active = s.json.find("\"outputActive\": true") != std::string::npos;
	s.reconnecting = s.json.find("\"outputReconnecting\": true") != std::string::npos;
	static const std::regex bytes("\"outputBytes\": ([0-9]+)");
	std::smatch m;
	if (std::regex_search(s.json, m, bytes))
		s.bytes = std::stoll(m[1].str());
	return s;
}

void write_websocket_config(const nbtest::ObsApp &app, int port)
{
	const std::string dir = app.config_dir() + "/plugin_config/obs-websocket";
	nbtest::run_command({"mkdir", "-p", dir}, 10s);
	nbtest::write_file(dir + "/config.json", "{\"first_load\": false, \"server_enabled\": true, \"server_port\": " +
							 std::to_string(port) +
							 ", \"alerts_enabled\": false, \"auth_required\": false, "
							 "\"server_password\": \"\"}\n");
}

void write_scene_list(const nbtest::ObsApp &app)
{
	nbtest::run_command({"mkdir", "-p", app.module_config_dir()}, 10s);
	nbtest::write_file(app.module_config_dir() + "/settings-global.ini",
			   "[Scenes]\ncount=1\nactivescene=Tall\nscene_0_name=Tall\nscene_0_source=Scene\n");
}

} // namespace

TEST(StatusApp, TheDockTellsTheTruthThroughAnOutage)
{
	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	const int ws_port = nbtest::free_tcp_port();
	const std::string dir = artefact_dir();

	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=" + server.server_url() +
				     "\nstreamkey=vstatus\nvideobitrate=1000\nencoderpreset=ultrafast\n"
				     "canvaswidth=360\ncanvasheight=640\nautostartwithmain=false\n";
	options.extra_args = {"--websocket_port", std::to_string(ws_port)};
	write_websocket_config(app, ws_port);
	write_scene_list(app);

	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();
	ASSERT_TRUE(app.wait_for_log("==== Startup complete", 120s));
	std::string dock;
	ASSERT_TRUE(nbtest::wait_until([&] { return !(dock = find_window(app, "Vertical Canvas")).empty(); }, 60s));

	// Start: Connecting…, then Live with a rate above zero.
	ASSERT_TRUE(nbtest::desktop::wait_for_dock_stopped(app)) << app.log();
	size_t mark = app.log().size();
	std::string why;
	using nbtest::desktop::DockButtons;
	ASSERT_TRUE(nbtest::desktop::click_dock_button(
		app, dock, &DockButtons::start,
		[&] { return app.logged_since(mark, tag + "Dock status: Connecting…"); }, &why))
		<< why << log_since(app, mark);
	ASSERT_TRUE(server.wait_for_publish("vstatus", 90s)) << server.error_log();
	long kbps = 0;
	ASSERT_TRUE(wait_for_live_rate(app, mark, 90s, &kbps)) << log_since(app, mark);
	app.screenshot(dir + "/live.png");

	// The host's view of the output: active, its bytes growing.
	const std::string name = vertical_output_name(ws_port);
	ASSERT_FALSE(name.empty()) << nbtest::ObsApp::websocket_request(ws_port, "GetOutputList");
	const OutputStatus first = output_status(ws_port, name);
	ASSERT_TRUE(first.ok) << first.json;
	EXPECT_TRUE(first.active) << first.json;
	OutputStatus later;
	EXPECT_TRUE(nbtest::wait_until(
		[&] {
			later = output_status(ws_port, name);
			return later.bytes > first.bytes;
		},
		30s))
		<< first.json << later.json;

	// The server goes away: Reconnecting, with the attempt and a countdown.
	mark = app.log().size();
	const int port = server.port();
	server.kill();
	ASSERT_TRUE(wait_for_since(app, mark, tag + "Dock status: Reconnecting — attempt 1, next try in ", 60s))
		<< log_since(app, mark);
	app.screenshot(dir + "/reconnecting.png");
	// What the host can tell of the outage: the output is reconnecting (the
	// host counts it active), with its congestion full while no connection
	// takes its packets.
	const OutputStatus outage = output_status(ws_port, name);
	EXPECT_TRUE(outage.active) << outage.json;
	EXPECT_TRUE(outage.reconnecting) << outage.json;
	EXPECT_NE(outage.json.find("\"outputCongestion\": 1.0"), std::string::npos) << outage.json;
	// Attempts go on while the server is away.
	EXPECT_TRUE(wait_for_since(app, mark, tag + "Dock status: Reconnecting — attempt 2, next try in ", 60s))
		<< log_since(app, mark);

	// Back on the same port: Live again, with a rate.
	const size_t back = app.log().size();
	ASSERT_TRUE(server.start(port));
	ASSERT_TRUE(wait_for_live_rate(app, back, 120s, &kbps)) << log_since(app, back);
	EXPECT_TRUE(server.wait_for_publish("vstatus", 30s, 2));
	app.screenshot(dir + "/live-again.png");
	const OutputStatus again = output_status(ws_port, name);
	EXPECT_FALSE(again.reconnecting) << again.json;
	printf("[figures] dock rate after the outage: %ld kbps; host bytes %lld → %lld; during the outage "
	       "outputReconnecting=%s, GetOutputStatus: %s\n",
	       kbps, first.bytes, again.bytes, outage.reconnecting ? "true" : "false", outage.json.c_str());

	// Stop: Stopped.
	mark = app.log().size();
	ASSERT_TRUE(nbtest::desktop::click_dock_button(
		app, dock, &DockButtons::stop, [&] { return app.logged_since(mark, tag + "Dock status: Stopped"); },
		&why))
		<< why << log_since(app, mark);
	ASSERT_TRUE(app.quit(120s));
	EXPECT_EQ(app.log().find("vstatus"), std::string::npos) << "the stream key reached the log";
}

TEST(StatusApp, AStartWithoutAServerSaysWhyInTheDockAndStartsNothing)
{
	const std::string dir = artefact_dir();
	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=\nstreamkey=\nautostartwithmain=false\n"
				     "canvaswidth=360\ncanvasheight=640\n";
	write_scene_list(app);
	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();
	ASSERT_TRUE(app.wait_for_log("==== Startup complete", 120s));
	std::string dock;
	ASSERT_TRUE(nbtest::wait_until([&] { return !(dock = find_window(app, "Vertical Canvas")).empty(); }, 60s));

	ASSERT_TRUE(nbtest::desktop::wait_for_dock_stopped(app)) << app.log();
	const size_t mark = app.log().size();
	std::string why;
	using nbtest::desktop::DockButtons;
	ASSERT_TRUE(nbtest::desktop::click_dock_button(
		app, dock, &DockButtons::start,
		[&] { return app.logged_since(mark, tag + "Dock status: Not started"); }, &why))
		<< why << log_since(app, mark);
	EXPECT_TRUE(wait_for_since(app, mark,
				   tag + "Dock status: Not started — no server URL set (Tools → Nimbrel Vertical "
					 "Streaming Settings)",
				   60s))
		<< log_since(app, mark);
	// The box where the stream fails says the same.
	EXPECT_TRUE(
		nbtest::wait_until([&] { return !find_window(app, "Vertical Canvas — Stream Error").empty(); }, 30s));
	app.screenshot(dir + "/no-server.png");
	EXPECT_EQ(log_since(app, mark).find("Trying vertical output encoder"), std::string::npos);
	EXPECT_EQ(log_since(app, mark).find("Dock status: Connecting"), std::string::npos);
	const std::string box = find_window(app, "Vertical Canvas — Stream Error");
	if (!box.empty())
		nbtest::desktop::xdotool(app, {"key", "--window", box, "Return"});
	ASSERT_TRUE(app.quit(120s));
}

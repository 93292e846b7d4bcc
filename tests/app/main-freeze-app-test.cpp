// The real OBS application with the module: the main stream's live delivery
// (timed at a relay in front of nginx-rtmp) while the vertical destination
// is dead from the start, and while it is lost mid-stream with every
// reconnect attempt hanging, against a healthy run of the same session.

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "obs-app.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"
#include "throttle-proxy.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string tag = "[nimbrel-obs-vertical] ";

// How much longer than in the healthy run the main stream's delivery may
// stand still. A host thread that waited on the vertical destination would
// stand still for the vertical connection's I/O time-out (5 s) at each
// hanging attempt; the margin only tells that from a loaded machine's own
// pauses, which the healthy run may or may not have met.
constexpr auto freeze_margin = 2000ms;

// One obs-websocket request; its response data as JSON text, or empty with
// `ok` false.
std::string ws_request(int port, const std::string &request, const std::string &data = "{}", bool *ok = nullptr)
{
	return nbtest::ObsApp::websocket_request(port, request, data, ok);
}

bool wait_stream_inactive(int ws_port)
{
	return nbtest::wait_until(
		[&] {
			return ws_request(ws_port, "GetStreamStatus").find("\"outputActive\": false") !=
			       std::string::npos;
		},
		60s);
}

// Waits `span` of wall time (the window a measurement covers).
void hold(std::chrono::milliseconds span)
{
	const auto end = Clock::now() + span;
	nbtest::wait_until([&] { return Clock::now() >= end; }, span + 1s);
}

long ms(std::chrono::milliseconds d)
{
	return static_cast<long>(d.count());
}

} // namespace

TEST(MainFreezeApp, MainStreamNeverWaitsForTheVerticalOne)
{
	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());
	// The main stream's relay times its delivery; the vertical one's fails on demand.
	nbtest::ThrottleProxy main_link({server.port()});
	nbtest::ThrottleProxy vertical_link({server.port()});
	ASSERT_TRUE(main_link.start());
	ASSERT_TRUE(vertical_link.start());
	const std::string main_url = "rtmp://127.0.0.1:" + std::to_string(main_link.port()) + "/live";
	const std::string vertical_url = "rtmp://127.0.0.1:" + std::to_string(vertical_link.port()) + "/live";
	const int ws_port = nbtest::free_tcp_port();

	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	options.profile = "NimbrelFreeze";
	options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=" + vertical_url +
				     "\nstreamkey=vkey\nvideobitrate=1500\nencoderpreset=ultrafast\n";
	options.profile_ini_extra = "\n[Output]\nMode=Simple\n\n[SimpleOutput]\nVBitrate=1000\nPreset=ultrafast\n";
	options.extra_args = {"--websocket_port", std::to_string(ws_port)};
	const std::string profile = app.config_dir() + "/basic/profiles/NimbrelFreeze";
	const std::string websocket_dir = app.config_dir() + "/plugin_config/obs-websocket";
	for (const auto &dir : {profile, app.module_config_dir(), websocket_dir})
		nbtest::run_command({"mkdir", "-p", dir}, 10s);
	nbtest::write_file(
		websocket_dir + "/config.json",
		"{\"first_load\": false, \"server_enabled\": true, \"server_port\": " + std::to_string(ws_port) +
			", \"alerts_enabled\": false, \"auth_required\": false, \"server_password\": \"\"}\n");
	nbtest::write_file(profile + "/service.json", "{\"type\":\"rtmp_custom\",\"settings\":{\"server\":\"" +
							      main_url + "\",\"key\":\"main\",\"use_auth\":false}}\n");
	nbtest::write_file(profile + "/nimbrel-vertical-canvas.ini", options.module_profile_ini);

	ASSERT_TRUE(app.start(options));
	ASSERT_TRUE(app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) << app.log();

	// 1. The vertical destination is dead from the start: it accepts and never answers.
	vertical_link.set_freeze(true);
	bool ok = false;
	ws_request(ws_port, "StartStream", "{}", &ok);
	ASSERT_TRUE(ok);
	// Each run is measured from the main stream's publish on, its own start
	// included alike.
	ASSERT_TRUE(server.wait_for_publish("main", 120s)) << server.error_log();
	const auto dead0 = Clock::now();
	ASSERT_TRUE(vertical_link.wait_for_accepted(1, 60s)) << "the vertical output tried its destination";
	// The attempt times out and ends the vertical output.
	hold(12s);
	const auto dead_gap = main_link.longest_gap(dead0, Clock::now());
	ws_request(ws_port, "StopStream", "{}", &ok);
	ASSERT_TRUE(wait_stream_inactive(ws_port));

	// 2. The healthy run: both streams reach the server.
	vertical_link.set_freeze(false);
	vertical_link.drop_connections();
	ws_request(ws_port, "StartStream", "{}", &ok);
	ASSERT_TRUE(ok);
	ASSERT_TRUE(server.wait_for_publish("main", 120s, 2));
	const auto healthy0 = Clock::now();
	ASSERT_TRUE(server.wait_for_publish("vkey", 60s)) << "the vertical stream runs healthily";
	hold(12s);
	const auto healthy_gap = main_link.longest_gap(healthy0, Clock::now());

	// 3. The vertical server is lost mid-stream and every reconnect attempt hangs.
	const size_t before = vertical_link.accepted();
	vertical_link.set_freeze(true);
	vertical_link.drop_connections();
	const auto lost0 = Clock::now();
	hold(25s);
	const auto lost_gap = main_link.longest_gap(lost0, Clock::now());
	const size_t attempts = vertical_link.accepted() - before;

	printf("[figures] main stream's longest live freeze: healthy %ld ms, vertical dead from the start %ld ms, "
	       "vertical lost with %zu hanging reconnect attempts %ld ms\n",
	       ms(healthy_gap), ms(dead_gap), attempts, ms(lost_gap));
	EXPECT_GE(attempts, 2u) << "reconnect attempts reached the frozen server";
	EXPECT_LE(dead_gap.count(), (healthy_gap + freeze_margin).count())
		<< "the main stream froze " << dead_gap.count() << " ms (healthy " << healthy_gap.count()
		<< " ms) while the vertical destination was dead from the start";
	EXPECT_LE(lost_gap.count(), (healthy_gap + freeze_margin).count())
		<< "the main stream froze " << lost_gap.count() << " ms (healthy " << healthy_gap.count()
		<< " ms) while the vertical output reconnected to a hanging server";

	ws_request(ws_port, "StopStream", "{}", &ok);
	EXPECT_TRUE(wait_stream_inactive(ws_port));
	EXPECT_TRUE(app.quit(120s)) << "OBS did not quit";
	EXPECT_EQ(app.log().find("vkey"), std::string::npos) << "a stream key reached the log";
}

// The vertical stream never harms the main one: while the vertical output
// connects to a destination that hangs, or reconnects to a server that
// froze, OBS's own stream beside it keeps sending and the host's audio
// thread keeps delivering. Also what the vertical output tells the host:
// its counters, and why a connection failed.

#include <atomic>
#include <climits>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <obs-module.h>

#include "main-stream.hpp"
#include "mux-rig.hpp"
#include "mux/connect-errors.hpp"
#include "obs-host.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"
#include "silent-peer.hpp"
#include "srt-peer.hpp"
#include "throttle-proxy.hpp"

using namespace nbtest;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// How much longer than on a healthy run the main stream's bytes or the
// host's audio may stand still while the vertical output connects: a few
// video frames, far below any connect or time-out.
constexpr auto pause_margin = 500ms;

long ms(Clock::duration d)
{
	return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Counts the "stop" signals of an output.
class StopCounter {
public:
	explicit StopCounter(obs_output_t *output) : output_(output)
	{
		signal_handler_connect(obs_output_get_signal_handler(output_), "stop", on_stop, this);
	}
	~StopCounter() { signal_handler_disconnect(obs_output_get_signal_handler(output_), "stop", on_stop, this); }
	int count() const { return count_.load(); }
	int last_code() const { return code_.load(); }

private:
	static void on_stop(void *data, calldata_t *cd)
	{
		auto *self = static_cast<StopCounter *>(data);
		self->code_.store(static_cast<int>(calldata_int(cd, "code")));
		self->count_.fetch_add(1);
	}
	obs_output_t *output_;
	std::atomic<int> count_{0};
	std::atomic<int> code_{INT_MIN};
};

// The main stream into nginx-rtmp for the whole suite, with its monitors.
class MainUnharmed : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		register_mux_output_once();
		server = new RtmpServer;
		ASSERT_TRUE(server->start());
		MainStreamOptions options;
		options.server = server->server_url();
		options.key = "main";
		main = new MainStream(options);
		ASSERT_TRUE(main->ready()) << "rtmp_output from obs-outputs with obs_x264 and ffmpeg_aac";
		ASSERT_TRUE(main->start()) << obs_output_get_last_error(main->output());
		ASSERT_TRUE(server->wait_for_publish("main", 15s));
		bytes = new FlowMonitor([] { return main->total_bytes(); });
		audio = new AudioTickMonitor;
		ASSERT_TRUE(wait_until([] { return bytes->last() > 100000; }, 15s)) << "the main stream sends";
	}
	static void TearDownTestSuite()
	{
		delete audio;
		delete bytes;
		delete main;
		delete server;
		audio = nullptr;
		bytes = nullptr;
		main = nullptr;
		server = nullptr;
	}

	void SetUp() override
	{
		ASSERT_NE(main, nullptr);
		ASSERT_TRUE(main->active()) << "the main stream runs";
		// The healthy baseline of this machine right now, the measure of each result.
		auto t1 = Clock::now();
		ASSERT_TRUE(wait_until([&] { return Clock::now() - t1 > 2s; }, 3s));
		baseline_bytes = bytes->longest_gap(t1, Clock::now()).length;
		baseline_audio = audio->longest_gap(t1, Clock::now()).length;
	}

	// Both pauses of the main side within [from, to] stay within the margin of the healthy ones.
	void expect_main_unharmed(const char *what, Clock::time_point from, Clock::time_point to)
	{
		Gap byte_gap = bytes->longest_gap(from, to);
		Gap audio_gap = audio->longest_gap(from, to);
		printf("[figures] %s: over %ld ms the main stream's bytes paused at most %ld ms (from +%ld ms; healthy "
		       "%ld ms), the host's audio %ld ms (from +%ld ms; healthy %ld ms)\n",
		       what, ms(to - from), static_cast<long>(byte_gap.length.count()), ms(byte_gap.begin - from),
		       static_cast<long>(baseline_bytes.count()), static_cast<long>(audio_gap.length.count()),
		       ms(audio_gap.begin - from), static_cast<long>(baseline_audio.count()));
		EXPECT_LT(byte_gap.length.count(), (baseline_bytes + pause_margin).count())
			<< "the main stream's bytes stood still for " << byte_gap.length.count()
			<< " ms while the vertical output " << what;
		EXPECT_LT(audio_gap.length.count(), (baseline_audio + pause_margin).count())
			<< "the host's audio thread stood still for " << audio_gap.length.count()
			<< " ms while the vertical output " << what;
		EXPECT_TRUE(main->active()) << "the main stream still runs";
	}

	static RtmpServer *server;
	static MainStream *main;
	static FlowMonitor *bytes;
	static AudioTickMonitor *audio;
	std::chrono::milliseconds baseline_bytes{}, baseline_audio{};
};

RtmpServer *MainUnharmed::server = nullptr;
MainStream *MainUnharmed::main = nullptr;
FlowMonitor *MainUnharmed::bytes = nullptr;
AudioTickMonitor *MainUnharmed::audio = nullptr;

} // namespace

// A first connection that hangs until it times out: the main side never
// waits for it, the output stops once, with the cause.
TEST_F(MainUnharmed, WhileTheVerticalConnectsToADeadDestination)
{
	SilentTcpListener silent;
	ASSERT_TRUE(silent.listening());
	const std::string silent_server = "rtmp://127.0.0.1:" + std::to_string(silent.port()) + "/live";
	{
		// For comparison: OBS's own output of the main mix, started towards
		// the same peer (its start and connect are the host's own cost).
		MainStreamOptions control_options;
		control_options.server = silent_server;
		control_options.key = "control";
		control_options.own_source = false;
		MainStream control(control_options);
		ASSERT_TRUE(control.ready());
		auto t0 = Clock::now();
		ASSERT_TRUE(control.start());
		ASSERT_TRUE(wait_until([&] { return Clock::now() - t0 > 7s; }, 8s));
		Gap byte_gap = bytes->longest_gap(t0, Clock::now());
		Gap audio_gap = audio->longest_gap(t0, Clock::now());
		printf("[figures] for comparison, OBS's rtmp_output started towards the silent peer: the main stream's "
		       "bytes paused at most %ld ms (from +%ld ms), the host's audio %ld ms (from +%ld ms); healthy %ld "
		       "and %ld ms\n",
		       static_cast<long>(byte_gap.length.count()), ms(byte_gap.begin - t0),
		       static_cast<long>(audio_gap.length.count()), ms(audio_gap.begin - t0),
		       static_cast<long>(baseline_bytes.count()), static_cast<long>(baseline_audio.count()));
	}
	struct Case {
		const char *what;
		std::string server, key;
	};
	const Case cases[] = {
		{"connects to a peer that accepts and never answers", silent_server, "silent"},
		{"connects to an SRT port without a listener",
		 "srt://127.0.0.1:" + std::to_string(free_udp_port()) + "?mode=caller", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		MuxRigOptions options;
		options.server = c.server;
		options.key = c.key;
		MuxRig rig(options);
		ASSERT_TRUE(rig.ready());
		StopCounter stops(rig.output());
		auto t0 = Clock::now();
		ASSERT_TRUE(rig.start());
		auto started = Clock::now();
		ASSERT_TRUE(rig.wait_stop_signal(60s)) << "the failed connect ends the output";
		auto stopped = Clock::now();
		EXPECT_FALSE(wait_until([&] { return stops.count() > 1; }, 1s)) << "one stop signal";
		expect_main_unharmed(c.what, t0, Clock::now());
		EXPECT_EQ(stops.count(), 1);
		EXPECT_LT(stops.last_code(), 0) << "a failure code";
		EXPECT_EQ(rig.last_error(), connect_cause_text(ConnectCause::timed_out));
		printf("[figures] %s: start returned after %ld ms, stop signal %d after %ld ms\n", c.what,
		       ms(started - t0), stops.last_code(), ms(stopped - t0));
	}
}

// Streaming through a relay that then drops the connection and freezes:
// every reconnect attempt is accepted and never answered.
TEST_F(MainUnharmed, WhileTheVerticalReconnectsToAFrozenServer)
{
	ThrottleProxy proxy({server->port()});
	ASSERT_TRUE(proxy.start());
	MuxRigOptions options;
	options.server = "rtmp://127.0.0.1:" + std::to_string(proxy.port()) + "/live";
	options.key = "frozen";
	MuxRig rig(options);
	ASSERT_TRUE(rig.ready());
	ASSERT_TRUE(rig.start());
	ASSERT_TRUE(server->wait_for_publish("frozen", 15s))
		<< "frames delivered to the vertical output: " << rig.frames() << ", video encoder active "
		<< obs_encoder_active(rig.video_encoder()) << ", host frames lagged " << obs_get_lagged_frames()
		<< " of " << obs_get_total_frames();
	ASSERT_TRUE(wait_until([&] { return proxy.bytes_to_server() > 50000; }, 15s));
	auto t0 = Clock::now();
	expect_main_unharmed("streams healthily", t0 - 1s, t0);

	size_t mark = HostLog::mark();
	proxy.set_freeze(true);
	proxy.drop_connections();
	auto lost = Clock::now();
	ASSERT_TRUE(HostLog::wait_for("entering reconnect mode", mark, 15000));
	// Two attempts that hang, one after the other.
	EXPECT_TRUE(proxy.wait_for_accepted(3, 30s)) << "reconnect attempts reached the frozen server";
	auto t1 = Clock::now();
	EXPECT_TRUE(wait_until([&] { return Clock::now() - t1 > 3s; }, 4s));
	expect_main_unharmed("reconnects to a frozen server", lost, Clock::now());
	EXPECT_TRUE(rig.active()) << "reconnect mode keeps the output running";
	EXPECT_TRUE(obs_output_reconnecting(rig.output()));
	EXPECT_EQ(rig.stop_code(), INT_MIN) << "no stop signal in reconnect mode";

	auto s0 = Clock::now();
	EXPECT_LT(rig.stop().count(), 1000) << "stop returns at once while an attempt hangs";
	expect_main_unharmed("stops during a hanging attempt", s0, Clock::now());
}

// What the host reads from the output: bytes sent, dropped frames,
// congestion and connect time, on a healthy link and on one far too slow.
TEST_F(MainUnharmed, CountersReachTheHost)
{
	ThrottleProxy::Options proxy_options{server->port()};
	// The link itself holds little: the output, not the kernel, meets the limit.
	proxy_options.receive_buffer = 32 * 1024;
	ThrottleProxy proxy(proxy_options);
	ASSERT_TRUE(proxy.start());
	MuxRigOptions options;
	options.server = "rtmp://127.0.0.1:" + std::to_string(proxy.port()) + "/live";
	options.key = "counters";
	options.video_bitrate = 800;
	MuxRig rig(options);
	ASSERT_TRUE(rig.ready());
	ASSERT_TRUE(rig.start());
	ASSERT_TRUE(server->wait_for_publish("counters", 15s))
		<< "frames delivered to the vertical output: " << rig.frames() << ", video encoder active "
		<< obs_encoder_active(rig.video_encoder()) << ", host frames lagged " << obs_get_lagged_frames()
		<< " of " << obs_get_total_frames();
	ASSERT_TRUE(wait_until([&] { return proxy.bytes_to_server() > 0; }, 10s));
	// Five seconds of healthy streaming give the stream's own rate.
	const uint64_t first = proxy.bytes_to_server();
	const auto t0 = Clock::now();
	wait_until([] { return false; }, 5s);
	const double healthy_rate =
		(proxy.bytes_to_server() - first) / std::chrono::duration<double>(Clock::now() - t0).count();

	obs_output_t *out = rig.output();
	const uint64_t relayed = proxy.bytes_to_server();
	const uint64_t reported = obs_output_get_total_bytes(out);
	printf("[figures] healthy: %.0f bytes/s, total bytes %llu (relayed %llu), dropped %d, congestion %.3f, connect time %d ms\n",
	       healthy_rate, static_cast<unsigned long long>(reported), static_cast<unsigned long long>(relayed),
	       obs_output_get_frames_dropped(out), obs_output_get_congestion(out), obs_output_get_connect_time_ms(out));
	EXPECT_GT(reported, relayed / 2) << "the bytes the output wrote";
	EXPECT_LT(reported, relayed * 2 + 256 * 1024) << "no more than it wrote";
	EXPECT_EQ(obs_output_get_frames_dropped(out), 0);
	EXPECT_LT(obs_output_get_congestion(out), 0.5f);
	EXPECT_GT(obs_output_get_connect_time_ms(out), 0);

	// A quarter of the stream's rate: the queue must drop.
	proxy.set_rate(static_cast<uint64_t>(healthy_rate / 4));
	float peak_congestion = 0;
	bool dropped = wait_until(
		[&] {
			peak_congestion = std::max(peak_congestion, obs_output_get_congestion(out));
			return obs_output_get_frames_dropped(out) > 0 && peak_congestion > 0;
		},
		60s);
	printf("[figures] at 25%% of the stream rate: dropped %d of %d frames, peak congestion %.3f, total bytes %llu\n",
	       obs_output_get_frames_dropped(out), obs_output_get_total_frames(out), peak_congestion,
	       static_cast<unsigned long long>(obs_output_get_total_bytes(out)));
	EXPECT_TRUE(dropped)
		<< "frames dropped " << obs_output_get_frames_dropped(out) << ", congestion " << peak_congestion;
	EXPECT_GT(obs_output_get_total_bytes(out), reported) << "the counter goes on";
	EXPECT_TRUE(rig.active());
	EXPECT_LT(rig.stop(), 1000ms);
}

// The reason a first connection failed, as the user reads it.
TEST(MuxConnectErrors, CauseReachesTheHost)
{
	register_mux_output_once();
	const std::string secret = "correct-horse-battery";
	SrtPeer locked;
	ASSERT_TRUE(locked.start(0, "passphrase=" + secret));
	RtmpServer rtmp;
	ASSERT_TRUE(rtmp.start());
	// Someone already publishes with the key.
	ChildProcess publisher;
	TempDir dir;
	ASSERT_TRUE(publisher.start({"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
				     "testsrc2=size=160x120:rate=15:duration=120", "-c:v", "libx264", "-preset",
				     "ultrafast", "-f", "flv", rtmp.url("taken")},
				    dir.file("publisher.log")));
	ASSERT_TRUE(rtmp.wait_for_publish("taken", 15s));

	struct Case {
		const char *what;
		std::string server, key;
		ConnectCause cause;
	};
	const Case cases[] = {
		{"nothing listens", "rtmp://127.0.0.1:" + std::to_string(free_tcp_port()) + "/live", "k",
		 ConnectCause::refused},
		{"another stream publishes with the key", rtmp.server_url(), "taken", ConnectCause::rejected},
		{"wrong SRT passphrase", locked.url() + "&passphrase=wrong-passphrase", "",
		 ConnectCause::srt_passphrase},
		{"no SRT passphrase", locked.url(), "", ConnectCause::srt_passphrase},
		{"SRT passphrase too short", locked.url() + "&passphrase=shortpass", "",
		 ConnectCause::srt_passphrase_length},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		MuxRigOptions options;
		options.server = c.server;
		options.key = c.key;
		MuxRig rig(options);
		ASSERT_TRUE(rig.ready());
		StopCounter stops(rig.output());
		size_t mark = HostLog::mark();
		ASSERT_TRUE(rig.start());
		ASSERT_TRUE(rig.wait_stop_signal(30s));
		EXPECT_FALSE(wait_until([&] { return stops.count() > 1; }, 500ms)) << "one stop signal";
		EXPECT_EQ(stops.count(), 1);
		EXPECT_LT(stops.last_code(), 0);
		EXPECT_EQ(rig.last_error(), connect_cause_text(c.cause));
		// The log names the cause, and never the secret.
		EXPECT_TRUE(HostLog::contains(std::string("connect failed: ") + connect_cause_name(c.cause), mark));
		EXPECT_FALSE(HostLog::contains(secret, mark));
		EXPECT_FALSE(HostLog::contains("wrong-passphrase", mark));
		EXPECT_FALSE(HostLog::contains("shortpass", mark));
		EXPECT_TRUE(wait_until([&] { return !rig.active(); }, 5s));
		printf("[figures] %s: stop code %d, \"%s\"\n", c.what, stops.last_code(), rig.last_error().c_str());
	}
	publisher.stop();
}

// The mux output's connect thread seen from the host: the packet callback
// returns at once in every state (connecting to a peer that never answers,
// an SRT destination without listener, a stalled server, reconnect mode),
// stop returns within a second in every state with one stop signal, a
// reconnect begins with the first packet the host feeds it, a keyframe,
// and the counters
// the host reads are real.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <obs-module.h>

#include "media-probe.hpp"
#include "mux-rig.hpp"
#include "mux/mux-output.hpp"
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

// Durations of the packet callback, as the host's threads call it.
class CallTimes {
public:
	// Runs on the threads that deliver packets while the test thread may be in take(), hence the
	// lock.
	void add(double us)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		us_.push_back(us);
	}
	// Hands over the durations gathered since the last call and leaves the list empty, so each
	// call closes one measuring window and opens the next. A test that wants the figures of one
	// phase calls it at the start of that phase and drops the result.
	std::vector<double> take()
	{
		std::lock_guard<std::mutex> lock(mutex_);
		std::vector<double> out;
		// Swapping with an empty vector moves the samples out without copying them, which keeps
		// the lock short for the callback threads.
		out.swap(us_);
		return out;
	}

private:
	std::mutex mutex_;
	std::vector<double> us_;
};

// Global because the packet callback receives the output's own data pointer and has no room for
// one of the test's. All rigs in the process share it, so samples that nobody took turn up in the
// next take().
CallTimes call_times;

const char *const timed_output_id = "nb_test_timed_mux";

// Stands in for the real callback and forwards to it, timing the call from outside. The sample is
// added after the clock is read, so waiting for the list's mutex does not count.
void timed_encoded_packet(void *data, encoder_packet *packet)
{
	auto t0 = Clock::now();
	vertical_mux_output_info().encoded_packet(data, packet);
	call_times.add(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
}

// The vertical mux type under another id, its packet callback timed.
void register_timed_output_once()
{
	// timed() comes through here for each rig, but an output id is to be registered once per
	// process.
	static std::once_flag once;
	std::call_once(once, [] {
		register_mux_output_once();
		// Starts as a copy of the real type's info, so apart from the id and the packet callback
		// the tests run the real output's own functions.
		static obs_output_info info = vertical_mux_output_info();
		info.id = timed_output_id;
		info.encoded_packet = timed_encoded_packet;
		obs_register_output_s(&info, sizeof(info));
	});
}

// Takes the vector by value because it sorts it; the caller's samples keep their order. p is a
// fraction from 0 to 1.
double percentile(std::vector<double> v, double p)
{
	// Without this, size() - 1 would wrap around to a huge index on an empty vector.
	if (v.empty())
		return 0;
	std::sort(v.begin(), v.end());
	// Adding 0.5 before the cast rounds to the nearest rank. For 91 samples and p = 0.99 that is
	// 89.1 + 0.5, so index 89, the second largest. For 30 samples it is 28.71 + 0.5, so index 29,
	// the maximum itself: in short windows p99 and max are the same.
	return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// A window without calls gives zeros, which pass an upper bound on max_us. Where it matters that
// packets really came, calls has to be checked too.
struct CallFigures {
	size_t calls;
	double p99_us;
	double max_us;
};

CallFigures figures(const std::vector<double> &us)
{
	// max_element returns the end iterator for an empty vector, which must not be dereferenced.
	return {us.size(), percentile(us, 0.99), us.empty() ? 0.0 : *std::max_element(us.begin(), us.end())};
}

void print(const char *state, const CallFigures &f)
{
	printf("[figures] encoded_packet %s: %zu calls, p99 %.1f us, max %.1f us\n", state, f.calls, f.p99_us,
	       f.max_us);
}

// A bound for correctness, not a performance target: a callback that waited
// for the network would take as long as the connect or the time-out (3 to 5
// seconds here). The margin below that is for a loaded machine's scheduler
// (the sanitizer trees, other tests beside): the figures show the real cost.
constexpr double prompt_us = 250000;

MuxRigOptions timed(const std::string &server, const std::string &key)
{
	// Comes before the options reach a MuxRig, because an output can be created by id only once
	// its type is registered.
	register_timed_output_once();
	MuxRigOptions options;
	options.server = server;
	options.key = key;
	options.output_id = timed_output_id;
	return options;
}

} // namespace

TEST(MuxConnectThread, PacketCallbackReturnsAtOnceWhileConnecting)
{
	// A peer that accepts TCP and never answers the RTMP handshake.
	{
		SilentTcpListener silent;
		ASSERT_TRUE(silent.listening());
		MuxRig rig(timed("rtmp://127.0.0.1:" + std::to_string(silent.port()) + "/live", "silent"));
		ASSERT_TRUE(rig.ready());
		size_t mark = HostLog::mark();
		ASSERT_TRUE(rig.start());
		ASSERT_TRUE(silent.wait_for_connection(15s));
		call_times.take();
		// Three seconds of stream while the handshake hangs.
		ASSERT_TRUE(rig.wait_frames(rig.frames() + 90, 30s));
		CallFigures f = figures(call_times.take());
		print("while connecting to a silent RTMP peer", f);
		EXPECT_FALSE(HostLog::contains("mux opened", mark)) << "the peer never answered";
		EXPECT_EQ(rig.stop_signals(), 0);
		EXPECT_GT(f.calls, 90u);
		EXPECT_LT(f.max_us, prompt_us);
		auto t = rig.stop();
		printf("[figures] stop while connecting to a silent RTMP peer: %lld ms\n",
		       static_cast<long long>(t.count()));
		EXPECT_LT(t, 1000ms);
		EXPECT_EQ(rig.stop_signals(), 1);
		EXPECT_EQ(rig.stop_code(), 0);
	}
	// SRT without a listener: libsrt waits for its connect time-out.
	{
		int port = free_udp_port();
		MuxRig rig(timed("srt://127.0.0.1:" + std::to_string(port) + "?mode=caller", ""));
		ASSERT_TRUE(rig.ready());
		size_t mark = HostLog::mark();
		auto t0 = Clock::now();
		ASSERT_TRUE(rig.start());
		call_times.take();
		ASSERT_TRUE(rig.wait_stop_signal(15s));
		double failed_after = std::chrono::duration<double>(Clock::now() - t0).count();
		CallFigures f = figures(call_times.take());
		print("while connecting to an SRT port without listener", f);
		EXPECT_LT(f.max_us, prompt_us);
		EXPECT_GT(f.calls, 30u);
		EXPECT_FALSE(wait_until([&] { return rig.stop_signals() > 1; }, 500ms));
		EXPECT_EQ(rig.stop_signals(), 1);
		std::string error = rig.last_error();
		printf("[figures] SRT without listener: failed after %.2f s, stop code %d, last error '%s'\n",
		       failed_after, rig.stop_code(), error.c_str());
		EXPECT_EQ(rig.stop_code(), OBS_OUTPUT_CONNECT_FAILED);
		EXPECT_EQ(error, "The server did not answer in time — check the server URL and your network");
		EXPECT_TRUE(HostLog::contains("connect failed: timed out", mark));
		// Ended by the connect time-out (3 s, then the short second attempt
		// that asks libsrt for its reason), not by a connect that waits on.
		// The cause above says it timed out; the bound only tells a time-out
		// from a wait without end, with room for a loaded machine (the
		// figure is the real time).
		EXPECT_LT(failed_after, 30.0) << "a connect that gave up at its time-out";
	}
}

TEST(MuxConnectThread, StalledServerNeverStallsThePacketCallback)
{
	RtmpServer server;
	ASSERT_TRUE(server.start());
	MuxRigOptions options = timed(server.server_url(), "stalled");
	options.video_bitrate = 8000;
	MuxRig rig(options);
	ASSERT_TRUE(rig.start());
	ASSERT_TRUE(server.wait_for_publish("stalled", 30s));
	ASSERT_TRUE(rig.wait_frames(rig.frames() + 30, 30s));
	CallFigures streaming = figures(call_times.take());
	print("while streaming", streaming);
	EXPECT_EQ(obs_output_get_frames_dropped(rig.output()), 0);

	// The server stops reading: the socket fills, the queue drops video to the
	// next keyframe, the write times out into reconnect mode, and each attempt
	// then hangs in the handshake of the stopped server.
	size_t mark = HostLog::mark();
	kill(server.pid(), SIGSTOP);
	float max_congestion = 0;
	ASSERT_TRUE(wait_until(
		[&] {
			max_congestion = std::max(max_congestion, obs_output_get_congestion(rig.output()));
			return HostLog::contains("attempting reconnect", mark);
		},
		30s));
	CallFigures stalled = figures(call_times.take());
	int dropped = obs_output_get_frames_dropped(rig.output());
	// The host's capture has ended with the loss: while an attempt hangs,
	// the main stream's encoders alone run.
	ASSERT_TRUE(HostLog::wait_for("reconnect failed, will retry", mark, 30000));
	CallFigures attempting = figures(call_times.take());
	print("while the server stopped reading", stalled);
	print("while a reconnect attempt hangs", attempting);
	printf("[figures] stalled server: %d frames dropped of %d, congestion up to %.2f\n", dropped, rig.frames(),
	       max_congestion);
	EXPECT_LT(streaming.max_us, prompt_us);
	EXPECT_LT(stalled.max_us, prompt_us);
	EXPECT_LT(attempting.max_us, prompt_us);
	EXPECT_GT(dropped, 0) << "a stalled link drops frames, and says so";
	EXPECT_GE(max_congestion, 0.99f);
	EXPECT_TRUE(HostLog::contains("entering reconnect mode", mark));
	auto t = rig.stop();
	printf("[figures] stop while a reconnect attempt hangs: %lld ms\n", static_cast<long long>(t.count()));
	EXPECT_LT(t, 1000ms);
	EXPECT_EQ(rig.stop_signals(), 1);
	EXPECT_EQ(rig.stop_code(), 0);
	kill(server.pid(), SIGCONT);
}

// A link far slower than the stream: every time the host sees more frames
// dropped, it reads a congestion above 0, also after the queue has drained
// while video waits for the next keyframe. Waits on the drops themselves.
TEST(MuxConnectThread, CongestionIsAboveZeroWhileFramesAreDropped)
{
	RtmpServer server;
	ASSERT_TRUE(server.start());
	ThrottleProxy::Options link{server.port()};
	// The link itself holds little: the output's queue meets the limit.
	link.receive_buffer = 32 * 1024;
	ThrottleProxy proxy(link);
	ASSERT_TRUE(proxy.start());
	MuxRigOptions options;
	options.server = "rtmp://127.0.0.1:" + std::to_string(proxy.port()) + "/live";
	options.key = "congested";
	options.video_bitrate = 800;
	MuxRig rig(options);
	ASSERT_TRUE(rig.start());
	ASSERT_TRUE(server.wait_for_publish("congested", 30s));
	ASSERT_TRUE(rig.wait_frames(rig.frames() + 30, 30s));
	obs_output_t *out = rig.output();
	EXPECT_EQ(obs_output_get_frames_dropped(out), 0);

	// A quarter of the video's rate.
	proxy.set_rate(options.video_bitrate * 1000 / 8 / 4);
	// The dropped count (read first: the figure of those drops is then
	// there too) and the congestion the host reads with it, at each rise.
	constexpr int rises_wanted = 40;
	int rises = 0, zero_readings = 0, last_dropped = 0;
	float lowest = 1.0f;
	const bool dropped = wait_until(
		[&] {
			const int dropped_now = obs_output_get_frames_dropped(out);
			const float congestion = obs_output_get_congestion(out);
			if (dropped_now > last_dropped) {
				rises++;
				lowest = std::min(lowest, congestion);
				zero_readings += congestion > 0.0f ? 0 : 1;
				last_dropped = dropped_now;
			}
			return rises >= rises_wanted;
		},
		120s);
	printf("[figures] quarter-rate link: %d rises of the dropped count (%d frames of %d), congestion read with "
	       "them: %d at 0, lowest %.3f\n",
	       rises, obs_output_get_frames_dropped(out), rig.frames(), zero_readings, lowest);
	ASSERT_TRUE(dropped) << "frames dropped " << obs_output_get_frames_dropped(out) << " in " << rises << " rises";
	EXPECT_EQ(zero_readings, 0) << "congestion read as 0 while frames were being dropped";
	EXPECT_GT(lowest, 0.0f);
	EXPECT_TRUE(rig.active());
	EXPECT_LT(rig.stop(), 1000ms);
}

TEST(MuxConnectThread, AReconnectBeginsWithAKeyframe)
{
	RtmpServer server;
	ASSERT_TRUE(server.start());
	MuxRig rig(timed(server.server_url(), "again"));
	ASSERT_TRUE(rig.start());
	ASSERT_TRUE(server.wait_for_publish("again", 30s));
	ASSERT_TRUE(rig.wait_frames(rig.frames() + 45, 30s));
	size_t mark = HostLog::mark();
	server.kill();
	ASSERT_TRUE(HostLog::wait_for("entering reconnect mode", mark, 30000));
	ASSERT_TRUE(server.start());
	ASSERT_TRUE(HostLog::wait_for("reconnect succeeded", mark, 60000));
	ASSERT_TRUE(server.wait_for_publish("again", 30s));
	ASSERT_TRUE(rig.wait_frames(rig.frames() + 60, 30s));
	CallFigures f = figures(call_times.take());
	print("across a lost server and a reconnect", f);
	EXPECT_LT(f.max_us, prompt_us);

	// From the successful attempt on: the host's capture began again with
	// a keyframe, which went first; nothing waited for a later one.
	auto lines = HostLog::lines_since(mark);
	size_t attempt = 0;
	for (size_t i = 0; i < lines.size(); i++)
		if (lines[i].find("attempting reconnect") != std::string::npos)
			attempt = i;
	bool keyframe_first = false;
	for (size_t i = attempt; i < lines.size(); i++) {
		EXPECT_EQ(lines[i].find("dropping pre-keyframe video packet"), std::string::npos) << lines[i];
		if (lines[i].find("first TS keyframe written") != std::string::npos) {
			keyframe_first = true;
			break;
		}
	}
	EXPECT_TRUE(keyframe_first);
	EXPECT_LT(rig.stop(), 1000ms);
	ASSERT_TRUE(server.wait_for_recording("again", 10000, 30s, 2));
	server.stop();
	auto files = server.recordings("again");
	ASSERT_EQ(files.size(), 2u);
	MediaInfo info = probe_media(files[1]);
	const ProbedStream *v = info.first("video");
	ASSERT_NE(v, nullptr);
	for (const auto &p : probe_packets(files[1])) {
		if (p.stream_index != v->index)
			continue;
		EXPECT_TRUE(p.key) << "the new connection's first picture is a keyframe";
		EXPECT_LT(p.pts, 0.05);
		break;
	}
}

TEST(MuxConnectThread, CountersAreReal)
{
	RtmpServer server;
	ASSERT_TRUE(server.start());
	MuxRig rig(timed(server.server_url(), "counted"));
	EXPECT_EQ(obs_output_get_connect_time_ms(rig.output()), -1);
	ASSERT_TRUE(rig.start());
	ASSERT_TRUE(server.wait_for_publish("counted", 30s));
	ASSERT_TRUE(rig.wait_frames(rig.frames() + 60, 30s));
	uint64_t bytes = obs_output_get_total_bytes(rig.output());
	ASSERT_TRUE(rig.wait_frames(rig.frames() + 30, 30s));
	uint64_t later = obs_output_get_total_bytes(rig.output());
	int connect_ms = obs_output_get_connect_time_ms(rig.output());
	// The socket's send buffer is the one asked for (the kernel doubles it):
	// at 600 kbps the smallest, 32 KiB.
	std::string ss = run_command({"ss", "-Htmn", "dst", "127.0.0.1:" + std::to_string(server.port())}, 5s);
	size_t tb = ss.find(",tb");
	long sndbuf = tb == std::string::npos ? -1 : std::stol(ss.substr(tb + 3));
	printf("[figures] socket send buffer towards the server: %ld bytes\n", sndbuf);
	EXPECT_EQ(sndbuf, 2 * 32 * 1024) << ss;
	float congestion = obs_output_get_congestion(rig.output());
	printf("[figures] counters: %llu then %llu bytes, connect %d ms, congestion %.3f, dropped %d\n",
	       static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(later), connect_ms, congestion,
	       obs_output_get_frames_dropped(rig.output()));
	EXPECT_GT(bytes, 20000u) << "two seconds at 600 kbps";
	EXPECT_GT(later, bytes);
	EXPECT_GE(connect_ms, 0);
	EXPECT_LT(connect_ms, 5000);
	EXPECT_LT(congestion, 0.5f);
	EXPECT_EQ(obs_output_get_frames_dropped(rig.output()), 0);
	EXPECT_LT(rig.stop(), 1000ms);
	EXPECT_GE(obs_output_get_total_bytes(rig.output()), later);
}

TEST(MuxConnectThread, SrtPassPhraseTravelsAsAnOptionAndIsChecked)
{
	const std::string secret = "nimbrel-secret-42";
	SrtPeer peer;
	ASSERT_TRUE(peer.start(0, "passphrase=" + secret));
	// The right pass phrase: the stream runs, and nothing of ours shows it.
	{
		MuxRig rig(timed(peer.url() + "&passphrase=" + secret, ""));
		size_t mark = HostLog::mark();
		ASSERT_TRUE(rig.start());
		ASSERT_TRUE(HostLog::wait_for("SRT clean start armed", mark, 30000)) << peer.log();
		ASSERT_TRUE(HostLog::wait_for("mux opened", mark, 30000)) << peer.log();
		ASSERT_TRUE(rig.wait_frames(rig.frames() + 30, 30s));
		EXPECT_LT(rig.stop(), 1000ms);
		ASSERT_TRUE(peer.wait_for_bytes(10000, 30s)) << peer.log();
		for (const auto &line : HostLog::lines_since(mark))
			EXPECT_EQ(line.find(secret), std::string::npos) << line;
	}
	// None, towards a listener that wants one (the tool listens for one
	// connection: each case gets its own).
	{
		peer.stop();
		ASSERT_TRUE(peer.start(0, "passphrase=" + secret));
		MuxRig rig(timed(peer.url(), ""));
		ASSERT_TRUE(rig.start());
		ASSERT_TRUE(rig.wait_stop_signal(15s));
		printf("[figures] SRT pass phrase missing: stop code %d, last error '%s'\n", rig.stop_code(),
		       rig.last_error().c_str());
		EXPECT_EQ(rig.stop_code(), OBS_OUTPUT_INVALID_STREAM);
		EXPECT_EQ(rig.last_error(), "SRT connection rejected — the passphrase is wrong or missing");
	}
	// Too short: refused before any connection is tried.
	{
		MuxRig rig(timed(peer.url() + "&passphrase=short", ""));
		size_t mark = HostLog::mark();
		ASSERT_TRUE(rig.start());
		ASSERT_TRUE(rig.wait_stop_signal(15s));
		EXPECT_EQ(rig.stop_code(), OBS_OUTPUT_INVALID_STREAM);
		EXPECT_EQ(rig.last_error(), "SRT passphrase must be 10 to 79 characters long");
		EXPECT_FALSE(HostLog::contains("avio_open2", mark));
		EXPECT_FALSE(wait_until([&] { return rig.stop_signals() > 1; }, 300ms));
	}
	// Wrong: libsrt's own reason, asked again, names the pass phrase.
	{
		peer.stop();
		ASSERT_TRUE(peer.start(0, "passphrase=" + secret));
		MuxRig rig(timed(peer.url() + "&passphrase=wrong-pass-phrase", ""));
		size_t mark = HostLog::mark();
		ASSERT_TRUE(rig.start());
		ASSERT_TRUE(rig.wait_stop_signal(15s));
		std::string error = rig.last_error();
		std::string line;
		for (const auto &l : HostLog::lines_since(mark))
			if (l.find("connect failed") != std::string::npos)
				line = l;
		printf("[figures] SRT wrong pass phrase: stop code %d, last error '%s', log '%s'\n", rig.stop_code(),
		       error.c_str(), line.c_str());
		EXPECT_EQ(rig.stop_signals(), 1);
		EXPECT_EQ(rig.stop_code(), OBS_OUTPUT_INVALID_STREAM);
		EXPECT_EQ(error, "SRT connection rejected — the passphrase is wrong or missing");
		EXPECT_EQ(line.find("wrong-pass-phrase"), std::string::npos) << line;
	}
}

TEST(MuxConnectThread, AKeyAlreadyPublishingIsRejected)
{
	RtmpServer server;
	ASSERT_TRUE(server.start());
	MuxRig first(timed(server.server_url(), "taken"));
	ASSERT_TRUE(first.start());
	ASSERT_TRUE(server.wait_for_publish("taken", 30s));
	MuxRig second(timed(server.server_url(), "taken"));
	size_t mark = HostLog::mark();
	ASSERT_TRUE(second.start());
	ASSERT_TRUE(second.wait_stop_signal(15s));
	std::string line;
	for (const auto &l : HostLog::lines_since(mark))
		if (l.find("connect failed") != std::string::npos)
			line = l;
	printf("[figures] RTMP key already publishing: stop code %d, log '%s'\n", second.stop_code(), line.c_str());
	EXPECT_EQ(second.stop_code(), OBS_OUTPUT_INVALID_STREAM);
	EXPECT_EQ(second.last_error(), "The server rejected the stream — check the stream key (another stream may "
				       "already be publishing with it)");
	EXPECT_EQ(second.stop_signals(), 1);
	EXPECT_TRUE(first.active()) << "the first stream goes on";
	first.stop();
}

TEST(MuxConnectThread, StopReturnsWithinASecondInEveryState)
{
	struct Case {
		const char *state;
		std::function<void(RtmpServer &, MuxRigOptions &)> setup;
		std::function<bool(MuxRig &, RtmpServer &, size_t mark)> reach;
	};
	const Case cases[] = {
		{"waiting for the encoders' headers",
		 [](RtmpServer &server, MuxRigOptions &o) {
			 o.server = server.server_url();
			 o.audio_encoder_id = "nb_test_late_aac";
			 o.audio_ready_after = 1000000;
		 },
		 [](MuxRig &rig, RtmpServer &, size_t mark) {
			 return HostLog::wait_for("extradata not ready", mark, 30000) && rig.wait_frames(30, 30s);
		 }},
		{"connecting over SRT to a port without listener",
		 [](RtmpServer &, MuxRigOptions &o) {
			 o.server = "srt://127.0.0.1:" + std::to_string(free_udp_port()) + "?mode=caller";
		 },
		 [](MuxRig &rig, RtmpServer &, size_t) { return rig.wait_frames(15, 30s); }},
		{"streaming", [](RtmpServer &server, MuxRigOptions &o) { o.server = server.server_url(); },
		 [](MuxRig &rig, RtmpServer &server, size_t) {
			 return server.wait_for_publish("state", 30s) && rig.wait_frames(rig.frames() + 30, 30s);
		 }},
		{"waiting in reconnect mode",
		 [](RtmpServer &server, MuxRigOptions &o) { o.server = server.server_url(); },
		 [](MuxRig &, RtmpServer &server, size_t mark) {
			 if (!server.wait_for_publish("state", 30s))
				 return false;
			 server.kill();
			 return HostLog::wait_for("entering reconnect mode", mark, 30000);
		 }},
		{"in the host's first wait after a loss",
		 [](RtmpServer &server, MuxRigOptions &o) { o.server = server.server_url(); },
		 [](MuxRig &rig, RtmpServer &server, size_t) {
			 if (!server.wait_for_publish("state", 30s))
				 return false;
			 server.kill();
			 return wait_until([&] { return obs_output_reconnecting(rig.output()); }, 30s);
		 }},
		{"waiting for the next reconnect attempt",
		 [](RtmpServer &server, MuxRigOptions &o) { o.server = server.server_url(); },
		 [](MuxRig &, RtmpServer &server, size_t mark) {
			 if (!server.wait_for_publish("state", 30s))
				 return false;
			 server.kill();
			 return HostLog::wait_for("reconnect failed, will retry", mark, 30000);
		 }},
	};
	for (const auto &c : cases) {
		RtmpServer server;
		ASSERT_TRUE(server.start());
		MuxRigOptions options = timed("", "state");
		c.setup(server, options);
		MuxRig rig(options);
		ASSERT_TRUE(rig.ready()) << c.state;
		size_t mark = HostLog::mark();
		ASSERT_TRUE(rig.start()) << c.state;
		ASSERT_TRUE(c.reach(rig, server, mark)) << c.state;
		EXPECT_EQ(rig.stop_signals(), 0) << c.state;
		auto t = rig.stop();
		printf("[figures] stop while %s: %lld ms\n", c.state, static_cast<long long>(t.count()));
		EXPECT_LT(t, 1000ms) << c.state;
		EXPECT_FALSE(rig.active()) << c.state;
		EXPECT_FALSE(obs_output_reconnecting(rig.output())) << c.state;
		EXPECT_FALSE(wait_until([&] { return rig.stop_signals() > 1; }, 300ms)) << c.state;
		EXPECT_EQ(rig.stop_signals(), 1) << c.state;
		EXPECT_EQ(rig.stop_code(), 0) << c.state;
		CallFigures f = figures(call_times.take());
		print(c.state, f);
		EXPECT_LT(f.max_us, prompt_us) << c.state;
	}
}

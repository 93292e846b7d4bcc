// The vertical mux output losing its peer mid-stream: reconnect mode, the
// waits between attempts, the new connection's time line, and stop or
// destroy in every state returning at once.

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>

#include <dirent.h>
#include <gtest/gtest.h>

#include "media-probe.hpp"
#include "mux-rig.hpp"
#include "obs-host.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"
#include "silent-peer.hpp"
#include "srt-peer.hpp"
#include "stream-checks.hpp"

using namespace nbtest;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0)
{
	return std::chrono::duration<double>(Clock::now() - t0).count();
}

size_t thread_count()
{
	size_t n = 0;
	if (DIR *d = opendir("/proc/self/task")) {
		while (dirent *e = readdir(d))
			n += e->d_name[0] != '.';
		closedir(d);
	}
	return n;
}

// The code of the last "entering reconnect mode" line since `mark`.
std::string reconnect_reason(size_t mark)
{
	for (const auto &line : HostLog::lines_since(mark))
		if (line.find("entering reconnect mode") != std::string::npos)
			return line.substr(line.find("entering reconnect mode"));
	return "";
}

void check_recording(const std::string &file, double min_duration)
{
	MediaInfo info = probe_media(file);
	ASSERT_TRUE(info.ok) << file;
	const ProbedStream *v = info.first("video");
	const ProbedStream *a = info.first("audio");
	ASSERT_NE(v, nullptr);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(v->codec_name, "h264");
	EXPECT_EQ(a->codec_name, "aac");
	EXPECT_GT(info.duration, min_duration);
	std::string why;
	EXPECT_TRUE(timestamps_monotonic(probe_packets(file), &why)) << why;
	StreamStarts starts = stream_starts(file);
	EXPECT_NEAR(starts.video, starts.audio, max_av_offset) << "video " << starts.video << " audio " << starts.audio;
	EXPECT_LT(starts.video, 0.2) << "a new connection starts its own time line";
	EXPECT_EQ(decode_errors(file), "");
	printf("[figures] %s: duration %.3f s, video starts %.3f s, audio %.3f s (offset %.1f ms)\n", file.c_str(),
	       info.duration, starts.video, starts.audio, (starts.audio - starts.video) * 1000);
}

// The host's reconnect signals of one output, as a watcher of the output
// (OBS's own tools, a plug-in) receives them.
struct ReconnectSignals {
	std::atomic<int> reconnects{0};
	std::atomic<int> successes{0};
	std::atomic<long long> last_timeout_sec{-1};
	std::atomic<long long> last_attempt{-1};
	// The output's last error as the first "reconnect" found it. The host
	// frees that text when its reconnect loop starts the output again, and
	// takes no lock around it: the first signal comes before that start.
	std::string error_at_first;
	obs_output_t *output = nullptr;

	explicit ReconnectSignals(obs_output_t *watched) : output(watched)
	{
		signal_handler_t *sh = obs_output_get_signal_handler(output);
		signal_handler_connect(sh, "reconnect", on_reconnect, this);
		signal_handler_connect(sh, "reconnect_success", on_success, this);
	}
	~ReconnectSignals()
	{
		signal_handler_t *sh = obs_output_get_signal_handler(output);
		signal_handler_disconnect(sh, "reconnect", on_reconnect, this);
		signal_handler_disconnect(sh, "reconnect_success", on_success, this);
	}
	static void on_reconnect(void *data, calldata_t *cd)
	{
		auto *self = static_cast<ReconnectSignals *>(data);
		long long timeout = -1, attempt = -1;
		calldata_get_int(cd, "timeout_sec", &timeout);
		calldata_get_int(cd, "attempt", &attempt);
		self->last_timeout_sec.store(timeout);
		self->last_attempt.store(attempt);
		if (self->reconnects.load() == 0) {
			const char *error = obs_output_get_last_error(self->output);
			self->error_at_first = error ? error : "";
		}
		self->reconnects.fetch_add(1);
	}
	static void on_success(void *data, calldata_t *)
	{
		static_cast<ReconnectSignals *>(data)->successes.fetch_add(1);
	}
};

} // namespace

TEST(MuxReconnect, RtmpServerKilledAndBack)
{
	RtmpServer server;
	ASSERT_TRUE(server.start());
	MuxRigOptions options;
	options.server = server.server_url();
	options.key = "again";
	MuxRig rig(options);
	ASSERT_TRUE(rig.ready());
	ASSERT_TRUE(rig.start());
	ASSERT_TRUE(server.wait_for_publish("again", 15s));
	ASSERT_TRUE(rig.wait_frames(60, 15s));
	ReconnectSignals signals(rig.output());
	EXPECT_GE(obs_output_get_connect_time_ms(rig.output()), 0);

	size_t mark = HostLog::mark();
	auto killed = Clock::now();
	server.kill();
	ASSERT_TRUE(HostLog::wait_for("entering reconnect mode", mark, 15000));
	double noticed = seconds_since(killed);
	// The outage is the host's to tell: it reports the output reconnecting
	// and raises its own "reconnect" with the first wait (it names no
	// attempt: the first).
	ASSERT_TRUE(wait_until([&] { return signals.reconnects.load() >= 1; }, 10s));
	EXPECT_TRUE(obs_output_reconnecting(rig.output()));
	EXPECT_EQ(signals.last_attempt.load(), -1);
	EXPECT_EQ(signals.last_timeout_sec.load(), 1);
	EXPECT_EQ(signals.successes.load(), 0);
	std::string reason = reconnect_reason(mark);
	EXPECT_EQ(signals.error_at_first, "RTMP/SRT disconnected, reconnecting...");
	// Two failed attempts, at the growing waits.
	ASSERT_TRUE(HostLog::wait_for("reconnect failed, will retry", mark, 10000));
	double first_attempt = seconds_since(killed);
	size_t after_first = HostLog::mark();
	ASSERT_TRUE(HostLog::wait_for("reconnect failed, will retry", after_first, 10000));
	double second_attempt = seconds_since(killed);
	EXPECT_EQ(rig.last_error(), "Connection refused — check the server URL and that the server is running");
	EXPECT_TRUE(rig.active());
	EXPECT_TRUE(obs_output_reconnecting(rig.output())) << "through every attempt";
	EXPECT_EQ(rig.stop_code(), INT32_MIN) << "reconnect mode does not stop the output";
	// Each failed attempt schedules the next one, and says so with its number.
	EXPECT_TRUE(wait_until([&] { return signals.last_attempt.load() >= 3; }, 5s)) << signals.last_attempt.load();
	EXPECT_EQ(signals.successes.load(), 0);

	ASSERT_TRUE(server.start());
	size_t restarted = HostLog::mark();
	ASSERT_TRUE(HostLog::wait_for("reconnect succeeded", restarted, 15000));
	double reconnected = seconds_since(killed);
	EXPECT_TRUE(wait_until([&] { return signals.successes.load() == 1; }, 5s));
	EXPECT_FALSE(obs_output_reconnecting(rig.output()));
	ASSERT_TRUE(server.wait_for_publish("again", 10s));
	int frames = rig.frames();
	ASSERT_TRUE(rig.wait_frames(frames + 120, 15s));
	EXPECT_LT(rig.stop(), 1000ms);
	EXPECT_EQ(rig.stop_code(), 0);
	EXPECT_EQ(HostLog::count("attempting reconnect", mark), 3u);
	EXPECT_EQ(signals.successes.load(), 1);

	printf("[figures] RTMP peer killed: %s; noticed after %.3f s; failed attempts at %.3f s and %.3f s; "
	       "reconnected at %.3f s\n",
	       reason.c_str(), noticed, first_attempt, second_attempt, reconnected);
	ASSERT_TRUE(server.wait_for_recording("again", 10000, 5s, 2));
	server.stop();
	auto files = server.recordings("again");
	ASSERT_EQ(files.size(), 2u);
	check_recording(files[0], 1.5);
	check_recording(files[1], 2.0);
}

TEST(MuxReconnect, SrtPeerKilledAndBack)
{
	SrtPeer peer;
	ASSERT_TRUE(peer.start());
	MuxRigOptions options;
	// libsrt notices a vanished peer after its idle time-out (5 s).
	options.server = peer.url();
	MuxRig rig(options);
	ASSERT_TRUE(rig.ready());
	size_t mark = HostLog::mark();
	ASSERT_TRUE(rig.start());
	ASSERT_TRUE(HostLog::wait_for("SRT clean start armed", mark, 15000));
	ASSERT_TRUE(rig.wait_frames(60, 15s));
	std::string first_file = peer.output_path();

	mark = HostLog::mark();
	auto killed = Clock::now();
	peer.kill();
	ASSERT_TRUE(HostLog::wait_for("entering reconnect mode", mark, 20000));
	double noticed = seconds_since(killed);
	std::string reason = reconnect_reason(mark);
	// The attempts go on meanwhile: one may reach the new listener while it
	// starts and give up, which must not end that listener.
	peer.keep_listening(true);
	ASSERT_TRUE(peer.start());
	ASSERT_TRUE(HostLog::wait_for("reconnect succeeded", mark, 20000));
	double reconnected = seconds_since(killed);
	// The keyframe that started the attempt is the new connection's first
	// packet: it arms the clean start while the connection is being made.
	ASSERT_TRUE(HostLog::wait_for("SRT clean start armed", mark, 10000));
	int frames = rig.frames();
	ASSERT_TRUE(rig.wait_frames(frames + 90, 15s));
	EXPECT_LT(rig.stop(), 1000ms);
	ASSERT_TRUE(peer.wait_for_bytes(50000, 5s));
	peer.stop();
	printf("[figures] SRT peer killed: %s; noticed after %.3f s; reconnected at %.3f s\n", reason.c_str(), noticed,
	       reconnected);

	auto types = first_video_nal_types(peer.output_path());
	ASSERT_FALSE(types.empty());
	EXPECT_EQ(types.front(), 9);
	check_recording(peer.output_path(), 2.0);
}

TEST(MuxReconnect, StopInEveryStateReturnsAtOnce)
{
	// Reconnecting, with the server gone for good.
	{
		RtmpServer server;
		ASSERT_TRUE(server.start());
		MuxRigOptions options;
		options.server = server.server_url();
		options.key = "gone";
		MuxRig rig(options);
		ASSERT_TRUE(rig.start());
		ASSERT_TRUE(server.wait_for_publish("gone", 15s));
		size_t mark = HostLog::mark();
		server.kill();
		ASSERT_TRUE(HostLog::wait_for("entering reconnect mode", mark, 15000));
		auto t = rig.stop();
		printf("[figures] stop while reconnecting: %lld ms\n", static_cast<long long>(t.count()));
		EXPECT_LT(t, 1000ms);
		EXPECT_EQ(rig.stop_code(), 0);
	}
	// Connecting to a peer that accepts TCP and never answers the handshake.
	{
		SilentTcpListener silent;
		ASSERT_TRUE(silent.listening());
		MuxRigOptions options;
		options.server = "rtmp://127.0.0.1:" + std::to_string(silent.port()) + "/live";
		options.key = "silent";
		MuxRig rig(options);
		size_t mark = HostLog::mark();
		ASSERT_TRUE(rig.start());
		ASSERT_TRUE(silent.wait_for_connection(15s));
		auto t = rig.stop();
		printf("[figures] stop while connecting: %lld ms\n", static_cast<long long>(t.count()));
		EXPECT_LT(t, 1000ms);
		EXPECT_FALSE(rig.active());
		EXPECT_EQ(rig.stop_code(), 0) << "an interrupted connect shows no error";
		EXPECT_FALSE(HostLog::contains("open_muxer fatal", mark));
		EXPECT_FALSE(HostLog::contains("reconnect", mark));
	}
	// Streaming to a peer that stopped reading, the socket buffers full.
	{
		RtmpServer server;
		ASSERT_TRUE(server.start());
		MuxRigOptions options;
		options.server = server.server_url();
		options.key = "stalled";
		options.video_bitrate = 20000;
		MuxRig rig(options);
		ASSERT_TRUE(rig.start());
		ASSERT_TRUE(server.wait_for_publish("stalled", 15s));
		ASSERT_TRUE(rig.wait_frames(30, 15s));
		size_t mark = HostLog::mark();
		kill(server.pid(), SIGSTOP);
		int frames = rig.frames();
		ASSERT_TRUE(rig.wait_frames(frames + 60, 15s));
		auto t = rig.stop();
		printf("[figures] stop while the peer stopped reading: %lld ms\n", static_cast<long long>(t.count()));
		EXPECT_LT(t, 1000ms);
		EXPECT_EQ(rig.stop_code(), 0);
		EXPECT_FALSE(HostLog::contains("entering reconnect mode", mark));
		kill(server.pid(), SIGCONT);
	}
}

TEST(MuxReconnect, DestroyWhileStreamingLeavesNothingBehind)
{
	size_t threads_before = thread_count();
	{
		RtmpServer server;
		ASSERT_TRUE(server.start());
		MuxRigOptions options;
		options.server = server.server_url();
		options.key = "destroy";
		MuxRig rig(options);
		ASSERT_TRUE(rig.start());
		ASSERT_TRUE(server.wait_for_publish("destroy", 15s));
		ASSERT_TRUE(rig.wait_frames(30, 15s));
		auto t0 = Clock::now();
		rig.release_output();
		double took = seconds_since(t0);
		printf("[figures] destroy while streaming: %.0f ms\n", took * 1000);
		EXPECT_LT(took, 1.0);
	}
	EXPECT_TRUE(wait_until([&] { return thread_count() <= threads_before; }, 5s))
		<< thread_count() << " threads, " << threads_before << " before";
}

// The host would start an output it destroys while reporting it
// reconnecting again after it is gone: the output ends that loop itself.
TEST(MuxReconnect, DestroyInTheHostsReconnectLoopLeavesNothingBehind)
{
	struct Case {
		const char *when;
		const char *line; // reached once this line has come since the loss
	};
	const Case cases[] = {
		{"in the host's first wait", nullptr},
		{"waiting for the next attempt", "reconnect failed, will retry"},
	};
	size_t threads_before = thread_count();
	for (const Case &c : cases) {
		RtmpServer server;
		ASSERT_TRUE(server.start());
		MuxRigOptions options;
		options.server = server.server_url();
		options.key = "loop";
		MuxRig rig(options);
		ASSERT_TRUE(rig.start());
		ASSERT_TRUE(server.wait_for_publish("loop", 15s));
		ASSERT_TRUE(rig.wait_frames(30, 15s));
		size_t mark = HostLog::mark();
		server.kill();
		ASSERT_TRUE(wait_until([&] { return obs_output_reconnecting(rig.output()); }, 15s)) << c.when;
		if (c.line)
			ASSERT_TRUE(HostLog::wait_for(c.line, mark, 15000)) << c.when;
		size_t destroyed = HostLog::mark();
		auto t0 = Clock::now();
		rig.release_output();
		double took = seconds_since(t0);
		printf("[figures] destroy %s: %.0f ms\n", c.when, took * 1000);
		EXPECT_LT(took, 1.0) << c.when;
		// The host's loop would have started it within its first wait.
		EXPECT_FALSE(HostLog::wait_for("nb_mux_start called", destroyed, 2000)) << c.when;
	}
	EXPECT_TRUE(wait_until([&] { return thread_count() <= threads_before; }, 5s))
		<< thread_count() << " threads, " << threads_before << " before";
}

TEST(MuxReconnect, StalledPeerTimesOutIntoReconnectMode)
{
	RtmpServer server;
	ASSERT_TRUE(server.start());
	MuxRigOptions options;
	options.server = server.server_url();
	options.key = "stall";
	options.video_bitrate = 20000;
	MuxRig rig(options);
	ASSERT_TRUE(rig.start());
	ASSERT_TRUE(server.wait_for_publish("stall", 15s));
	ASSERT_TRUE(rig.wait_frames(30, 15s));
	size_t mark = HostLog::mark();
	auto stalled = Clock::now();
	kill(server.pid(), SIGSTOP);
	// A write that cannot go on for the I/O time-out is a lost peer.
	ASSERT_TRUE(HostLog::wait_for("entering reconnect mode", mark, 30000));
	double noticed = seconds_since(stalled);
	std::string reason = reconnect_reason(mark);
	printf("[figures] stalled RTMP peer: %s; noticed after %.3f s\n", reason.c_str(), noticed);
	EXPECT_NE(reason.find("code=-110"), std::string::npos) << reason;
	EXPECT_TRUE(rig.active());
	// The attempts now hang in the handshake of the stopped server; stop cuts them short.
	ASSERT_TRUE(HostLog::wait_for("attempting reconnect", mark, 10000));
	auto t = rig.stop();
	printf("[figures] stop while a reconnect attempt hangs: %lld ms\n", static_cast<long long>(t.count()));
	EXPECT_LT(t, 1000ms);
	EXPECT_EQ(rig.stop_code(), 0);
	kill(server.pid(), SIGCONT);
}

TEST(MuxReconnect, StopThatMeetsAFailingWriteEndsCleanly)
{
	RtmpServer server;
	ASSERT_TRUE(server.start());
	for (int round = 0; round < 3; round++) {
		MuxRigOptions options;
		options.server = server.server_url();
		options.key = "race" + std::to_string(round);
		MuxRig rig(options);
		ASSERT_TRUE(rig.start());
		ASSERT_TRUE(server.wait_for_publish(options.key, 15s));
		ASSERT_TRUE(rig.wait_frames(rig.frames() + 15, 15s));
		// The peer goes away and the stop comes at once: whichever the write
		// thread meets first, the output ends stopped, not reconnecting.
		server.kill();
		auto t = rig.stop();
		size_t after_stop = HostLog::mark();
		EXPECT_LT(t, 1000ms) << "round " << round;
		EXPECT_FALSE(rig.active());
		EXPECT_EQ(rig.stop_code(), 0);
		ASSERT_TRUE(server.start());
		// Nothing of this output tries to reconnect after its stop.
		EXPECT_FALSE(HostLog::contains("attempting reconnect", after_stop));
	}
}

// The vertical mux output losing its peer mid-stream: reconnect mode, the
// waits between attempts, the new connection's time line, and stop or
// destroy in every state returning at once.

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include <dirent.h>
#include <gtest/gtest.h>

#include "media-probe.hpp"
#include "mux-rig.hpp"
#include "mux/mux-output.hpp"
#include "mux/mux-state.hpp"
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
// (OBS's own tools, a plug-in) receives them. The output's last error is not
// read here: the host raises its own "reconnect" after it has started the
// thread of its reconnect loop, which frees that text when it starts the
// output again, with no lock and nothing that orders it after the signal.
struct ReconnectSignals {
	std::atomic<int> reconnects{0};
	std::atomic<int> successes{0};
	// What the first "reconnect" (the host's own) said; later ones (the
	// output's, one per scheduled attempt) follow at once under load.
	std::atomic<long long> first_timeout_sec{-2};
	std::atomic<long long> first_attempt{-2};
	std::atomic<long long> last_timeout_sec{-1};
	std::atomic<long long> last_attempt{-1};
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
			self->first_timeout_sec.store(timeout);
			self->first_attempt.store(attempt);
		}
		self->reconnects.fetch_add(1);
	}
	static void on_success(void *data, calldata_t *)
	{
		static_cast<ReconnectSignals *>(data)->successes.fetch_add(1);
	}
};

// Where a test makes the peer's loss reach the host inside the host's stop
// (obs_output_stop), before the output's own stop has begun.
enum class LossLands {
	// In the host's "stopping" signal: before the host looks for its
	// reconnect loop.
	at_the_hosts_stopping,
	// At the output's stop callback: the host has looked and found none.
	at_the_outputs_stop,
};

// What runs once where the loss is to land, on the thread of the host's stop.
struct StopWindow {
	std::mutex mutex;
	LossLands where = LossLands::at_the_hosts_stopping;
	std::function<void()> land;
	std::function<void()> after_stop;

	void arm(LossLands at, std::function<void()> fn, std::function<void()> after)
	{
		std::lock_guard<std::mutex> lock(mutex);
		where = at;
		land = std::move(fn);
		after_stop = std::move(after);
	}
	std::function<void()> take_land(LossLands at)
	{
		std::lock_guard<std::mutex> lock(mutex);
		std::function<void()> fn;
		if (where == at)
			fn.swap(land);
		return fn;
	}
	std::function<void()> take_after()
	{
		std::lock_guard<std::mutex> lock(mutex);
		std::function<void()> fn;
		fn.swap(after_stop);
		return fn;
	}
};

StopWindow stop_window;

const char *const stop_window_output_id = "nb_test_stop_window_mux";

void stop_window_stop(void *data, uint64_t ts)
{
	// The host calls stop once more from inside it when the output ends
	// the host's reconnect loop: that call goes straight through.
	thread_local bool inside = false;
	const bool outer = !inside;
	std::function<void()> land, after;
	if (outer) {
		inside = true;
		land = stop_window.take_land(LossLands::at_the_outputs_stop);
		after = stop_window.take_after();
	}
	if (land)
		land();
	vertical_mux_output_info().stop(data, ts);
	if (after)
		after();
	if (outer)
		inside = false;
}

void on_stopping(void *, calldata_t *)
{
	if (std::function<void()> land = stop_window.take_land(LossLands::at_the_hosts_stopping))
		land();
}

// The vertical mux type under another id, its stop callback the place where
// a loss can be made to land.
void register_stop_window_output_once()
{
	static std::once_flag once;
	std::call_once(once, [] {
		register_mux_output_once();
		static obs_output_info info = vertical_mux_output_info();
		info.id = stop_window_output_id;
		info.stop = stop_window_stop;
		obs_register_output_s(&info, sizeof(info));
	});
}

// The host's end of a capture: the thread that ends it raises "deactivate"
// just before it reports the output inactive (the host counts an output in
// its reconnect loop as active, so that is what tells the end). While armed
// it is held there, and the output's stop finds the host's capture still
// ending.
class CaptureEnd {
public:
	explicit CaptureEnd(obs_output_t *output) : output_(output)
	{
		signal_handler_connect(obs_output_get_signal_handler(output_), "deactivate", on_deactivate, this);
	}
	~CaptureEnd()
	{
		release();
		signal_handler_disconnect(obs_output_get_signal_handler(output_), "deactivate", on_deactivate, this);
	}
	CaptureEnd(const CaptureEnd &) = delete;
	CaptureEnd &operator=(const CaptureEnd &) = delete;

	void hold()
	{
		std::lock_guard<std::mutex> lock(mutex_);
		armed_ = true;
	}
	// Until the host's end of the capture has raised "deactivate".
	bool wait_reached(std::chrono::milliseconds timeout)
	{
		std::unique_lock<std::mutex> lock(mutex_);
		return cv_.wait_for(lock, timeout, [this] { return reached_; });
	}
	void release()
	{
		std::lock_guard<std::mutex> lock(mutex_);
		armed_ = false;
		cv_.notify_all();
	}

private:
	static void on_deactivate(void *data, calldata_t *)
	{
		auto *self = static_cast<CaptureEnd *>(data);
		std::unique_lock<std::mutex> lock(self->mutex_);
		self->reached_ = true;
		self->cv_.notify_all();
		// Bounded: a stop that never comes fails the test, it does not hang it.
		self->cv_.wait_for(lock, 30s, [self] { return !self->armed_; });
	}

	obs_output_t *output_;
	std::mutex mutex_;
	std::condition_variable cv_;
	bool armed_ = false;
	bool reached_ = false;
};

// Holds the connect thread inside a "reconnect" it raises while armed, until
// `until` holds (bounded: 30 s). The host raises its own "reconnect" there as
// the last step of taking a loss; the output raises one as it schedules each
// attempt, which it makes only after the signal has returned. With
// `from_attempt` the hold waits for the first signal of that attempt or a
// later one.
class ReportHold {
public:
	explicit ReportHold(obs_output_t *output) : output_(output)
	{
		signal_handler_connect(obs_output_get_signal_handler(output_), "reconnect", on_reconnect, this);
	}
	~ReportHold()
	{
		signal_handler_disconnect(obs_output_get_signal_handler(output_), "reconnect", on_reconnect, this);
	}
	ReportHold(const ReportHold &) = delete;
	ReportHold &operator=(const ReportHold &) = delete;

	void hold(std::function<bool()> until, long long from_attempt = -1)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		until_ = std::move(until);
		from_attempt_ = from_attempt;
	}
	bool wait_held(std::chrono::milliseconds timeout)
	{
		std::unique_lock<std::mutex> lock(mutex_);
		return cv_.wait_for(lock, timeout, [this] { return held_; });
	}
	bool condition_met() const { return met_.load(); }

private:
	static void on_reconnect(void *data, calldata_t *cd)
	{
		auto *self = static_cast<ReportHold *>(data);
		long long attempt = -1; // the host's own names none
		calldata_get_int(cd, "attempt", &attempt);
		std::function<bool()> until;
		{
			std::lock_guard<std::mutex> lock(self->mutex_);
			if (attempt < self->from_attempt_)
				return;
			until.swap(self->until_);
			if (!until)
				return;
			self->held_ = true;
			self->cv_.notify_all();
		}
		self->met_.store(wait_until(until, 30s));
	}

	obs_output_t *output_;
	std::mutex mutex_;
	std::condition_variable cv_;
	std::function<bool()> until_;
	long long from_attempt_ = -1;
	bool held_ = false;
	std::atomic<bool> met_{false};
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
	ASSERT_TRUE(server.wait_for_publish("again", 30s));
	ASSERT_TRUE(rig.wait_frames(60, 30s));
	ReconnectSignals signals(rig.output());
	EXPECT_GE(obs_output_get_connect_time_ms(rig.output()), 0);
	auto *state = static_cast<MuxState *>(obs_obj_get_data(rig.output()));

	// The host's "reconnect" is held until the host's loop has started the
	// output again: the host has cleared the output's last error by then,
	// and the output has said the lost connection again, under its lock;
	// no attempt (which would say its own cause) comes while it is held.
	std::string error_when_resumed;
	ReportHold resumed(rig.output());
	resumed.hold([&] {
		std::lock_guard<std::mutex> lock(state->state_mutex);
		if (!state->outage_resumed)
			return false;
		const char *error = obs_output_get_last_error(rig.output());
		error_when_resumed = error ? error : "";
		return true;
	});
	// The server comes back between the second failed attempt and the
	// third: the output waits in its "reconnect" for the third until then.
	std::atomic<bool> server_back{false};
	ReportHold third(rig.output());
	third.hold([&] { return server_back.load(); }, 3);

	size_t mark = HostLog::mark();
	auto killed = Clock::now();
	server.kill();
	ASSERT_TRUE(HostLog::wait_for("entering reconnect mode", mark, 30000));
	double noticed = seconds_since(killed);
	// The outage is the host's to tell: it reports the output reconnecting
	// and raises its own "reconnect" with the first wait (it names no
	// attempt: the first).
	ASSERT_TRUE(wait_until([&] { return signals.reconnects.load() >= 1; }, 30s));
	EXPECT_TRUE(obs_output_reconnecting(rig.output()));
	EXPECT_EQ(signals.first_attempt.load(), -1);
	EXPECT_EQ(signals.first_timeout_sec.load(), 1);
	EXPECT_EQ(signals.successes.load(), 0);
	std::string reason = reconnect_reason(mark);
	ASSERT_TRUE(wait_until([&] { return resumed.condition_met(); }, 60s))
		<< "the host's loop did not start the output again";
	EXPECT_EQ(error_when_resumed, "RTMP/SRT disconnected, reconnecting...");
	// Two failed attempts, at the growing waits.
	ASSERT_TRUE(HostLog::wait_for("reconnect failed, will retry", mark, 30000));
	double first_attempt = seconds_since(killed);
	size_t after_first = HostLog::mark();
	ASSERT_TRUE(HostLog::wait_for("reconnect failed, will retry", after_first, 30000));
	double second_attempt = seconds_since(killed);
	// Each failed attempt schedules the next one, and says so with its
	// number; the third waits in its signal.
	ASSERT_TRUE(third.wait_held(30s));
	EXPECT_EQ(signals.last_attempt.load(), 3);
	EXPECT_GE(signals.last_timeout_sec.load(), 0);
	EXPECT_LE(signals.last_timeout_sec.load(), 3) << "min(failures, 5) s";
	EXPECT_EQ(rig.last_error(), "Connection refused — check the server URL and that the server is running");
	EXPECT_TRUE(rig.active());
	EXPECT_TRUE(obs_output_reconnecting(rig.output())) << "through every attempt";
	EXPECT_EQ(rig.stop_code(), INT32_MIN) << "reconnect mode does not stop the output";
	EXPECT_EQ(signals.successes.load(), 0);

	size_t restarted = HostLog::mark();
	const bool started = server.start();
	server_back.store(true);
	ASSERT_TRUE(started);
	ASSERT_TRUE(HostLog::wait_for("reconnect succeeded", restarted, 30000));
	double reconnected = seconds_since(killed);
	EXPECT_TRUE(third.condition_met());
	// The host says "reconnect_success", then ends its reconnecting state.
	EXPECT_TRUE(wait_until([&] { return signals.successes.load() == 1; }, 30s));
	EXPECT_TRUE(wait_until([&] { return !obs_output_reconnecting(rig.output()); }, 30s));
	ASSERT_TRUE(server.wait_for_publish("again", 30s));
	int frames = rig.frames();
	ASSERT_TRUE(rig.wait_frames(frames + 120, 60s));
	EXPECT_LT(rig.stop(), 1000ms);
	EXPECT_EQ(rig.stop_code(), 0);
	EXPECT_EQ(HostLog::count("attempting reconnect", mark), 3u);
	EXPECT_EQ(signals.successes.load(), 1);

	printf("[figures] RTMP peer killed: %s; noticed after %.3f s; failed attempts at %.3f s and %.3f s; "
	       "reconnected at %.3f s\n",
	       reason.c_str(), noticed, first_attempt, second_attempt, reconnected);
	ASSERT_TRUE(server.wait_for_recording("again", 10000, 30s, 2));
	server.stop();
	auto files = server.recordings("again");
	ASSERT_EQ(files.size(), 2u);
	check_recording(files[0], 1.5);
	check_recording(files[1], 2.0);
}

TEST(MuxReconnect, SrtPeerKilledAndBack)
{
	SrtPeer peer;
	ASSERT_TRUE(peer.start()) << peer.log();
	MuxRigOptions options;
	// libsrt notices a vanished peer after its idle time-out (5 s).
	options.server = peer.url();
	MuxRig rig(options);
	ASSERT_TRUE(rig.ready());
	size_t mark = HostLog::mark();
	ASSERT_TRUE(rig.start());
	ASSERT_TRUE(HostLog::wait_for("SRT clean start armed", mark, 30000));
	ASSERT_TRUE(rig.wait_frames(60, 30s));
	std::string first_file = peer.output_path();

	mark = HostLog::mark();
	auto killed = Clock::now();
	peer.kill();
	ASSERT_TRUE(HostLog::wait_for("entering reconnect mode", mark, 60000));
	double noticed = seconds_since(killed);
	std::string reason = reconnect_reason(mark);
	// The attempts go on meanwhile: one may reach the new listener while it
	// starts and give up, which must not end that listener.
	peer.keep_listening(true);
	ASSERT_TRUE(peer.start()) << peer.log();
	ASSERT_TRUE(HostLog::wait_for("reconnect succeeded", mark, 60000));
	double reconnected = seconds_since(killed);
	// The keyframe that started the attempt is the new connection's first
	// packet: it arms the clean start while the connection is being made.
	ASSERT_TRUE(HostLog::wait_for("SRT clean start armed", mark, 30000));
	int frames = rig.frames();
	ASSERT_TRUE(rig.wait_frames(frames + 90, 60s));
	EXPECT_LT(rig.stop(), 1000ms);
	ASSERT_TRUE(peer.wait_for_bytes(50000, 30s));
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
		ASSERT_TRUE(server.wait_for_publish("gone", 30s));
		size_t mark = HostLog::mark();
		server.kill();
		ASSERT_TRUE(HostLog::wait_for("entering reconnect mode", mark, 30000));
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
		ASSERT_TRUE(server.wait_for_publish("stalled", 30s));
		ASSERT_TRUE(rig.wait_frames(30, 30s));
		size_t mark = HostLog::mark();
		const int dropped = obs_output_get_frames_dropped(rig.output());
		kill(server.pid(), SIGSTOP);
		// The socket is full once the queue behind it drops: the write
		// thread is blocked in a write (for up to the I/O time-out, 5 s).
		ASSERT_TRUE(wait_until([&] { return obs_output_get_frames_dropped(rig.output()) > dropped; }, 30s));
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
		ASSERT_TRUE(server.wait_for_publish("destroy", 30s));
		ASSERT_TRUE(rig.wait_frames(30, 30s));
		auto t0 = Clock::now();
		rig.release_output();
		double took = seconds_since(t0);
		printf("[figures] destroy while streaming: %.0f ms\n", took * 1000);
		EXPECT_LT(took, 1.0);
	}
	EXPECT_TRUE(wait_until([&] { return thread_count() <= threads_before; }, 30s))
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
		ASSERT_TRUE(server.wait_for_publish("loop", 30s));
		ASSERT_TRUE(rig.wait_frames(30, 30s));
		size_t mark = HostLog::mark();
		server.kill();
		ASSERT_TRUE(wait_until([&] { return obs_output_reconnecting(rig.output()); }, 30s)) << c.when;
		if (c.line)
			ASSERT_TRUE(HostLog::wait_for(c.line, mark, 30000)) << c.when;
		size_t destroyed = HostLog::mark();
		auto t0 = Clock::now();
		rig.release_output();
		double took = seconds_since(t0);
		printf("[figures] destroy %s: %.0f ms\n", c.when, took * 1000);
		EXPECT_LT(took, 1.0) << c.when;
		// The host's loop would have started it within its first wait.
		EXPECT_FALSE(HostLog::wait_for("nb_mux_start called", destroyed, 2000)) << c.when;
	}
	EXPECT_TRUE(wait_until([&] { return thread_count() <= threads_before; }, 30s))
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
	ASSERT_TRUE(server.wait_for_publish("stall", 30s));
	ASSERT_TRUE(rig.wait_frames(30, 30s));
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
	ASSERT_TRUE(HostLog::wait_for("attempting reconnect", mark, 30000));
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
		ASSERT_TRUE(server.wait_for_publish(options.key, 30s));
		ASSERT_TRUE(rig.wait_frames(rig.frames() + 15, 30s));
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

// The peer's loss reaches the host after the host's stop has begun and
// before the output's own stop: the host has taken it as a loss (its stop
// code, its capture ending, its reconnect loop started), and the output's
// stop ends all of it as a stop by the user, with one "stop" of code 0.
TEST(MuxReconnect, LossReportedInsideTheHostsStopEndsStopped)
{
	struct Case {
		const char *when;
		LossLands where;
		bool capture_end_held; // the host's end of its capture still runs at our stop
		// The report is held until the host's loop, after its first wait,
		// has started the output again inside our stop.
		bool loop_starts_inside_stop;
	};
	const Case cases[] = {
		{"before the host looks for its loop, capture end running", LossLands::at_the_hosts_stopping, true,
		 false},
		{"before the host looks for its loop, capture ended", LossLands::at_the_hosts_stopping, false, false},
		{"after the host looked for its loop, capture end running", LossLands::at_the_outputs_stop, true,
		 false},
		{"after the host looked for its loop, capture ended", LossLands::at_the_outputs_stop, false, false},
		{"after the host looked for its loop, its loop starting the output inside our stop",
		 LossLands::at_the_outputs_stop, false, true},
	};
	register_stop_window_output_once();
	size_t threads_before = thread_count();
	for (const Case &c : cases) {
		RtmpServer server;
		ASSERT_TRUE(server.start());
		MuxRigOptions options;
		options.server = server.server_url();
		options.key = "window";
		options.output_id = stop_window_output_id;
		MuxRig rig(options);
		ASSERT_TRUE(rig.ready());
		ASSERT_TRUE(rig.start());
		ASSERT_TRUE(server.wait_for_publish("window", 30s)) << c.when;
		ASSERT_TRUE(rig.wait_frames(30, 30s)) << c.when;
		ReconnectSignals signals(rig.output());
		CaptureEnd capture_end(rig.output());
		signal_handler_t *sh = obs_output_get_signal_handler(rig.output());
		signal_handler_connect(sh, "stopping", on_stopping, nullptr);

		ReportHold report_hold(rig.output());
		auto *state = static_cast<MuxState *>(obs_obj_get_data(rig.output()));
		size_t before_stop = HostLog::mark();

		bool reported = false;
		bool capture_end_reached = false;
		auto land = [&] {
			if (c.capture_end_held)
				capture_end.hold();
			if (c.loop_starts_inside_stop) {
				// Our stop has begun (and waits for the report) when the
				// host's loop starts the output; the report goes on once
				// that start has returned.
				report_hold.hold([&] {
					return state->stopping.load() &&
					       (HostLog::contains("the host's reconnect loop met a stop under way",
								  before_stop) ||
						rig.stop_signals() > 0);
				});
			}
			server.kill();
			// The host's own "reconnect": it has taken the loss, begun
			// to end its capture and started its reconnect loop.
			if (c.loop_starts_inside_stop)
				reported = report_hold.wait_held(30s);
			else
				reported = wait_until([&] { return signals.reconnects.load() >= 1; }, 30s);
			capture_end_reached = capture_end.wait_reached(30s);
		};
		stop_window.arm(c.where, land, [&] { capture_end.release(); });

		auto t = rig.stop();
		size_t after_stop = HostLog::mark();
		capture_end.release();
		signal_handler_disconnect(sh, "stopping", on_stopping, nullptr);
		stop_window.arm(c.where, nullptr, nullptr);
		printf("[figures] loss reported inside the host's stop, %s: stop took %lld ms\n", c.when,
		       static_cast<long long>(t.count()));

		ASSERT_TRUE(reported) << c.when << ": the loss never reached the host";
		EXPECT_TRUE(capture_end_reached) << c.when;
		if (c.loop_starts_inside_stop) {
			EXPECT_TRUE(report_hold.condition_met())
				<< c.when << ": the host's loop did not start the output";
			// The host's first wait (1 s) is inside the stop here.
			EXPECT_LT(t, 3000ms) << c.when;
		} else {
			EXPECT_LT(t, 1000ms) << c.when;
		}
		EXPECT_FALSE(rig.active()) << c.when;
		EXPECT_FALSE(obs_output_reconnecting(rig.output())) << c.when;
		ASSERT_TRUE(rig.wait_stop_signal(30s)) << c.when;
		EXPECT_EQ(rig.stop_code(), 0) << c.when;
		// The host's loop would have started the output again after its
		// first wait (1 s).
		EXPECT_FALSE(HostLog::wait_for("nb_mux_start called", after_stop, 2000)) << c.when;
		EXPECT_EQ(rig.stop_signals(), 1) << c.when;
		EXPECT_FALSE(HostLog::contains("attempting reconnect", after_stop)) << c.when;
	}
	EXPECT_TRUE(wait_until([&] { return thread_count() <= threads_before; }, 30s))
		<< thread_count() << " threads, " << threads_before << " before";
}

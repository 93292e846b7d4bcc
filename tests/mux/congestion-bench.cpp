// Benchmarks (print figures; assert only that the streams ran):
//  - the vertical mux output's packet callback in every state of its
//    connection: streaming, connecting to a peer that never answers, backing
//    off after its server was lost, reconnecting to a server that froze;
//  - a link at half the stream's rate for NIMBREL_CONGESTION_SECONDS
//    (default 120): the delay at the receiver, the process's memory, dropped
//    frames and congestion of the vertical output and of OBS's own
//    "rtmp_output" on an equal link side by side, then the link restored.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <obs-module.h>

#include "main-stream.hpp"
#include "mux-rig.hpp"
#include "mux/mux-output.hpp"
#include "obs-host.hpp"
#include "process.hpp"
#include "replay-packets.hpp"
#include "rtmp-server.hpp"
#include "silent-peer.hpp"
#include "throttle-proxy.hpp"

extern "C" {
#include <libavutil/mathematics.h>
}

using namespace nbtest;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p)
{
	if (v.empty())
		return 0;
	std::sort(v.begin(), v.end());
	return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

double seconds_between(Clock::time_point a, Clock::time_point b)
{
	return std::chrono::duration<double>(b - a).count();
}

double thread_cpu_us()
{
	timespec ts{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Wall and CPU time of each packet callback, video and audio apart.
struct CallTimes {
	std::vector<double> video_us, video_cpu_us, video_waiting_us, audio_us;
};

// The vertical mux output fed by the replay encoders: a view of the
// recording's size with nothing in it, and the output.
class ReplayOutput {
public:
	ReplayOutput(Recorded &rec, const std::string &server, const std::string &key) : rec_(rec)
	{
		view_ = obs_view_create();
		obs_video_info ovi = {};
		obs_get_video_info(&ovi);
		ovi.base_width = ovi.output_width = 1080;
		ovi.base_height = ovi.output_height = 1920;
		video_ = obs_view_add2(view_, &ovi);
		venc_ = obs_video_encoder_create("nb_bench_replay_h264", "nb_bench_state_venc", nullptr, nullptr);
		aenc_ = obs_audio_encoder_create("nb_bench_replay_aac", "nb_bench_state_aenc", nullptr, 0, nullptr);
		obs_encoder_set_video(venc_, video_);
		obs_encoder_set_audio(aenc_, obs_get_audio());
		obs_data_t *settings = obs_data_create();
		obs_data_set_string(settings, "server", server.c_str());
		obs_data_set_string(settings, "key", key.c_str());
		output_ = obs_output_create(vertical_mux_output_id, "nb_bench_state_output", settings, nullptr);
		obs_data_release(settings);
		obs_output_set_video_encoder(output_, venc_);
		obs_output_set_audio_encoder(output_, aenc_, 0);
		span_us_ = recording_span_us();
	}
	~ReplayOutput()
	{
		obs_output_stop(output_);
		wait_until([&] { return !obs_output_active(output_); }, 10s);
		obs_output_release(output_);
		obs_encoder_release(aenc_);
		obs_encoder_release(venc_);
		obs_view_remove(view_);
		obs_view_destroy(view_);
	}
	bool start() { return obs_output_start(output_); }
	obs_output_t *output() const { return output_; }

	// Delivers the recording, looped, at the stream's own pace (as the host
	// does) for `seconds`, continuing the time line of earlier calls (time
	// between calls does not count); times each callback into `times` when given.
	void feed(double seconds, CallTimes *times)
	{
		const auto &info = vertical_mux_output_info();
		void *data = obs_obj_get_data(output_);
		const auto now = Clock::now();
		const auto end = now + std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
		bool first = true;
		for (;;) {
			if (index_ == rec_.packets.size()) {
				index_ = 0;
				pass_++;
			}
			auto &p = rec_.packets[index_];
			const AVRational tb = p.video ? rec_.video_tb : rec_.audio_tb;
			const int64_t at_us = av_rescale_q(p.dts, tb, AVRational{1, 1000000}) + pass_ * span_us_;
			if (first) {
				base_ = std::max(base_, now - std::chrono::microseconds(at_us));
				first = false;
			}
			const auto due = base_ + std::chrono::microseconds(at_us);
			if (due >= end)
				return;
			std::this_thread::sleep_until(due);
			encoder_packet pkt =
				replay_packet(rec_, p, av_rescale_q(pass_ * span_us_, AVRational{1, 1000000}, tb));
			const double cpu0 = thread_cpu_us();
			const auto c0 = Clock::now();
			info.encoded_packet(data, &pkt);
			const double us = std::chrono::duration<double, std::micro>(Clock::now() - c0).count();
			const double cpu_us = thread_cpu_us() - cpu0;
			if (times) {
				if (p.video) {
					times->video_us.push_back(us);
					times->video_cpu_us.push_back(cpu_us);
					times->video_waiting_us.push_back(std::max(0.0, us - cpu_us));
				} else {
					times->audio_us.push_back(us);
				}
			}
			index_++;
		}
	}

private:
	// The recording's length: one frame after its last packet.
	int64_t recording_span_us() const
	{
		int64_t last = 0;
		for (const auto &p : rec_.packets) {
			AVRational tb = p.video ? rec_.video_tb : rec_.audio_tb;
			last = std::max(last, av_rescale_q(p.dts, tb, AVRational{1, 1000000}));
		}
		return last + 33333;
	}

	Recorded &rec_;
	obs_view_t *view_ = nullptr;
	video_t *video_ = nullptr;
	obs_encoder_t *venc_ = nullptr;
	obs_encoder_t *aenc_ = nullptr;
	obs_output_t *output_ = nullptr;
	int64_t span_us_ = 0;
	Clock::time_point base_{};
	int64_t pass_ = 0;
	size_t index_ = 0;
};

void print_state(const char *state, const CallTimes &t)
{
	printf("[bench] %-38s %6zu %8.1f %8.1f %10.1f %8.1f %8.1f | %6zu %8.1f %8.1f %10.1f\n", state,
	       t.video_us.size(), percentile(t.video_us, 0.5), percentile(t.video_us, 0.99),
	       percentile(t.video_us, 1.0), percentile(t.video_cpu_us, 0.99), percentile(t.video_waiting_us, 0.99),
	       t.audio_us.size(), percentile(t.audio_us, 0.5), percentile(t.audio_us, 0.99),
	       percentile(t.audio_us, 1.0));
}

// The newest FLV recording of a stream, read as it grows: the time stamp of
// the last whole video tag that reached the server.
class FlvTail {
public:
	FlvTail(const RtmpServer &server, std::string stream) : server_(server), stream_(std::move(stream)) {}

	// Reads what was added; returns the last video time stamp in ms (-1: none yet).
	int64_t last_video_ms()
	{
		auto files = server_.recordings(stream_);
		if (files.empty())
			return last_ms_;
		if (files.back() != path_) {
			path_ = files.back();
			offset_ = 13; // the file header and the first previous-tag size
			files_ = files.size();
		}
		std::ifstream in(path_, std::ios::binary);
		in.seekg(0, std::ios::end);
		const size_t size = static_cast<size_t>(in.tellg());
		while (offset_ + 11 <= size) {
			unsigned char h[11];
			in.seekg(static_cast<std::streamoff>(offset_));
			if (!in.read(reinterpret_cast<char *>(h), sizeof(h)))
				break;
			const size_t body = (size_t{h[1]} << 16) | (size_t{h[2]} << 8) | h[3];
			if (offset_ + 11 + body + 4 > size)
				break;
			const int64_t ts = (int64_t{h[7]} << 24) | (int64_t{h[4]} << 16) | (int64_t{h[5]} << 8) | h[6];
			if ((h[0] & 0x1f) == 9)
				last_ms_ = ts;
			offset_ += 11 + body + 4;
		}
		return last_ms_;
	}
	// Connections the server recorded.
	size_t connections() const { return files_; }

private:
	const RtmpServer &server_;
	std::string stream_;
	std::string path_;
	size_t offset_ = 13;
	size_t files_ = 0;
	int64_t last_ms_ = -1;
};

// One side of the comparison: a stream through its own throttled link.
struct Side {
	const char *name;
	obs_output_t *output = nullptr;
	ThrottleProxy *proxy = nullptr;
	FlvTail *tail = nullptr;
	Clock::time_point first_byte;
	double healthy_rate = 0; // bytes/s
	double healthy_lag = 0;  // wall_lag() at the end of the healthy phase

	// How far the receiver's picture is behind what the host handed the
	// output (its frames at 30 fps), in seconds: the delay of the link and
	// the output's queue, whatever the host's own pace.
	double delay()
	{
		int64_t ms = tail->last_video_ms();
		if (ms < 0)
			return 0;
		return obs_output_get_total_frames(output) / 30.0 - ms / 1000.0;
	}
	// How far the receiver's picture is behind the wall clock since the
	// connection's first byte, above the healthy value: what a viewer sees,
	// the host's own lag included.
	double wall_lag()
	{
		int64_t ms = tail->last_video_ms();
		if (ms < 0)
			return 0;
		return seconds_between(first_byte, Clock::now()) - ms / 1000.0 - healthy_lag;
	}
};

uint64_t env_seconds(const char *name, uint64_t fallback)
{
	const char *v = getenv(name);
	if (!v || !*v)
		return fallback;
	uint64_t n = strtoull(v, nullptr, 10);
	return n ? n : fallback;
}

// A moving picture (a looped testsrc2 file through the media source), so
// that the encoders have real work and the streams their full rate.
obs_source_t *create_moving_source(const TempDir &dir, int width, int height)
{
	const std::string file = dir.file("moving.mkv");
	int status = -1;
	run_command({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
		     "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30:duration=20",
		     "-c:v", "libx264", "-preset", "ultrafast", "-qp", "18", "-pix_fmt", "yuv420p", file},
		    std::chrono::minutes(2), &status);
	if (status != 0)
		return nullptr;
	obs_data_t *s = obs_data_create();
	obs_data_set_bool(s, "is_local_file", true);
	obs_data_set_string(s, "local_file", file.c_str());
	obs_data_set_bool(s, "looping", true);
	obs_data_set_bool(s, "hw_decode", false);
	obs_data_set_bool(s, "close_when_inactive", false);
	obs_source_t *source = obs_source_create_private("ffmpeg_source", "nb_bench_moving", s);
	obs_data_release(s);
	return source;
}

} // namespace

TEST(MuxStateBench, PacketCallbackInEveryState)
{
	TempDir dir;
	std::string recording = dir.file("recorded.mkv");
	ASSERT_TRUE(make_recording(recording, 6));
	Recorded rec;
	ASSERT_TRUE(load_recording(recording, rec));
	register_mux_output_once();
	register_replay_encoders(&rec);

	// The floor on this machine: copying the same video payloads, nothing else.
	CallTimes copy;
	{
		std::vector<uint8_t> sink(4 << 20);
		for (auto &p : rec.packets) {
			if (!p.video)
				continue;
			auto c0 = Clock::now();
			memcpy(sink.data(), p.bytes.data(), p.bytes.size());
			copy.video_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - c0).count());
		}
	}

	RtmpServer server;
	ASSERT_TRUE(server.start());
	CallTimes healthy, connecting, backoff, frozen;
	{
		ReplayOutput out(rec, server.server_url(), "state-healthy");
		ASSERT_TRUE(out.start());
		out.feed(1, nullptr);
		ASSERT_TRUE(server.wait_for_publish("state-healthy", 15s));
		out.feed(6, &healthy);
	}
	{
		SilentTcpListener silent;
		ReplayOutput out(rec, "rtmp://127.0.0.1:" + std::to_string(silent.port()) + "/live", "state-silent");
		ASSERT_TRUE(out.start());
		// The attempt lasts as long as the output's I/O time-out.
		out.feed(4.5, &connecting);
	}
	{
		RtmpServer lost;
		ASSERT_TRUE(lost.start());
		ReplayOutput out(rec, lost.server_url(), "state-lost");
		ASSERT_TRUE(out.start());
		out.feed(1, nullptr);
		ASSERT_TRUE(lost.wait_for_publish("state-lost", 15s));
		out.feed(1, nullptr);
		size_t mark = HostLog::mark();
		lost.kill();
		for (int i = 0; i < 20 && !HostLog::contains("entering reconnect mode", mark); i++)
			out.feed(0.5, nullptr);
		ASSERT_TRUE(HostLog::contains("entering reconnect mode", mark));
		// Attempts refused at once, waits of 1, 2, 3 s between them.
		out.feed(8, &backoff);
		printf("[bench] back-off: %zu reconnect attempts while measured\n",
		       HostLog::count("attempting reconnect", mark));
	}
	{
		ThrottleProxy proxy({server.port()});
		ASSERT_TRUE(proxy.start());
		ReplayOutput out(rec, "rtmp://127.0.0.1:" + std::to_string(proxy.port()) + "/live", "state-frozen");
		ASSERT_TRUE(out.start());
		out.feed(1, nullptr);
		ASSERT_TRUE(server.wait_for_publish("state-frozen", 15s));
		out.feed(1, nullptr);
		size_t mark = HostLog::mark();
		proxy.set_freeze(true);
		proxy.drop_connections();
		for (int i = 0; i < 20 && !HostLog::contains("entering reconnect mode", mark); i++)
			out.feed(0.5, nullptr);
		ASSERT_TRUE(HostLog::contains("entering reconnect mode", mark));
		// Every attempt is accepted and never answered.
		out.feed(8, &frozen);
		printf("[bench] frozen server: %zu connections accepted and never answered while measured\n",
		       proxy.accepted() - 1);
	}

	printf("[bench] encoded_packet per state, 1080x1920 H.264 at 6 Mbps + AAC at the stream's pace; wall time in "
	       "us unless marked\n");
	// Where the time goes: CPU is work on the packet thread, "waiting" the
	// wall time off the CPU (a lock, the scheduler).
	printf("[bench] %-38s %6s %8s %8s %10s %8s %8s | %6s %8s %8s %10s\n", "state", "video", "p50", "p99", "max",
	       "CPU p99", "wait p99", "audio", "p50", "p99", "max");
	print_state("streaming (healthy)", healthy);
	print_state("connecting (peer never answers)", connecting);
	print_state("back-off (server lost, refused)", backoff);
	print_state("reconnecting (server frozen)", frozen);
	print_state("plain memcpy of the video payloads", copy);
	EXPECT_FALSE(healthy.video_us.empty());
}

TEST(CongestionBench, HalfRateLinkOursAgainstObsRtmpOutput)
{
	const uint64_t congested_seconds = env_seconds("NIMBREL_CONGESTION_SECONDS", 120);
	const uint64_t recovery_seconds = env_seconds("NIMBREL_RECOVERY_SECONDS", 30);
	// NIMBREL_CONGESTION_ONLY_OURS=1: our output alone, so that the process's
	// memory is ours (and the host's) only.
	const char *only_ours_env = getenv("NIMBREL_CONGESTION_ONLY_OURS");
	const int sides_run = only_ours_env && *only_ours_env == '1' ? 1 : 2;
	const int width = 540, height = 960, video_kbps = 2500;
	register_mux_output_once();
	TempDir dir;
	obs_source_t *moving = create_moving_source(dir, width, height);
	ASSERT_NE(moving, nullptr);
	obs_view_t *view = obs_view_create();
	obs_view_set_source(view, 0, moving);
	obs_video_info ovi = {};
	obs_get_video_info(&ovi);
	ovi.base_width = ovi.output_width = width;
	ovi.base_height = ovi.output_height = height;
	video_t *video = obs_view_add2(view, &ovi);
	ASSERT_NE(video, nullptr);

	// Equal encoders for both outputs.
	auto make_video_encoder = [&](const char *name) {
		obs_data_t *vs = obs_data_create();
		obs_data_set_int(vs, "bitrate", video_kbps);
		obs_data_set_string(vs, "rate_control", "CBR");
		obs_data_set_int(vs, "keyint_sec", 2);
		obs_data_set_string(vs, "preset", "ultrafast");
		obs_encoder_t *e = obs_video_encoder_create("obs_x264", name, vs, nullptr);
		obs_data_release(vs);
		obs_encoder_set_video(e, video);
		return e;
	};
	auto make_audio_encoder = [&](const char *name) {
		obs_data_t *as = obs_data_create();
		obs_data_set_int(as, "bitrate", 128);
		obs_encoder_t *e = obs_audio_encoder_create("ffmpeg_aac", name, as, 0, nullptr);
		obs_data_release(as);
		obs_encoder_set_audio(e, obs_get_audio());
		return e;
	};
	obs_encoder_t *ours_v = make_video_encoder("nb_bench_ours_v"), *ours_a = make_audio_encoder("nb_bench_ours_a");
	obs_encoder_t *obs_v = make_video_encoder("nb_bench_obs_v"), *obs_a = make_audio_encoder("nb_bench_obs_a");
	ASSERT_TRUE(ours_v && ours_a && obs_v && obs_a);

	RtmpServer server;
	ASSERT_TRUE(server.start());
	// Each link holds what a bottleneck's queue would, not the machine's
	// whole socket memory.
	ThrottleProxy::Options link;
	link.target_port = server.port();
	link.receive_buffer = 128 * 1024;
	ThrottleProxy ours_link(link), obs_link(link);
	ASSERT_TRUE(ours_link.start());
	ASSERT_TRUE(obs_link.start());

	obs_data_t *os = obs_data_create();
	obs_data_set_string(os, "server", ("rtmp://127.0.0.1:" + std::to_string(ours_link.port()) + "/live").c_str());
	obs_data_set_string(os, "key", "ours");
	obs_output_t *ours = obs_output_create(vertical_mux_output_id, "nb_bench_ours", os, nullptr);
	obs_data_release(os);
	obs_output_set_video_encoder(ours, ours_v);
	obs_output_set_audio_encoder(ours, ours_a, 0);
	obs_service_t *service =
		create_test_rtmp_service("rtmp://127.0.0.1:" + std::to_string(obs_link.port()) + "/live", "obs");
	obs_output_t *theirs = obs_output_create("rtmp_output", "nb_bench_obs", nullptr, nullptr);
	obs_output_set_video_encoder(theirs, obs_v);
	obs_output_set_audio_encoder(theirs, obs_a, 0);
	obs_output_set_service(theirs, service);

	FlvTail ours_tail(server, "ours"), obs_tail(server, "obs");
	Side sides[2] = {{"vertical mux"}, {"OBS rtmp_output"}};
	sides[0].output = ours;
	sides[0].proxy = &ours_link;
	sides[0].tail = &ours_tail;
	sides[1].output = theirs;
	sides[1].proxy = &obs_link;
	sides[1].tail = &obs_tail;

	ASSERT_TRUE(obs_output_start(ours));
	if (sides_run > 1)
		ASSERT_TRUE(obs_output_start(theirs));
	for (int i = 0; i < sides_run; i++) {
		Side &s = sides[i];
		ASSERT_TRUE(wait_until([&] { return !s.proxy->samples().empty(); }, 20s)) << s.name;
		s.first_byte = s.proxy->samples().front().at;
	}
	// Ten healthy seconds: each stream's own rate.
	const auto h0 = Clock::now();
	uint64_t h0_bytes[2] = {ours_link.bytes_to_server(), obs_link.bytes_to_server()};
	wait_until([&] { return Clock::now() - h0 >= 10s; }, 11s);
	for (int i = 0; i < sides_run; i++) {
		sides[i].healthy_rate =
			(sides[i].proxy->bytes_to_server() - h0_bytes[i]) / seconds_between(h0, Clock::now());
		printf("[bench] %s healthy: %.0f kbit/s, delay %.2f s\n", sides[i].name,
		       sides[i].healthy_rate * 8 / 1000, sides[i].delay());
	}

	auto print_line = [&](double t, const long rss0) {
		long rss = resident_kb();
		for (int i = 0; i < sides_run; i++) {
			Side &s = sides[i];
			printf("[bench] t=%4.0f s %-16s delay %6.2f s (behind %6.2f s)  dropped %6d of %6d  congestion %.2f  "
			       "sent %7.1f MB  connections %zu | RSS %ld MB (%+.1f MB) host lagged %u of %u\n",
			       t, s.name, s.delay(), s.wall_lag(), obs_output_get_frames_dropped(s.output),
			       obs_output_get_total_frames(s.output), obs_output_get_congestion(s.output),
			       s.proxy->bytes_to_server() / 1e6, s.tail->connections(), rss / 1024,
			       (rss - rss0) / 1024.0, obs_get_lagged_frames(), obs_get_total_frames());
		}
	};

	// Half of each stream's rate.
	for (int i = 0; i < sides_run; i++)
		sides[i].proxy->set_rate(static_cast<uint64_t>(sides[i].healthy_rate / 2));
	const long rss0 = resident_kb();
	const auto c0 = Clock::now();
	printf("[bench] each link at 50%% of its stream's rate for %llu s (RSS is the whole process's: %s, "
	       "encoders, host)\n",
	       static_cast<unsigned long long>(congested_seconds), sides_run > 1 ? "both outputs" : "our output alone");
	// One sample a second, as OBS's status bar and obs-websocket's GetStats
	// read the output: its congestion, and the delay at the receiver.
	struct Throttled {
		int samples = 0;
		int congested = 0;       // samples with congestion > 0
		int dropping = 0;        // samples with frames dropped since the last one
		int dropping_silent = 0; // of those, samples with congestion 0
		double peak_delay = 0;
		int last_dropped = 0;
	} throttled[2];
	for (int i = 0; i < sides_run; i++)
		throttled[i].last_dropped = obs_output_get_frames_dropped(sides[i].output);
	for (uint64_t t = 1; t <= congested_seconds; t++) {
		// The delay ten times a second for its peak, which a second's
		// sample would mostly miss.
		for (int tenth = 1; tenth <= 10; tenth++) {
			const auto at = std::chrono::milliseconds((t - 1) * 1000 + tenth * 100);
			wait_until([&] { return Clock::now() - c0 >= at; }, std::chrono::seconds(2));
			for (int i = 0; i < sides_run; i++)
				throttled[i].peak_delay = std::max(throttled[i].peak_delay, sides[i].delay());
		}
		for (int i = 0; i < sides_run; i++) {
			Throttled &th = throttled[i];
			const float congestion = obs_output_get_congestion(sides[i].output);
			const int dropped = obs_output_get_frames_dropped(sides[i].output);
			th.samples++;
			th.congested += congestion > 0 ? 1 : 0;
			if (dropped > th.last_dropped) {
				th.dropping++;
				th.dropping_silent += congestion > 0 ? 0 : 1;
			}
			th.last_dropped = dropped;
		}
		if (t % 10 == 0)
			print_line(static_cast<double>(t), rss0);
	}
	const long rss_end = resident_kb();
	const double minutes = seconds_between(c0, Clock::now()) / 60;
	printf("[bench] congested: RSS %+.1f MB per minute\n", (rss_end - rss0) / 1024.0 / minutes);
	// The figures against their anchors: what the README promises, and what
	// the vertical output gave before its congestion figure followed its
	// drops (measured in OBS 32 under the same 50 % link).
	printf("[bench] %-16s %-34s %-34s %s\n", "", "peak delay at the receiver", "samples with congestion > 0",
	       "samples dropping with congestion 0");
	printf("[bench] %-16s %-34s %-34s %s\n", "anchor: README", "about 3.5 s (said 2 s before)",
	       "every sample that drops", "0");
	printf("[bench] %-16s %-34s %-34s %s\n", "anchor: before", "3.3 s", "23 of 59", "-");
	for (int i = 0; i < sides_run; i++) {
		const Throttled &th = throttled[i];
		char delay[64], congested[64], silent[64];
		snprintf(delay, sizeof(delay), "%.2f s", th.peak_delay);
		snprintf(congested, sizeof(congested), "%d of %d", th.congested, th.samples);
		snprintf(silent, sizeof(silent), "%d of %d dropping", th.dropping_silent, th.dropping);
		printf("[bench] %-16s %-34s %-34s %s\n", sides[i].name, delay, congested, silent);
	}

	// The link restored: the delay returns, without a burst of stale media.
	for (int i = 0; i < sides_run; i++)
		sides[i].proxy->set_rate(0);
	const auto r0 = Clock::now();
	uint64_t r0_bytes[2] = {ours_link.bytes_to_server(), obs_link.bytes_to_server()};
	uint64_t last_bytes[2] = {r0_bytes[0], r0_bytes[1]};
	printf("[bench] link restored\n");
	for (uint64_t t = 2; t <= recovery_seconds; t += 2) {
		wait_until([&] { return Clock::now() - r0 >= std::chrono::seconds(t); }, std::chrono::seconds(3));
		for (int i = 0; i < sides_run; i++) {
			uint64_t now_bytes = sides[i].proxy->bytes_to_server();
			printf("[bench] +%2llu s %-16s delay %6.2f s (behind %6.2f s)  sent in the last 2 s: %.2f s of stream  "
			       "dropped %d\n",
			       static_cast<unsigned long long>(t), sides[i].name, sides[i].delay(), sides[i].wall_lag(),
			       (now_bytes - last_bytes[i]) / sides[i].healthy_rate,
			       obs_output_get_frames_dropped(sides[i].output));
			last_bytes[i] = now_bytes;
		}
	}
	for (int i = 0; i < sides_run; i++) {
		double first5 = 0;
		// What went out in the first 5 s after the restore, in seconds of stream.
		for (const auto &sample : sides[i].proxy->samples())
			if (sample.at >= r0 && sample.at <= r0 + 5s)
				first5 = static_cast<double>(sample.bytes - r0_bytes[i]);
		printf("[bench] %s: first 5 s after the restore carried %.1f s of stream (a stale burst shows as far "
		       "more than 5)\n",
		       sides[i].name, first5 / sides[i].healthy_rate);
	}

	EXPECT_GT(ours_link.bytes_to_server(), 0u);
	if (sides_run > 1)
		EXPECT_GT(obs_link.bytes_to_server(), 0u);
	obs_output_stop(ours);
	obs_output_stop(theirs);
	wait_until([&] { return !obs_output_active(ours) && !obs_output_active(theirs); }, 15s);
	obs_output_release(ours);
	obs_output_release(theirs);
	obs_service_release(service);
	for (obs_encoder_t *e : {ours_v, ours_a, obs_v, obs_a})
		obs_encoder_release(e);
	obs_view_remove(view);
	obs_view_set_source(view, 0, nullptr);
	obs_view_destroy(view);
	obs_source_release(moving);
}

// Benchmark (prints figures; asserts only that the stream ran): a recorded
// 1080x1920 H.264/AAC stream at 6 Mbps fed to the vertical mux output as
// fast as its packet callback accepts it, written to nginx-rtmp on
// loopback, against ffmpeg's "-c copy" of the same packets to the same peer;
// then the same over SRT to an SRT listener, where every video packet gets
// an access unit delimiter in front. For RTMP also the time from the
// output's start to its publish, with and without TCP_NODELAY.
//
// The output's CPU is the packet thread's (this one) and the write
// thread's, read by its name from /proc. ffmpeg's anchor leaves out what the
// output never does: its process start-up and connection (the difference of
// two runs of different lengths) and, beside it, its demuxing and packet
// loop (the same two lengths to the null muxer).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <obs-module.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "mux-rig.hpp"
#include "mux/mux-output.hpp"
#include "mux/mux-state.hpp"
#include "mux/reconnect.hpp"
#include "obs-host.hpp"
#include "proc-stat.hpp"
#include "process.hpp"
#include "replay-packets.hpp"
#include "rtmp-server.hpp"
#include "srt-peer.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace nbtest;
using namespace std::chrono_literals;

namespace {

constexpr int stream_seconds = 6;
constexpr int passes = 2;
// ffmpeg's two runs: one pass, and this many more.
constexpr int anchor_extra_passes = 9;
// Starts of the output per TCP_NODELAY setting, for the time to publish.
constexpr int publish_rounds = 3;

// The CPU seconds of this process's threads of that name (in nanoseconds
// where the kernel counts them so, else in clock ticks); 0 when none runs.
double named_thread_cpu(const char *name)
{
	auto by_name = thread_run_seconds(getpid());
	if (by_name.empty())
		by_name = thread_cpu_seconds(getpid());
	const auto it = by_name.find(name);
	return it == by_name.end() ? 0 : it->second;
}

double children_cpu_seconds()
{
	rusage ru{};
	getrusage(RUSAGE_CHILDREN, &ru);
	return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

long peak_rss_kb()
{
	rusage ru{};
	getrusage(RUSAGE_SELF, &ru);
	return ru.ru_maxrss;
}

struct FfmpegRun {
	double cpu = 0;
	double wall = 0;
	int status = -1;
};

// ffmpeg's "-c copy" of `count` passes of the recording, the whole process.
FfmpegRun run_ffmpeg(const std::string &recording, int count, const char *format, const std::string &target)
{
	FfmpegRun run;
	const double before = children_cpu_seconds();
	const auto t0 = std::chrono::steady_clock::now();
	run_command({"ffmpeg", "-nostdin", "-v", "error", "-stream_loop", std::to_string(count - 1), "-i", recording,
		     "-c", "copy", "-f", format, target},
		    std::chrono::minutes(2), &run.status);
	run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	run.cpu = children_cpu_seconds() - before;
	return run;
}

struct PublishTime {
	double start_to_publish_s = -1; // obs_output_start to the header written
	int open_ms = -1;               // the connect thread's open alone
};

// One start of an output to `server` fed the recording's packets at its own
// pace, as the host delivers them, from the start until the connection has
// written its header (the RTMP publish is answered before that).
PublishTime time_to_publish(const RtmpServer &server, const std::string &stream, bool nodelay, const Recorded &rec,
			    obs_encoder_t *venc, obs_encoder_t *aenc)
{
	PublishTime out;
	obs_data_t *settings = obs_data_create();
	obs_data_set_string(settings, "server", server.server_url().c_str());
	obs_data_set_string(settings, "key", stream.c_str());
	obs_data_set_bool(settings, mux_tcp_nodelay_setting, nodelay);
	obs_output_t *output = obs_output_create(vertical_mux_output_id, "nb_bench_publish", settings, nullptr);
	obs_data_release(settings);
	obs_output_set_video_encoder(output, venc);
	obs_output_set_audio_encoder(output, aenc, 0);
	auto *state = static_cast<MuxState *>(obs_obj_get_data(output));
	const auto &info = vertical_mux_output_info();
	const auto t0 = std::chrono::steady_clock::now();
	if (obs_output_start(output)) {
		auto published = [&] {
			return state->counters.connect_time_ms.load() >= 0;
		};
		for (auto &p : rec.packets) {
			const AVRational tb = p.video ? rec.video_tb : rec.audio_tb;
			const auto due =
				t0 + std::chrono::microseconds(av_rescale_q(p.dts, tb, AVRational{1, 1000000}));
			// Looked at every millisecond until the packet is due.
			while (!published() && std::chrono::steady_clock::now() < due)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			if (published())
				break;
			encoder_packet pkt = {};
			pkt.data = const_cast<uint8_t *>(p.bytes.data());
			pkt.size = p.bytes.size();
			pkt.pts = p.pts;
			pkt.dts = p.dts;
			pkt.type = p.video ? OBS_ENCODER_VIDEO : OBS_ENCODER_AUDIO;
			pkt.keyframe = p.key;
			pkt.timebase_num = tb.num;
			pkt.timebase_den = tb.den;
			info.encoded_packet(state, &pkt);
		}
		// A bound only: the figure is read when the connection is open.
		wait_until(published, std::chrono::seconds(10));
		if (published()) {
			out.start_to_publish_s =
				std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
			out.open_ms = state->counters.connect_time_ms.load();
		}
		obs_output_stop(output);
		wait_until([&] { return !obs_output_active(output); }, std::chrono::seconds(5));
	}
	obs_output_release(output);
	return out;
}

double percentile(std::vector<double> v, double p)
{
	if (v.empty())
		return 0;
	std::sort(v.begin(), v.end());
	return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// The whole run against one destination: nginx-rtmp ("[bench]" lines) or
// an SRT listener ("[bench srt]").
void run_bench(bool srt)
{
	const char *tag = srt ? "[bench srt]" : "[bench]";
	TempDir dir;
	std::string recording = dir.file("recorded.mkv");
	ASSERT_TRUE(make_recording(recording, stream_seconds));
	Recorded rec;
	ASSERT_TRUE(load_recording(recording, rec));
	register_mux_output_once();
	register_replay_encoders(&rec);

	RtmpServer server;
	SrtPeer peer;
	if (srt)
		ASSERT_TRUE(peer.start());
	else
		ASSERT_TRUE(server.start());

	// The output's video: a view of the recording's size with nothing in it.
	obs_view_t *view = obs_view_create();
	obs_video_info ovi = {};
	obs_get_video_info(&ovi);
	ovi.base_width = ovi.output_width = 1080;
	ovi.base_height = ovi.output_height = 1920;
	video_t *video = obs_view_add2(view, &ovi);
	ASSERT_NE(video, nullptr);
	obs_encoder_t *venc = obs_video_encoder_create("nb_bench_replay_h264", "nb_bench_venc", nullptr, nullptr);
	obs_encoder_t *aenc = obs_audio_encoder_create("nb_bench_replay_aac", "nb_bench_aenc", nullptr, 0, nullptr);
	obs_encoder_set_video(venc, video);
	obs_encoder_set_audio(aenc, obs_get_audio());
	obs_data_t *settings = obs_data_create();
	obs_data_set_string(settings, "server", srt ? peer.url().c_str() : server.server_url().c_str());
	obs_data_set_string(settings, "key", srt ? "" : "bench");
	obs_output_t *output = obs_output_create(vertical_mux_output_id, "nb_bench_output", settings, nullptr);
	obs_data_release(settings);
	obs_output_set_video_encoder(output, venc);
	obs_output_set_audio_encoder(output, aenc, 0);
	ASSERT_TRUE(obs_output_start(output));
	auto *state = static_cast<MuxState *>(obs_obj_get_data(output));
	const auto &info = vertical_mux_output_info();

	// The floor on this machine: copying the same video payloads, nothing else.
	std::vector<double> copy_us;
	{
		std::vector<uint8_t> sink(1 << 20);
		for (auto &p : rec.packets) {
			if (!p.video)
				continue;
			auto c0 = std::chrono::steady_clock::now();
			memcpy(sink.data(), p.bytes.data(), p.bytes.size());
			copy_us.push_back(
				std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - c0)
					.count());
		}
	}

	long rss_before = peak_rss_kb();
	std::vector<double> video_us, audio_us, video_cpu_us, audio_cpu_us;
	timespec t0{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
	auto wall0 = std::chrono::steady_clock::now();
	// Two passes on one connection, the second continuing the time line: the
	// first as fast as the path accepts packets, the second at the stream's
	// own pace, as the host delivers them.
	const int64_t video_span = av_rescale_q(stream_seconds, AVRational{1, 1}, rec.video_tb);
	const int64_t audio_span = av_rescale_q(stream_seconds, AVRational{1, 1}, rec.audio_tb);
	std::vector<double> fast_video_us, fast_video_cpu_us, fast_audio_us;
	double fast_wall = 0;
	std::chrono::steady_clock::time_point paced_start;
	for (int pass = 0; pass < passes; pass++) {
		if (pass == 1) {
			fast_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
			fast_video_us.swap(video_us);
			fast_video_cpu_us.swap(video_cpu_us);
			fast_audio_us.swap(audio_us);
			audio_cpu_us.clear();
			paced_start = std::chrono::steady_clock::now();
		}
		for (auto &p : rec.packets) {
			if (pass == 1) {
				AVRational tb = p.video ? rec.video_tb : rec.audio_tb;
				int64_t at_us = av_rescale_q(p.dts, tb, AVRational{1, 1000000});
				std::this_thread::sleep_until(paced_start + std::chrono::microseconds(at_us));
			}
			encoder_packet pkt = {};
			pkt.data = p.bytes.data();
			pkt.size = p.bytes.size();
			int64_t shift = pass * (p.video ? video_span : audio_span);
			pkt.pts = p.pts + shift;
			pkt.dts = p.dts + shift;
			pkt.type = p.video ? OBS_ENCODER_VIDEO : OBS_ENCODER_AUDIO;
			pkt.keyframe = p.key;
			pkt.track_idx = 0;
			AVRational tb = p.video ? rec.video_tb : rec.audio_tb;
			pkt.timebase_num = tb.num;
			pkt.timebase_den = tb.den;
			timespec cpu0{}, cpu1{};
			clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
			auto c0 = std::chrono::steady_clock::now();
			info.encoded_packet(state, &pkt);
			double us =
				std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - c0).count();
			clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
			double cpu_us = (cpu1.tv_sec - cpu0.tv_sec) * 1e6 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e3;
			(p.video ? video_us : audio_us).push_back(us);
			(p.video ? video_cpu_us : audio_cpu_us).push_back(cpu_us);
		}
	}
	double feed_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
	// Everything queued reaches the peer before the figures are taken.
	ASSERT_TRUE(wait_until(
		[&] {
			std::lock_guard<std::mutex> lock(state->state_mutex);
			return !state->connection || state->connection->queue().size() == 0;
		},
		60s));
	double total_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
	timespec t1{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
	double packet_cpu = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
	// The connection still stands: its write thread is there to be read.
	const double writer_cpu = named_thread_cpu(write_thread_name);
	const double connect_cpu = named_thread_cpu(connect_thread_name);
	long rss_after = peak_rss_kb();
	EXPECT_TRUE(HostLog::contains("first TS keyframe written"));
	obs_output_stop(output);
	wait_until([&] { return !obs_output_active(output); }, 5s);
	obs_output_release(output);

	// RTMP: the time from the start to the publish, TCP_NODELAY on and off
	// in turn.
	std::vector<PublishTime> with_nodelay, without_nodelay;
	if (!srt) {
		for (int round = 0; round < publish_rounds; round++) {
			for (bool nodelay : {true, false}) {
				const std::string stream = std::string("publish-") + (nodelay ? "nodelay-" : "nagle-") +
							   std::to_string(round);
				(nodelay ? with_nodelay : without_nodelay)
					.push_back(time_to_publish(server, stream, nodelay, rec, venc, aenc));
			}
		}
	}
	obs_encoder_release(aenc);
	obs_encoder_release(venc);
	obs_view_remove(view);
	obs_view_destroy(view);

	// ffmpeg's remux of the same packets to the same kind of peer: the
	// whole process for one pass and for 1 + anchor_extra_passes, then the
	// same lengths to the null muxer (demuxing and ffmpeg's packet loop).
	const char *format = srt ? "mpegts" : "flv";
	int run_index = 0;
	auto next_target = [&]() -> std::string {
		run_index++;
		if (!srt)
			return server.url("ffmpeg" + std::to_string(run_index));
		// The listener ends with its caller: a new one for each run.
		peer.stop();
		return peer.start() ? peer.url() : std::string();
	};
	const int long_passes = 1 + anchor_extra_passes;
	const FfmpegRun short_run = run_ffmpeg(recording, 1, format, next_target());
	const FfmpegRun long_run = run_ffmpeg(recording, long_passes, format, next_target());
	const FfmpegRun short_null = run_ffmpeg(recording, 1, "null", "-");
	const FfmpegRun long_null = run_ffmpeg(recording, long_passes, "null", "-");
	EXPECT_EQ(short_run.status, 0);
	EXPECT_EQ(long_run.status, 0);
	EXPECT_EQ(short_null.status, 0);
	EXPECT_EQ(long_null.status, 0);
	const double anchor_seconds = anchor_extra_passes * stream_seconds;
	const double ffmpeg_per_s = (long_run.cpu - short_run.cpu) / anchor_seconds;
	const double ffmpeg_demux_per_s = (long_null.cpu - short_null.cpu) / anchor_seconds;
	const double ffmpeg_mux_per_s = ffmpeg_per_s - ffmpeg_demux_per_s;

	size_t packets = rec.packets.size();
	const int total_seconds = stream_seconds * passes;
	printf("%s %zu packets (%zu video, %zu audio) per pass, %d s of 1080x1920 H.264 at 6 Mbps + AAC, %d passes\n",
	       tag, packets, video_us.size(), audio_us.size(), stream_seconds, passes);
	// The first video packet opened the connection.
	fast_video_us.erase(fast_video_us.begin());
	fast_video_cpu_us.erase(fast_video_cpu_us.begin());
	printf("%s as fast as accepted: %.0f packets/s; video callback CPU median %.1f us, p99 %.1f us; "
	       "wall median %.1f us, p99 %.1f us; audio wall median %.1f us, p99 %.1f us\n",
	       tag, packets / fast_wall, percentile(fast_video_cpu_us, 0.5), percentile(fast_video_cpu_us, 0.99),
	       percentile(fast_video_us, 0.5), percentile(fast_video_us, 0.99), percentile(fast_audio_us, 0.5),
	       percentile(fast_audio_us, 0.99));
	printf("%s at the stream's pace (30 fps):\n", tag);
	printf("%s packet callback, video: CPU median %.1f us, p99 %.1f us; wall median %.1f us, p99 %.1f us, "
	       "max %.1f us\n",
	       tag, percentile(video_cpu_us, 0.5), percentile(video_cpu_us, 0.99), percentile(video_us, 0.5),
	       percentile(video_us, 0.99), percentile(video_us, 1.0));
	printf("%s plain memcpy of the same video payloads on this machine: median %.1f us, p99 %.1f us\n", tag,
	       percentile(copy_us, 0.5), percentile(copy_us, 0.99));
	printf("%s packet callback, audio: CPU median %.1f us, p99 %.1f us; wall median %.1f us, p99 %.1f us\n", tag,
	       percentile(audio_cpu_us, 0.5), percentile(audio_cpu_us, 0.99), percentile(audio_us, 0.5),
	       percentile(audio_us, 0.99));
	printf("%s both passes fed in %.3f s, written to the peer %.3f s after the start\n", tag, feed_wall,
	       total_wall);
	printf("%s CPU: packet thread %.3f s + write thread %.3f s = %.3f s per %d s of stream (%.4f s/s); "
	       "connect thread %.3f s\n",
	       tag, packet_cpu, writer_cpu, packet_cpu + writer_cpu, total_seconds,
	       (packet_cpu + writer_cpu) / total_seconds, connect_cpu);
	printf("%s ffmpeg -c copy, whole process: %d pass %.3f s CPU in %.3f s, %d passes %.3f s CPU in %.3f s; "
	       "to -f null: %.3f s, %.3f s\n",
	       tag, 1, short_run.cpu, short_run.wall, long_passes, long_run.cpu, long_run.wall, short_null.cpu,
	       long_null.cpu);
	const double ours_per_s = (packet_cpu + writer_cpu) / total_seconds;
	printf("%s CPU per second of stream, without start-up: vertical mux %.4f s/s (packet %.4f + write %.4f) | "
	       "ffmpeg muxing and writing %.4f s/s | ffmpeg with its demuxing and packet loop %.4f s/s\n",
	       tag, ours_per_s, packet_cpu / total_seconds, writer_cpu / total_seconds, ffmpeg_mux_per_s, ffmpeg_per_s);
	if (!srt) {
		auto list = [](const std::vector<PublishTime> &times) {
			std::string text;
			for (const PublishTime &t : times) {
				char one[64];
				snprintf(one, sizeof(one), "%s%.3f s (open %d ms)", text.empty() ? "" : ", ",
					 t.start_to_publish_s, t.open_ms);
				text += one;
			}
			return text;
		};
		printf("%s start to publish, TCP_NODELAY on: %s | off: %s\n", tag, list(with_nodelay).c_str(),
		       list(without_nodelay).c_str());
	}
	printf("%s peak RSS of the process: %ld kB before feeding, %ld kB after\n", tag, rss_before, rss_after);
}

} // namespace

TEST(MuxBench, PacketCallbackAndWriteCostAgainstFfmpegCopy)
{
	run_bench(false);
}

TEST(MuxBench, SrtPacketCallbackAndWriteCostAgainstFfmpegCopy)
{
	run_bench(true);
}

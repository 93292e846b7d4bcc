// Benchmark (prints figures; asserts only that each stream arrived and
// decodes): what the vertical encode costs on the CPU and what bitrate it
// needs for a given quality, obs_x264 at preset veryfast beside
// ffmpeg_svt_av1 at its fastest preset (13), both streaming a 1080x1920
// canvas at 30 fps through the vertical mux output into FFmpeg's own RTMP
// listener on loopback (Enhanced RTMP for AV1), which writes what it
// receives.
//
// The canvas shows a noisy test picture moving up by a whole number of rows
// per host frame (a source of the benchmark's own, which places the picture
// by the frame number of the host's frame clock), so the picture of a frame
// depends on its number only: every run sees the same clip, and a frame the
// host repeats when its render lags is the same picture again. The reference
// is the canvas itself: every frame of its video mix, read back raw (NV12) by
// a callback on the same mix the encoder takes, so it is exactly what the
// encoder was given. What arrived is paired with it frame by frame from the
// reference frame the first received picture matches; FFmpeg's psnr filter
// compares the two, and the PSNR is taken over the frames the encoder got as
// new pictures only (a repeat costs the encoder next to nothing and would
// lift the figure); how many repeats the compared stretch held is printed
// beside it.
//
// The CPU is read from /proc per thread over the same host frames for every
// run: the threads the encoder starts (x264's and SVT-AV1's workers), the
// mix's video thread that feeds the encoder (less the read-back's own time,
// measured on that thread), the mux's threads, and the whole process (which
// also renders the canvas).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <obs.h>

#include "media-probe.hpp"
#include "mux-rig.hpp"
#include "mux/mux-output.hpp"
#include "obs-host.hpp"
#include "proc-stat.hpp"
#include "process.hpp"

using namespace nbtest;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t width = 1080;
constexpr uint32_t height = 1920;
// Host frames delivered to the output per run; the CPU is read over the
// last `measured_frames` of them, after the encoder has settled.
constexpr int total_frames = 180;
constexpr int measured_frames = 120;
// Rows the picture moves up per host frame.
constexpr int rows_per_frame = 8;
// The strength of the grain baked into the test picture (FFmpeg's noise
// filter): fine detail every codec has to spend bits on.
constexpr int picture_grain = 12;
// The quality both codecs' bitrates are read at, chosen from the measured
// range they share.
constexpr double target_psnr_y = 42.0;
// A compared picture this far off its reference is another picture.
constexpr double mismatch_psnr_y = 25.0;

// The moving test picture: a texture twice the canvas's height, drawn from
// `rows_per_frame` rows further down for every host frame since
// `picture_origin` (set as each run starts, so each run shows the same
// clip). The frame number comes from the host's frame clock at render time,
// so a lagging render that stands for several frames shows the picture of
// the frame it renders, never an in-between.
std::atomic<int64_t> picture_origin{0};

struct MovingPicture {
	gs_texture_t *texture = nullptr;

	static int64_t frame_now()
	{
		const uint64_t interval = obs_get_frame_interval_ns();
		return interval ? static_cast<int64_t>((obs_get_video_frame_time() + interval / 2) / interval) : 0;
	}
	static const char *name(void *) { return "Benchmark moving picture"; }
	static void *create(obs_data_t *settings, obs_source_t *)
	{
		auto *self = new MovingPicture;
		obs_enter_graphics();
		self->texture = gs_texture_create_from_file(obs_data_get_string(settings, "file"));
		obs_leave_graphics();
		return self;
	}
	static void destroy(void *data)
	{
		auto *self = static_cast<MovingPicture *>(data);
		obs_enter_graphics();
		gs_texture_destroy(self->texture);
		obs_leave_graphics();
		delete self;
	}
	static uint32_t get_width(void *) { return width; }
	static uint32_t get_height(void *) { return height; }
	static void render(void *data, gs_effect_t *)
	{
		auto *self = static_cast<MovingPicture *>(data);
		if (!self->texture)
			return;
		const int64_t frame = frame_now() - picture_origin.load();
		const int64_t span = int64_t(gs_texture_get_height(self->texture)) - height + 1;
		const int64_t row = ((frame * rows_per_frame) % span + span) % span;
		gs_effect_t *effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
		gs_blend_state_push();
		gs_enable_blending(false);
		gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), self->texture);
		while (gs_effect_loop(effect, "Draw"))
			gs_draw_sprite_subregion(self->texture, 0, 0, static_cast<uint32_t>(row), width, height);
		gs_blend_state_pop();
	}
};

constexpr const char *moving_picture_id = "nb_bench_moving_picture";

void register_moving_picture_once()
{
	static bool done = false;
	if (done)
		return;
	done = true;
	obs_source_info info = {};
	info.id = moving_picture_id;
	info.type = OBS_SOURCE_TYPE_INPUT;
	info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
	info.get_name = MovingPicture::name;
	info.create = MovingPicture::create;
	info.destroy = MovingPicture::destroy;
	info.get_width = MovingPicture::get_width;
	info.get_height = MovingPicture::get_height;
	info.video_render = MovingPicture::render;
	obs_register_source(&info);
}

struct Codec {
	const char *label;
	const char *encoder_id;
	std::vector<int> bitrates; // kbps
};

// One thread of this process: its name and CPU seconds (the scheduler's
// nanosecond count where the kernel keeps it, else the stat file's ticks).
struct ThreadTime {
	std::string name;
	double seconds = 0;
};

double thread_seconds(const std::string &task)
{
	const std::string sched = read_file(task + "/schedstat");
	if (!sched.empty())
		return std::strtod(sched.c_str(), nullptr) / 1e9;
	return stat_cpu_seconds(task + "/stat");
}

std::map<pid_t, ThreadTime> threads_now()
{
	std::map<pid_t, ThreadTime> out;
	DIR *dir = opendir("/proc/self/task");
	if (!dir)
		return out;
	while (dirent *e = readdir(dir)) {
		if (e->d_name[0] == '.')
			continue;
		const std::string task = std::string("/proc/self/task/") + e->d_name;
		ThreadTime t;
		t.name = read_file(task + "/comm");
		while (!t.name.empty() && t.name.back() == '\n')
			t.name.pop_back();
		t.seconds = thread_seconds(task);
		out[static_cast<pid_t>(std::atoi(e->d_name))] = t;
	}
	closedir(dir);
	return out;
}

double thread_cpu_now()
{
	timespec ts{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Every raw frame of the canvas's mix, written to a file as it comes, on the
// mix's own video thread.
struct ReadBack {
	FILE *file = nullptr;
	std::atomic<int> frames{0};
	std::atomic<pid_t> thread{0};
	std::mutex cpu_mutex;
	double cpu_seconds = 0; // the callback's own CPU on that thread
	// Per frame: whether it is byte for byte the frame before (a frame the
	// host repeated). Written on the mix's thread, read once disconnected.
	std::vector<uint8_t> last;
	std::vector<bool> repeat;

	static void on_frame(void *param, video_data *frame)
	{
		auto *self = static_cast<ReadBack *>(param);
		const double c0 = thread_cpu_now();
		self->thread.store(static_cast<pid_t>(syscall(SYS_gettid)));
		const size_t frame_bytes = size_t(width) * height * 3 / 2;
		const bool first = self->last.empty();
		if (first)
			self->last.resize(frame_bytes);
		bool same = !first;
		uint8_t *keep = self->last.data();
		for (uint32_t y = 0; y < height; y++, keep += width) {
			const uint8_t *row = frame->data[0] + y * frame->linesize[0];
			if (same && std::memcmp(keep, row, width) != 0)
				same = false;
			std::memcpy(keep, row, width);
			fwrite(row, 1, width, self->file);
		}
		for (uint32_t y = 0; y < height / 2; y++, keep += width) {
			const uint8_t *row = frame->data[1] + y * frame->linesize[1];
			if (same && std::memcmp(keep, row, width) != 0)
				same = false;
			std::memcpy(keep, row, width);
			fwrite(row, 1, width, self->file);
		}
		self->repeat.push_back(same);
		self->frames.fetch_add(1);
		std::lock_guard<std::mutex> lock(self->cpu_mutex);
		self->cpu_seconds += thread_cpu_now() - c0;
	}
	double cpu()
	{
		std::lock_guard<std::mutex> lock(cpu_mutex);
		return cpu_seconds;
	}
};

struct RunResult {
	bool ok = false;
	int bitrate = 0;
	double psnr_y = 0, psnr_avg = 0;
	int compared = 0;
	int repeats = 0;       // of the compared reference frames, repeats of the one before
	int shift = 0;         // reference frames before the one the first received picture matches
	double psnr_y_all = 0; // over every compared frame, repeats included
	// Frames the mux dropped (a connection that fell behind drops video to
	// the next keyframe): past a gap the received pictures no longer pair
	// with the reference frame by frame, so such a run's PSNR is left out
	// of the comparisons.
	int dropped = 0;
	// New pictures below `mismatch_psnr_y`: far below what any of these
	// bitrates gives a paired picture, so the picture there is not the one
	// the reference holds. Left out of the PSNR and counted; a run with
	// more than a tenth of them has slipped and is unpaired.
	int mismatched = 0;
	int received_frames = 0;
	double received_kbps = 0;
	// CPU seconds per measured frame window.
	double encoder_workers = 0, feed_thread = 0, mux_threads = 0, process = 0, window_s = 0;
	int encoder_worker_count = 0;
	uint32_t skipped = 0;
	std::string problem;
};

// Where the received pictures and the reference line up: the host may
// hand the encoder its first frame a little before or after the
// read-back's first (the encoder takes the mix only once it has started,
// which can take a second). A lagging render repeats frames, so one picture
// can match two reference frames: the shift is the one of least luma
// difference (over a sparse grid of samples) over the first `align_frames`
// received frames together.
struct Alignment {
	int reference = -1;
	int received = -1;
};

constexpr int align_frames = 15;
constexpr int align_behind = 5;
constexpr int align_ahead = 60;
constexpr size_t align_step = 7;

Alignment align(const std::string &reference, int reference_frames, const std::string &received_yuv)
{
	const size_t luma_bytes = size_t(width) * height;
	const size_t frame_bytes = luma_bytes * 3 / 2;
	auto read_lumas = [&](const std::string &path, int count) {
		std::vector<std::vector<uint8_t>> frames;
		if (FILE *f = fopen(path.c_str(), "rb")) {
			std::vector<uint8_t> frame(frame_bytes);
			for (int i = 0; i < count && fread(frame.data(), 1, frame_bytes, f) == frame_bytes; i++)
				frames.emplace_back(frame.begin(), frame.begin() + luma_bytes);
			fclose(f);
		}
		return frames;
	};
	const auto got = read_lumas(received_yuv, align_frames);
	const auto ref = read_lumas(reference, std::min(reference_frames, align_frames + align_ahead));
	Alignment best;
	double best_mean = 1e300;
	for (int shift = -align_behind; shift <= align_ahead; shift++) {
		double sad = 0;
		size_t pairs = 0;
		for (int j = 0; j < static_cast<int>(got.size()); j++) {
			const int i = j + shift;
			if (i < 0 || i >= static_cast<int>(ref.size()))
				continue;
			for (size_t k = 0; k < luma_bytes; k += align_step)
				sad += std::abs(int(ref[i][k]) - int(got[j][k]));
			pairs++;
		}
		if (pairs * 2 >= got.size() && pairs && sad / pairs < best_mean) {
			best_mean = sad / pairs;
			best = shift >= 0 ? Alignment{shift, 0} : Alignment{0, -shift};
		}
	}
	return best;
}

double field(const std::string &text, const std::string &key)
{
	const size_t at = text.rfind(key);
	if (at == std::string::npos)
		return -1;
	return std::strtod(text.c_str() + at + key.size(), nullptr);
}

RunResult run_one(const Codec &codec, int bitrate, video_t *video)
{
	RunResult result;
	result.bitrate = bitrate;
	TempDir dir("nimbrel-codec-bench");
	const int port = free_tcp_port();
	if (port <= 0) {
		result.problem = "no free port";
		return result;
	}
	const std::string received = dir.file("received.mkv");
	ChildProcess listener;
	if (!listener.start({"ffmpeg", "-nostdin", "-v", "info", "-listen", "1", "-i",
			     "rtmp://127.0.0.1:" + std::to_string(port) + "/live/vertical", "-map", "0", "-c", "copy",
			     "-f", "matroska", received},
			    dir.file("ffmpeg.log"))) {
		result.problem = "the listener did not start";
		return result;
	}
	// Listening, without connecting: ffmpeg takes the first connection as its client.
	if (!wait_until(
		    [&] { return !run_command({"ss", "-Hltn", "sport", "=", ":" + std::to_string(port)}, 5s).empty(); },
		    30s)) {
		result.problem = "the listener never listened";
		return result;
	}

	obs_data_t *vs = obs_data_create();
	obs_data_set_int(vs, "bitrate", bitrate);
	obs_data_set_string(vs, "rate_control", "CBR");
	obs_data_set_int(vs, "keyint_sec", 2);
	if (std::string(codec.encoder_id) == "obs_x264") {
		obs_data_set_string(vs, "preset", "veryfast");
		obs_data_set_string(vs, "profile", "high");
	} else {
		obs_data_set_int(vs, "preset", 13);
	}
	obs_encoder_t *venc = obs_video_encoder_create(codec.encoder_id, "nb_bench_codec_venc", vs, nullptr);
	obs_data_release(vs);
	obs_data_t *as = obs_data_create();
	obs_data_set_int(as, "bitrate", 128);
	obs_encoder_t *aenc = obs_audio_encoder_create("ffmpeg_aac", "nb_bench_codec_aenc", as, 0, nullptr);
	obs_data_release(as);
	if (!venc || !aenc) {
		result.problem = std::string("the host has no ") + codec.encoder_id;
		obs_encoder_release(venc);
		obs_encoder_release(aenc);
		return result;
	}
	obs_encoder_set_video(venc, video);
	obs_encoder_set_audio(aenc, obs_get_audio());

	obs_data_t *os = obs_data_create();
	obs_data_set_string(os, mux_server_setting, ("rtmp://127.0.0.1:" + std::to_string(port) + "/live").c_str());
	obs_data_set_string(os, mux_key_setting, "vertical");
	obs_data_set_int(os, mux_fps_num_setting, 30);
	obs_data_set_int(os, mux_fps_den_setting, 1);
	obs_data_set_string(os, mux_video_codec_setting, obs_encoder_get_codec(venc));
	obs_output_t *output = obs_output_create(vertical_mux_output_id, "nb_bench_codec_output", os, nullptr);
	obs_data_release(os);
	obs_output_set_video_encoder(output, venc);
	obs_output_set_audio_encoder(output, aenc, 0);

	const std::string reference = dir.file("reference.nv12");
	ReadBack readback;
	readback.file = fopen(reference.c_str(), "wb");
	video_output_connect(video, nullptr, ReadBack::on_frame, &readback);
	// The mix renders once the encoder takes it: every thread there now
	// was there before the encoder.
	const std::map<pid_t, ThreadTime> before_start = threads_now();
	const uint32_t skipped0 = video_output_get_skipped_frames(video);
	picture_origin.store(MovingPicture::frame_now());

	auto frames = [&] {
		return obs_output_get_total_frames(output);
	};
	if (obs_output_start(output)) {
		wait_until([&] { return frames() >= total_frames - measured_frames; }, 120s);
		const std::map<pid_t, ThreadTime> t0 = threads_now();
		const double process0 = cpu_seconds(getpid());
		const double readback0 = readback.cpu();
		const auto wall0 = std::chrono::steady_clock::now();
		wait_until([&] { return frames() >= total_frames; }, 120s);
		const std::map<pid_t, ThreadTime> t1 = threads_now();
		result.process = cpu_seconds(getpid()) - process0;
		const double readback_cpu = readback.cpu() - readback0;
		result.window_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
		const pid_t feed = readback.thread.load();
		for (const auto &[tid, t] : t1) {
			const auto was = t0.find(tid);
			const double used = t.seconds - (was == t0.end() ? 0.0 : was->second.seconds);
			if (tid == feed)
				result.feed_thread = used - readback_cpu;
			else if (t.name == "nb-mux-write" || t.name == "nb-mux-connect")
				result.mux_threads += used;
			else if (!before_start.count(tid)) {
				// Started by the encoder as the output started it.
				result.encoder_workers += used;
				result.encoder_worker_count++;
			}
		}
		result.skipped = video_output_get_skipped_frames(video) - skipped0;
		result.dropped = obs_output_get_frames_dropped(output);
		obs_output_stop(output);
		wait_until([&] { return !obs_output_active(output); }, 30s);
	} else {
		result.problem = "the output did not start: " + std::string(obs_output_get_last_error(output) ?: "");
	}
	video_output_disconnect(video, ReadBack::on_frame, &readback);
	fclose(readback.file);
	obs_output_release(output);
	obs_encoder_release(aenc);
	obs_encoder_release(venc);
	// The listener ends with its client and finishes the file.
	if (!listener.wait_exit(60s))
		listener.stop();
	if (!result.problem.empty())
		return result;

	const MediaInfo info = probe_media(received);
	const ProbedStream *stream = info.ok ? info.first("video") : nullptr;
	if (!stream) {
		result.problem = "nothing arrived: " + read_file(dir.file("ffmpeg.log"));
		return result;
	}
	const std::vector<ProbedPacket> packets = probe_packets(received);
	double bytes = 0, first = 1e9, last = -1e9;
	for (const ProbedPacket &p : packets) {
		if (p.stream_index != stream->index)
			continue;
		result.received_frames++;
		bytes += p.size;
		first = std::min(first, p.pts);
		last = std::max(last, p.pts);
	}
	if (result.received_frames > 1)
		result.received_kbps =
			bytes * 8 / 1000 / ((last - first) * result.received_frames / (result.received_frames - 1));
	if (const std::string errors = decode_errors(received); !errors.empty()) {
		result.problem = "what arrived does not decode cleanly: " + errors;
		return result;
	}

	// What arrived, decoded to raw frames as the reference is kept: the
	// psnr filter then sees two untagged inputs and converts neither.
	const std::string decoded = dir.file("received.yuv");
	run_command({"ffmpeg", "-nostdin", "-v", "error", "-i", received, "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt",
		     "yuv420p", decoded},
		    120s);
	// Pair the received pictures with their reference frames.
	const Alignment offset = align(reference, readback.frames.load(), decoded);
	if (offset.reference < 0) {
		result.problem = "no reference frame matches the first received one";
		return result;
	}
	const std::string size = std::to_string(width) + "x" + std::to_string(height);
	int status = -1;
	const std::string psnr_log = dir.file("psnr.log");
	const std::string psnr_stats = dir.file("psnr-frames.log");
	// Both sides numbered frame by frame in one time base.
	run_command({"bash", "-c",
		     "ffmpeg -nostdin -hide_banner -f rawvideo -pix_fmt yuv420p -s " + size + " -framerate 30 -i '" +
			     decoded + "' -f rawvideo -pix_fmt nv12 -s " + size + " -framerate 30 -i '" + reference +
			     "' -lavfi '[0:v:0]trim=start_frame=" + std::to_string(offset.received) +
			     ",format=yuv420p,settb=1/30,setpts=N[a];" +
			     "[1:v]trim=start_frame=" + std::to_string(offset.reference) +
			     ",format=yuv420p,settb=1/30,setpts=N[b];[a][b]psnr=shortest=1:stats_file=" + psnr_stats +
			     "' -f null - 2>'" + psnr_log + "'"},
		    300s, &status);
	const std::string text = read_file(psnr_log);
	result.psnr_y_all = field(text, "PSNR y:");
	result.shift = offset.reference - offset.received;
	if (status != 0 || result.psnr_y_all <= 0) {
		result.problem = "the psnr filter gave nothing: " + text;
		return result;
	}
	// Per frame (numbered from 1 in the compared stretch): the MSE of the
	// new pictures only, averaged, gives their PSNR as the filter would.
	double mse_y = 0, mse_avg = 0;
	int fresh = 0;
	const std::string frames_text = read_file(psnr_stats);
	for (size_t at = 0; at < frames_text.size();) {
		size_t end = frames_text.find('\n', at);
		if (end == std::string::npos)
			end = frames_text.size();
		const std::string line = frames_text.substr(at, end - at);
		at = end + 1;
		const double n = line.rfind("n:", 0) == 0 ? std::strtod(line.c_str() + 2, nullptr) : -1;
		if (n < 1)
			continue;
		result.compared++;
		const size_t ref = size_t(offset.reference) + size_t(n) - 1;
		if (ref < readback.repeat.size() && readback.repeat[ref]) {
			result.repeats++;
			continue;
		}
		if (field(line, "psnr_y:") < mismatch_psnr_y) {
			result.mismatched++;
			continue;
		}
		mse_y += field(line, "mse_y:");
		mse_avg += field(line, "mse_avg:");
		fresh++;
	}
	if (fresh == 0) {
		result.problem = "no new picture among the compared frames: " + frames_text.substr(0, 400);
		return result;
	}
	auto psnr = [](double mse) {
		return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
	};
	result.psnr_y = psnr(mse_y / fresh);
	result.psnr_avg = psnr(mse_avg / fresh);
	result.ok = true;
	return result;
}

// Whether PSNR-Y rises with the bitrate over the measured points.
// A run whose pictures pair with the reference frame by frame: nothing
// dropped, and the best shift inside the range searched (one at its edge
// means no shift matched).
bool paired(const RunResult &r)
{
	return r.ok && r.dropped == 0 && r.mismatched * 10 <= r.compared && r.shift > -align_behind &&
	       r.shift < align_ahead;
}

bool rises_with_bitrate(std::vector<RunResult> r)
{
	r.erase(std::remove_if(r.begin(), r.end(), [](const RunResult &x) { return !paired(x); }), r.end());
	if (r.size() < 2)
		return false;
	std::sort(r.begin(), r.end(), [](const RunResult &a, const RunResult &b) { return a.bitrate < b.bitrate; });
	for (size_t i = 1; i < r.size(); i++)
		if (r[i].psnr_y <= r[i - 1].psnr_y)
			return false;
	return true;
}

// The bitrate that gives `psnr` (as received: an encoder can miss the
// bitrate it is set to), linear in log bitrate between the two
// neighbouring measured bitrates whose PSNR-Y lie either side of it; -1
// where no such pair was measured (never extrapolated).
double bitrate_for(std::vector<RunResult> r, double psnr)
{
	r.erase(std::remove_if(r.begin(), r.end(), [](const RunResult &x) { return !paired(x); }), r.end());
	std::sort(r.begin(), r.end(), [](const RunResult &a, const RunResult &b) { return a.bitrate < b.bitrate; });
	for (size_t i = 0; i + 1 < r.size(); i++) {
		const RunResult &a = r[i], &b = r[i + 1];
		if (a.psnr_y == psnr)
			return a.received_kbps;
		if ((a.psnr_y < psnr) == (b.psnr_y < psnr) || b.psnr_y == a.psnr_y)
			continue;
		const double t = (psnr - a.psnr_y) / (b.psnr_y - a.psnr_y);
		return std::exp(std::log(a.received_kbps) +
				t * (std::log(b.received_kbps) - std::log(a.received_kbps)));
	}
	if (!r.empty() && r.back().psnr_y == psnr && r.back().received_kbps > 0)
		return r.back().received_kbps;
	return -1;
}

} // namespace

TEST(CodecCostBench, X264VeryfastBesideSvtAv1Fastest)
{
	register_mux_output_once();
	register_moving_picture_once();
	TempDir dir("nimbrel-codec-bench-picture");
	// A test picture with a grain, twice the canvas's height so the
	// moving window keeps bringing in new rows.
	const std::string picture = dir.file("picture.png");
	int status = -1;
	run_command({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
		     "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height * 2) + ":rate=1", "-vf",
		     "noise=alls=" + std::to_string(picture_grain) + ":all_seed=7", "-frames:v", "1", "-y", picture},
		    120s, &status);
	ASSERT_EQ(status, 0);
	obs_data_t *is = obs_data_create();
	obs_data_set_string(is, "file", picture.c_str());
	obs_source_t *image = obs_source_create_private(moving_picture_id, "nb_bench_codec_picture", is);
	obs_data_release(is);
	ASSERT_NE(image, nullptr);

	obs_view_t *view = obs_view_create();
	obs_view_set_source(view, 0, image);
	obs_video_info ovi = {};
	obs_get_video_info(&ovi);
	ovi.base_width = ovi.output_width = width;
	ovi.base_height = ovi.output_height = height;
	ovi.fps_num = 30;
	ovi.fps_den = 1;
	ovi.output_format = VIDEO_FORMAT_NV12;
	video_t *video = obs_view_add2(view, &ovi);
	ASSERT_NE(video, nullptr);

	const std::vector<Codec> codecs = {
		{"x264 veryfast", "obs_x264", {2500, 4500, 8000}},
		{"SVT-AV1 preset 13", "ffmpeg_svt_av1", {1000, 2000, 4000}},
	};
	std::vector<std::vector<RunResult>> results;
	for (const Codec &codec : codecs) {
		results.emplace_back();
		for (int bitrate : codec.bitrates) {
			RunResult r = run_one(codec, bitrate, video);
			EXPECT_TRUE(r.ok) << codec.label << " at " << bitrate << " kbps: " << r.problem;
			results.back().push_back(r);
		}
	}

	obs_view_remove(view);
	obs_view_set_source(view, 0, nullptr);
	obs_view_destroy(view);
	obs_source_release(image);

	printf("[codec bench] %ux%u at 30 fps, a grained test picture moving %d rows per host frame; %d host "
	       "frames per run, CPU over the last %d; PSNR of what arrived at the RTMP listener against the canvas's own "
	       "NV12 frames, over the new pictures only (\"repeats\": compared frames the host repeated, left out; "
	       "\"all\": PSNR-Y with them; a run whose mux dropped frames, whose first picture matched no reference frame or with over a tenth of its pictures far off theirs (\"off\", left out of the PSNR) is unpaired and left out below)\n",
	       width, height, rows_per_frame, total_frames, measured_frames);
	printf("[codec bench] %-18s %6s %9s %7s %8s %6s %7s %6s %5s | %9s %9s %8s %8s %9s %8s %8s %4s\n", "codec",
	       "kbps", "got kbps", "PSNR-Y", "PSNR avg", "frames", "repeats", "all", "shift", "enc thr", "feed thr",
	       "mux thr", "process", "enc ms/f", "skipped", "dropped", "off");
	for (size_t c = 0; c < codecs.size(); c++) {
		for (const RunResult &r : results[c]) {
			const double per_s = r.window_s > 0 ? 1 / r.window_s : 0;
			printf("[codec bench] %-18s %6d %9.0f %7.2f %8.2f %6d %7d %6.2f %5d | %7.3f/s %7.3f/s %6.3f/s "
			       "%6.3f/s %9.2f %8u %8d %4d  (%d worker threads)%s\n",
			       codecs[c].label, r.bitrate, r.received_kbps, r.psnr_y, r.psnr_avg, r.compared, r.repeats,
			       r.psnr_y_all, r.shift, r.encoder_workers * per_s, r.feed_thread * per_s,
			       r.mux_threads * per_s, r.process * per_s,
			       1000 * (r.encoder_workers + r.feed_thread) / measured_frames, r.skipped, r.dropped,
			       r.mismatched, r.encoder_worker_count, paired(r) ? "" : "  unpaired");
		}
	}
	for (size_t c = 0; c < codecs.size(); c++)
		printf("[codec bench] %s: PSNR-Y %s with the bitrate\n", codecs[c].label,
		       rises_with_bitrate(results[c]) ? "rises" : "does NOT rise (or fewer than 2 paired runs)");
	printf("[codec bench] bitrate for PSNR-Y %.1f dB (received kbps, log-linear between the measured bitrates around it):",
	       target_psnr_y);
	std::vector<double> need;
	for (size_t c = 0; c < codecs.size(); c++) {
		const double kbps = bitrate_for(results[c], target_psnr_y);
		need.push_back(kbps);
		if (kbps > 0)
			printf(" %s %.0f kbps", codecs[c].label, kbps);
		else
			printf(" %s not reached", codecs[c].label);
		printf("%s", c + 1 < codecs.size() ? ";" : "");
	}
	if (need.size() == 2 && need[0] > 0 && need[1] > 0)
		printf(" -> AV1 needs %.0f%% of x264's bitrate", 100 * need[1] / need[0]);
	printf("\n");
	fflush(stdout);
}

// Prints what the module costs the real OBS application, side by side in one
// run: OBS's CPU-seconds per second and its resident memory with the module
// absent, installed but idle (vertical stream off, dock hidden), previewing
// (dock shown) and streaming the vertical canvas into nginx-rtmp (dock
// hidden: the stream alone), each time beside the main stream (1280x720
// x264) into the same server; and the x264
// floor: ffmpeg's libx264 encoding the vertical size with the vertical
// stream's preset and bitrate from a lavfi source, measured the same way;
// and the job done without the module: a second OBS instance of the
// vertical size streaming the same media covered, beside a first one
// without the module (both processes counted).
//
// NIMBREL_COST_SECONDS sets each measurement window (default 20 s),
// NIMBREL_COST_ROUNDS how many interleaved rounds of the phases (default 1).
// NIMBREL_COST_BEFORE names other builds of the module (earlier commits'
// .so files, separated by ':'): their idle, previewing and streaming phases
// run beside this build's, each labelled with its folder's name.
// NIMBREL_COST_PHASES, when set, runs only the phases it names (any of
// idle, previewing, streaming, second, separated by ','); the module absent
// and the floor always run, as the figures are taken against them.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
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

// The vertical stream's own defaults, spelled out for the floor's ffmpeg.
constexpr int vertical_width = 1080, vertical_height = 1920, vertical_fps = 30;
constexpr int vertical_bitrate = 4000;
const char *const vertical_preset = "veryfast";

int env_int(const char *name, int fallback)
{
	const char *value = getenv(name);
	const int parsed = value ? atoi(value) : 0;
	return parsed > 0 ? parsed : fallback;
}

using nbtest::cpu_seconds;
using nbtest::thread_cpu_seconds;

// Resident set size in MB.
double rss_mb(pid_t pid)
{
	std::istringstream lines(nbtest::read_file("/proc/" + std::to_string(pid) + "/status"));
	std::string line;
	while (std::getline(lines, line))
		if (line.rfind("VmRSS:", 0) == 0)
			return atof(line.c_str() + 6) / 1024.0;
	return -1;
}

// Waits `span` of wall time: a warm-up or a measurement window.
void hold(std::chrono::milliseconds span)
{
	const auto end = Clock::now() + span;
	nbtest::wait_until([&] { return Clock::now() >= end; }, span + 1s);
}

struct Sample {
	double cpu_per_s = 0;
	double rss = 0;
	// The host's own view over the window (obs-websocket GetStats).
	double fps = 0;
	double render_ms = 0;
	double skipped_share = 0;
	// CPU-s/s by thread name over the window, every process together.
	std::map<std::string, double> threads;
};

// The number after "name": in a flat JSON answer; 0 when absent.
double json_number(const std::string &json, const std::string &name)
{
	const size_t at = json.find("\"" + name + "\":");
	return at == std::string::npos ? 0 : atof(json.c_str() + at + name.size() + 3);
}

// CPU-s/s of the processes together over `window` after `warmup`, and
// their RSS at the end.
Sample measure(const std::vector<pid_t> &pids, std::chrono::milliseconds warmup, std::chrono::milliseconds window)
{
	hold(warmup);
	double cpu0 = 0;
	std::map<std::string, double> threads0;
	for (pid_t pid : pids) {
		cpu0 += cpu_seconds(pid);
		for (const auto &[name, seconds] : thread_cpu_seconds(pid))
			threads0[name] += seconds;
	}
	const auto t0 = Clock::now();
	hold(window);
	double cpu1 = 0;
	std::map<std::string, double> threads1;
	for (pid_t pid : pids) {
		cpu1 += cpu_seconds(pid);
		for (const auto &[name, seconds] : thread_cpu_seconds(pid))
			threads1[name] += seconds;
	}
	const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
	Sample sample;
	// A thread that ended during the window counts with what it had at the start.
	for (const auto &[name, seconds] : threads1)
		sample.threads[name] = (seconds - (threads0.count(name) ? threads0[name] : 0.0)) / elapsed;
	sample.cpu_per_s = (cpu1 - cpu0) / elapsed;
	for (pid_t pid : pids)
		sample.rss += rss_mb(pid);
	return sample;
}

std::string ws_request(int port, const std::string &request, const std::string &data = "{}", bool *ok = nullptr)
{
	return nbtest::ObsApp::websocket_request(port, request, data, ok);
}

// A moving test pattern with a tone, the picture of both canvases; on a
// canvas of another shape it covers the canvas, centred, as the vertical
// canvas shows it.
std::string collection_json(const std::string &media, int width = 1280, int height = 720)
{
	const bool cover = width * 720 != height * 1280;
	const std::string bounds_type = cover ? "3" : "2";
	const std::string bounds = "{\"x\": " + std::to_string(width) + ".0, \"y\": " + std::to_string(height) + ".0}";
	return R"({
  "name": "NimbrelTest",
  "current_scene": "Scene",
  "current_program_scene": "Scene",
  "scene_order": [{"name": "Scene"}],
  "sources": [
    {"id": "scene", "versioned_id": "scene", "name": "Scene", "uuid": "6f1d2a4e-0000-4000-8000-000000000001",
     "settings": {"id_counter": 1, "custom_size": false, "items": [
       {"name": "Pattern", "source_uuid": "6f1d2a4e-0000-4000-8000-000000000002", "visible": true,
        "locked": false, "rot": 0.0, "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}, "align": 5,
        "bounds_type": )" +
	       bounds_type + R"(, "bounds_align": 0, "bounds": )" + bounds + R"(, "crop_left": 0,
        "crop_top": 0, "crop_right": 0, "crop_bottom": 0, "id": 1, "group_item_backup": false}]},
     "mixers": 0, "enabled": true},
    {"id": "ffmpeg_source", "versioned_id": "ffmpeg_source", "name": "Pattern",
     "uuid": "6f1d2a4e-0000-4000-8000-000000000002",
     "settings": {"is_local_file": true, "local_file": ")" +
	       media + R"(", "looping": true}, "mixers": 255, "enabled": true}
  ],
  "groups": [],
  "transitions": [],
  "current_transition": "Fade",
  "transition_duration": 300
})";
}

enum class Phase { absent, idle, previewing, streaming, second_instance };

const char *phase_name(Phase phase)
{
	switch (phase) {
	case Phase::absent:
		return "module absent";
	case Phase::idle:
		return "idle (vertical off, dock hidden)";
	case Phase::previewing:
		return "previewing (dock shown)";
	case Phase::streaming:
		return "streaming vertical 1080x1920, track 1, dock hidden";
	case Phase::second_instance:
		return "instead: a second OBS streaming 1080x1920";
	}
	return "";
}

bool dock_window_visible(const nbtest::ObsApp &app)
{
	const std::string out = nbtest::run_command({"env", "DISPLAY=" + app.display(), "xdotool", "search",
						     "--onlyvisible", "--name", "^Vertical Canvas$"},
						    30s);
	return out.find_first_of("0123456789") != std::string::npos;
}

// One OBS session in `phase` with the module `binary` (the build's when
// empty): the main stream on, the measurement, the quit.
Sample run_phase(Phase phase, const std::string &binary, int round, nbtest::RtmpServer &server,
		 const std::string &media, std::chrono::milliseconds warmup, std::chrono::milliseconds window)
{
	const int ws_port = nbtest::free_tcp_port();
	static int session = 0;
	session++;
	const std::string vertical_key = "vcost" + std::to_string(session);
	const std::string main_key = "main" + std::to_string(session);

	nbtest::ObsApp app;
	nbtest::ObsApp::Options options;
	options.profile = "NimbrelCost";
	const bool with_module = phase != Phase::absent && phase != Phase::second_instance;
	options.install_module = with_module;
	options.module_binary = binary;
	options.collection_json = collection_json(media);
	options.profile_ini_extra = "\n[Output]\nMode=Simple\n\n[SimpleOutput]\nVBitrate=2500\nStreamEncoder=x264\n"
				    "Preset=veryfast\n";
	options.module_profile_ini = "[VerticalCanvas]\nrtmpurl=" + server.server_url() +
				     "\nstreamkey=" + vertical_key +
				     "\nautostartwithmain=" + (phase == Phase::streaming ? "true" : "false") +
				     // One audio track, as the second OBS sends (earlier builds send all six).
				     "\naudiotracks=1\n";
	options.user_general_extra = "ConfirmOnExit=false\n";
	options.extra_args = {"--websocket_port", std::to_string(ws_port)};
	app.enable_websocket(ws_port);
	const std::string profile_dir = app.config_dir() + "/basic/profiles/" + options.profile;
	nbtest::run_command({"mkdir", "-p", profile_dir, app.module_config_dir()}, 10s);
	nbtest::write_file(profile_dir + "/service.json", "{\"type\":\"rtmp_custom\",\"settings\":{\"server\":\"" +
								  server.server_url() + "\",\"key\":\"" + main_key +
								  "\",\"use_auth\":false}}\n");
	nbtest::write_file(
		app.module_config_dir() + "/settings-global.ini",
		std::string("[VerticalCanvas]\ndockvisible=") + (phase == Phase::previewing ? "true" : "false") +
			"\n\n[Scenes]\ncount=1\nactivescene=Tall\nscene_0_name=Tall\nscene_0_source=Scene\n");

	Sample sample{-1, -1};
	if (!app.start(options)) {
		ADD_FAILURE() << "OBS did not start";
		return sample;
	}
	if (with_module && !app.wait_for_log(tag + "Vertical Canvas dock registered", 240s)) {
		ADD_FAILURE() << "the module did not come up\n" << app.log();
		return sample;
	}
	// The scene collection loads after the startup line: a stream asked for
	// before it has loaded is refused.
	if (!app.wait_for_log("==== Startup complete", 240s) || !app.wait_for_log("Loaded scenes:", 240s)) {
		ADD_FAILURE() << "OBS did not finish starting\n" << app.log();
		return sample;
	}
	bool ok = false;
	const std::string answer = ws_request(ws_port, "StartStream", "{}", &ok);
	if (!ok || !server.wait_for_recording(main_key, 100000, 120s)) {
		ADD_FAILURE() << phase_name(phase) << ": the main stream did not reach the server: " << answer << "\n"
			      << server.error_log() << app.log();
		return sample;
	}
	if (phase == Phase::streaming && !server.wait_for_recording(vertical_key, 100000, 120s)) {
		ADD_FAILURE() << "the vertical stream did not reach the server";
		return sample;
	}
	// The job done the other way: a second OBS of the vertical size, its
	// scene showing the same media covered, streaming with the vertical
	// stream's encoder settings.
	nbtest::ObsApp second;
	const int second_ws_port = nbtest::free_tcp_port();
	if (phase == Phase::second_instance) {
		nbtest::ObsApp::Options vertical;
		vertical.profile = "NimbrelCostVertical";
		vertical.install_module = false;
		vertical.video_width = vertical_width;
		vertical.video_height = vertical_height;
		vertical.collection_json = collection_json(media, vertical_width, vertical_height);
		vertical.profile_ini_extra =
			"\n[Output]\nMode=Simple\n\n[SimpleOutput]\nVBitrate=" + std::to_string(vertical_bitrate) +
			"\nStreamEncoder=x264\nPreset=" + vertical_preset + "\n";
		vertical.user_general_extra = "ConfirmOnExit=false\n";
		vertical.extra_args = {"--websocket_port", std::to_string(second_ws_port)};
		second.enable_websocket(second_ws_port);
		const std::string dir = second.config_dir() + "/basic/profiles/" + vertical.profile;
		nbtest::run_command({"mkdir", "-p", dir}, 10s);
		nbtest::write_file(dir + "/service.json", "{\"type\":\"rtmp_custom\",\"settings\":{\"server\":\"" +
								  server.server_url() + "\",\"key\":\"" + vertical_key +
								  "\",\"use_auth\":false}}\n");
		if (!second.start(vertical) || !second.wait_for_log("==== Startup complete", 240s) ||
		    !second.wait_for_log("Loaded scenes:", 240s)) {
			ADD_FAILURE() << "the second OBS did not start\n" << second.log();
			return sample;
		}
		ws_request(second_ws_port, "StartStream", "{}", &ok);
		if (!ok || !server.wait_for_recording(vertical_key, 100000, 120s)) {
			ADD_FAILURE() << "the second OBS's stream did not reach the server\n" << second.log();
			return sample;
		}
	}
	if (phase == Phase::previewing && !nbtest::wait_until([&] { return dock_window_visible(app); }, 60s)) {
		ADD_FAILURE() << "the dock did not show";
		return sample;
	}
	if ((phase == Phase::idle || phase == Phase::streaming) && dock_window_visible(app))
		ADD_FAILURE() << "the dock shows although it was stored hidden";

	const std::string stats_before = ws_request(ws_port, "GetStats");
	std::vector<pid_t> pids = {app.pid()};
	if (phase == Phase::second_instance)
		pids.push_back(second.pid());
	sample = measure(pids, warmup, window);
	const std::string stats_after = ws_request(ws_port, "GetStats");
	sample.fps = json_number(stats_after, "activeFps");
	sample.render_ms = json_number(stats_after, "averageFrameRenderTime");
	const double skipped =
		json_number(stats_after, "renderSkippedFrames") - json_number(stats_before, "renderSkippedFrames");
	const double total =
		json_number(stats_after, "renderTotalFrames") - json_number(stats_before, "renderTotalFrames");
	sample.skipped_share = total > 0 ? skipped / total : 0;
	ws_request(ws_port, "StopStream", "{}", &ok);
	if (phase == Phase::second_instance) {
		ws_request(second_ws_port, "StopStream", "{}", &ok);
		EXPECT_TRUE(second.quit(120s)) << "the second OBS did not quit";
	}
	EXPECT_TRUE(app.quit(120s)) << "OBS did not quit";
	if (with_module)
		EXPECT_EQ(app.log().find("vcost"), std::string::npos) << "a stream key reached the log";
	return sample;
}

// ffmpeg's libx264 on a lavfi source of the vertical size in real time (the
// source alone when `encode` is false), measured as OBS is.
Sample run_floor(bool encode, std::chrono::milliseconds warmup, std::chrono::milliseconds window)
{
	nbtest::TempDir dir("nimbrel-cost-floor");
	const std::string progress = dir.file("progress");
	const std::string size = std::to_string(vertical_width) + "x" + std::to_string(vertical_height);
	std::vector<std::string> argv = {"ffmpeg",
					 "-nostdin",
					 "-v",
					 "error",
					 "-progress",
					 progress,
					 "-re",
					 "-f",
					 "lavfi",
					 "-i",
					 "testsrc2=size=" + size + ":rate=" + std::to_string(vertical_fps)};
	const std::string kbps = std::to_string(vertical_bitrate) + "k";
	if (encode)
		argv.insert(argv.end(), {"-pix_fmt",     "nv12",
					 "-c:v",         "libx264",
					 "-preset",      vertical_preset,
					 "-tune",        "zerolatency",
					 "-profile:v",   "high",
					 "-b:v",         kbps,
					 "-maxrate",     kbps,
					 "-bufsize",     kbps,
					 "-g",           std::to_string(2 * vertical_fps),
					 "-x264-params", "nal-hrd=cbr:bframes=0:aud=1:repeat-headers=1"});
	else
		argv.insert(argv.end(), {"-pix_fmt", "nv12", "-c:v", "rawvideo"});
	argv.insert(argv.end(), {"-f", "null", "-"});

	nbtest::ChildProcess ffmpeg;
	Sample sample{-1, -1};
	if (!ffmpeg.start(argv, dir.file("ffmpeg.log"))) {
		ADD_FAILURE() << "ffmpeg did not start";
		return sample;
	}
	if (!nbtest::wait_for_text(progress, "progress=continue", 60s)) {
		ADD_FAILURE() << "ffmpeg did not run: " << nbtest::read_file(dir.file("ffmpeg.log"));
		return sample;
	}
	sample = measure({ffmpeg.pid()}, warmup, window);
	ffmpeg.stop(2);
	return sample;
}

struct Figures {
	std::vector<Sample> samples;

	double mean_cpu() const
	{
		double sum = 0;
		for (const Sample &s : samples)
			sum += s.cpu_per_s;
		return samples.empty() ? 0 : sum / static_cast<double>(samples.size());
	}
	double mean_rss() const
	{
		double sum = 0;
		for (const Sample &s : samples)
			sum += s.rss;
		return samples.empty() ? 0 : sum / static_cast<double>(samples.size());
	}
	std::string cpu_range() const
	{
		double lo = 1e9, hi = -1e9;
		for (const Sample &s : samples) {
			lo = std::min(lo, s.cpu_per_s);
			hi = std::max(hi, s.cpu_per_s);
		}
		char text[64];
		snprintf(text, sizeof(text), samples.size() > 1 ? "%.2f-%.2f" : "%.2f", lo, hi);
		return text;
	}
};

} // namespace

TEST(CostBench, HostCostAbsentIdlePreviewingStreamingAndTheX264Floor)
{
	const auto window = std::chrono::seconds(env_int("NIMBREL_COST_SECONDS", 20));
	const auto warmup = std::chrono::seconds(std::min(10, std::max(3, env_int("NIMBREL_COST_SECONDS", 20) / 2)));
	const int rounds = env_int("NIMBREL_COST_ROUNDS", 1);

	nbtest::TempDir media_dir("nimbrel-cost-media");
	const std::string media = media_dir.file("pattern.mp4");
	int status = -1;
	nbtest::run_command({"ffmpeg",
			     "-nostdin",
			     "-v",
			     "error",
			     "-y",
			     "-f",
			     "lavfi",
			     "-i",
			     "testsrc2=size=1280x720:rate=30",
			     "-f",
			     "lavfi",
			     "-i",
			     "sine=frequency=440:sample_rate=48000",
			     "-t",
			     "10",
			     "-c:v",
			     "mpeg4",
			     "-q:v",
			     "4",
			     "-c:a",
			     "aac",
			     "-b:a",
			     "128k",
			     "-ac",
			     "2",
			     media},
			    120s, &status);
	ASSERT_EQ(status, 0) << "no test pattern";

	nbtest::RtmpServer server;
	ASSERT_TRUE(server.start());

	std::vector<std::string> others;
	{
		std::istringstream list(getenv("NIMBREL_COST_BEFORE") ? getenv("NIMBREL_COST_BEFORE") : "");
		std::string path;
		while (std::getline(list, path, ':'))
			if (!path.empty())
				others.push_back(path);
	}
	auto label_of = [](const std::string &path) {
		const size_t file = path.find_last_of('/');
		const size_t folder = file == std::string::npos || file == 0 ? std::string::npos
									     : path.find_last_of('/', file - 1);
		return file == std::string::npos ? path : path.substr(folder + 1, file - folder - 1);
	};
	struct Row {
		Phase phase;
		std::string binary;
		std::string label;
		Figures figures;
	};
	const std::string wanted = getenv("NIMBREL_COST_PHASES") ? getenv("NIMBREL_COST_PHASES") : "";
	auto phase_wanted = [&](Phase phase) {
		static const std::map<Phase, std::string> keys = {{Phase::idle, "idle"},
								  {Phase::previewing, "previewing"},
								  {Phase::streaming, "streaming"},
								  {Phase::second_instance, "second"}};
		if (wanted.empty() || phase == Phase::absent)
			return true;
		std::istringstream list(wanted);
		std::string key;
		while (std::getline(list, key, ','))
			if (key == keys.at(phase))
				return true;
		return false;
	};
	std::vector<Row> rows;
	for (Phase phase : {Phase::absent, Phase::idle, Phase::previewing, Phase::streaming, Phase::second_instance}) {
		if (!phase_wanted(phase))
			continue;
		if (phase != Phase::absent && phase != Phase::second_instance)
			for (const std::string &other : others)
				rows.push_back({phase, other, label_of(other) + ": " + phase_name(phase), {}});
		rows.push_back({phase, "", phase_name(phase), {}});
	}
	Figures floor, source;
	for (int round = 0; round < rounds; round++) {
		for (Row &row : rows) {
			const Sample s = run_phase(row.phase, row.binary, round, server, media, warmup, window);
			if (s.cpu_per_s < 0)
				return;
			printf("[figures] round %d, %s: %.2f CPU-s/s, %.0f MB; host: %.1f fps, %.1f ms per frame, %.0f %% "
			       "of frames skipped in render\n",
			       round, row.label.c_str(), s.cpu_per_s, s.rss, s.fps, s.render_ms, 100 * s.skipped_share);
			if ((row.phase == Phase::absent || row.phase == Phase::streaming ||
			     row.phase == Phase::second_instance) &&
			    row.binary.empty()) {
				// Numbered threads of one pool (llvmpipe-0, -1, ...) as one.
				std::map<std::string, double> pools;
				for (const auto &[name, cpu] : s.threads) {
					std::string pool = name;
					while (!pool.empty() && (isdigit(static_cast<unsigned char>(pool.back())) ||
								 pool.back() == '-' || pool.back() == ':'))
						pool.pop_back();
					pools[pool.empty() ? name : pool] += cpu;
				}
				std::vector<std::pair<double, std::string>> busiest;
				for (const auto &[name, cpu] : pools)
					busiest.emplace_back(cpu, name);
				std::sort(busiest.rbegin(), busiest.rend());
				std::string line;
				for (size_t i = 0; i < busiest.size() && i < 10; i++) {
					char part[96];
					snprintf(part, sizeof(part), "%s%s %.2f", i ? ", " : "",
						 busiest[i].second.c_str(), busiest[i].first);
					line += part;
				}
				printf("[figures]   busiest threads: %s\n", line.c_str());
			}
			fflush(stdout);
			row.figures.samples.push_back(s);
		}
		floor.samples.push_back(run_floor(true, warmup, window));
		source.samples.push_back(run_floor(false, warmup, window));
	}

	const double absent = rows.front().figures.mean_cpu();
	const double absent_rss = rows.front().figures.mean_rss();
	const double x264 = std::max(floor.mean_cpu() - source.mean_cpu(), 0.01);
	printf("[figures] OBS with the main stream 1280x720 x264 on, %d round(s) of %lld s each:\n", rounds,
	       static_cast<long long>(window.count()));
	printf("[figures] %-42s %12s %8s %8s %6s %10s %9s %8s\n", "phase", "CPU-s/s", "x absent", "MB", "+MB",
	       "added/x264", "ms/frame", "skipped");
	for (const Row &row : rows) {
		const Figures &f = row.figures;
		double render_ms = 0, skipped = 0;
		for (const Sample &sample : f.samples) {
			render_ms += sample.render_ms / static_cast<double>(f.samples.size());
			skipped += sample.skipped_share / static_cast<double>(f.samples.size());
		}
		printf("[figures] %-42s %12s %8.2f %8.0f %+6.0f %10.2f %9.1f %7.0f%%\n", row.label.c_str(),
		       f.cpu_range().c_str(), f.mean_cpu() / absent, f.mean_rss(), f.mean_rss() - absent_rss,
		       (f.mean_cpu() - absent) / x264, render_ms, 100 * skipped);
	}
	printf("[figures] x264 floor %dx%d@%d %s %d kbps: %s CPU-s/s with its lavfi source, %s for the source "
	       "alone, %.2f net\n",
	       vertical_width, vertical_height, vertical_fps, vertical_preset, vertical_bitrate,
	       floor.cpu_range().c_str(), source.cpu_range().c_str(), x264);

	// The streaming phase against its two anchors: x264 plus one render of
	// the vertical mix (an earlier build, which rendered the mix all the
	// time, idle), and a second OBS doing the job.
	auto mean_of = [&](Phase phase, bool earlier) {
		for (const Row &row : rows)
			if (row.phase == phase && row.binary.empty() != earlier)
				return row.figures.mean_cpu();
		return -1.0;
	};
	const double streaming_added = mean_of(Phase::streaming, false) - absent;
	const double second = mean_of(Phase::second_instance, false);
	const double second_added = second - absent;
	// Either phase may have been left out.
	if (mean_of(Phase::streaming, false) >= 0 && second >= 0)
		printf("[figures] streaming adds %.2f CPU-s/s; a second OBS instead adds %.2f (%.2f x)\n",
		       streaming_added, second_added, second_added > 0 ? streaming_added / second_added : 0.0);
	const double earlier_idle = mean_of(Phase::idle, true);
	if (earlier_idle >= 0 && mean_of(Phase::streaming, false) >= 0) {
		const double render = earlier_idle - absent;
		printf("[figures] one render of the mix (earlier build idle - absent): %.2f CPU-s/s; 1.2 x (x264 + "
		       "render) = %.2f; streaming adds %.2f (%.2f of it)\n",
		       render, 1.2 * (x264 + render), streaming_added, streaming_added / (1.2 * (x264 + render)));
	}
}

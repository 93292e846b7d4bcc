#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <obs.h>

namespace nbtest {

// The host's own stream beside the vertical one: a colour source on the main
// mix, the real obs_x264 (scaled down) and ffmpeg_aac on the host's audio,
// and OBS's own "rtmp_output" (the obs-outputs plug-in) with an RTMP service
// of the test's. Its audio encoder runs on the host's single audio thread,
// as the vertical output's do.
struct MainStreamOptions {
	std::string server; // rtmp://127.0.0.1:PORT/live
	std::string key;
	uint32_t width = 640; // the encoder's scaled size
	uint32_t height = 360;
	int video_bitrate = 1000;
	int keyint_sec = 1;
	// false: a second output of the main mix, which leaves the mix's source alone.
	bool own_source = true;
};

class MainStream {
public:
	explicit MainStream(const MainStreamOptions &options);
	~MainStream();
	MainStream(const MainStream &) = delete;
	MainStream &operator=(const MainStream &) = delete;

	bool ready() const { return output_ != nullptr; }
	obs_output_t *output() const { return output_; }
	bool start();
	void stop(std::chrono::milliseconds limit = std::chrono::seconds(10));
	bool active() const;
	uint64_t total_bytes() const;

private:
	obs_source_t *source_ = nullptr;
	obs_encoder_t *video_encoder_ = nullptr;
	obs_encoder_t *audio_encoder_ = nullptr;
	obs_service_t *service_ = nullptr;
	obs_output_t *output_ = nullptr;
};

// A pause: how long, and when it began.
struct Gap {
	std::chrono::milliseconds length{0};
	std::chrono::steady_clock::time_point begin;
};

// A private RTMP service of the test's (server and key, nothing else) for
// OBS's own "rtmp_output".
obs_service_t *create_test_rtmp_service(const std::string &server, const std::string &key);

// Polls a counter every `period` on a thread of its own and keeps the times
// at which it moved: a flow that pauses shows as a long gap.
class FlowMonitor {
public:
	FlowMonitor(std::function<uint64_t()> read, std::chrono::milliseconds period = std::chrono::milliseconds(10));
	~FlowMonitor();
	FlowMonitor(const FlowMonitor &) = delete;
	FlowMonitor &operator=(const FlowMonitor &) = delete;

	// The longest time the counter stood still within [from, to].
	Gap longest_gap(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) const;
	uint64_t last() const { return last_.load(); }

private:
	std::function<uint64_t()> read_;
	std::chrono::milliseconds period_;
	std::atomic<bool> quit_{false};
	std::atomic<uint64_t> last_{0};
	mutable std::mutex mutex_;
	std::vector<std::chrono::steady_clock::time_point> moves_;
	std::thread thread_;
};

// The times at which the host's audio thread delivered the main mix (a raw
// audio callback on mix 0): that thread also feeds every output's AAC
// encoders, so any output that holds it up shows as a gap here.
class AudioTickMonitor {
public:
	AudioTickMonitor();
	~AudioTickMonitor();
	AudioTickMonitor(const AudioTickMonitor &) = delete;
	AudioTickMonitor &operator=(const AudioTickMonitor &) = delete;

	Gap longest_gap(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) const;
	size_t ticks() const;

private:
	static void on_audio(void *param, size_t mix, struct audio_data *data);
	mutable std::mutex mutex_;
	std::vector<std::chrono::steady_clock::time_point> ticks_;
};

// The longest distance between neighbours of `times` (sorted) within [from, to],
// both ends included as edges.
Gap longest_gap_in(const std::vector<std::chrono::steady_clock::time_point> &times,
		   std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

// Resident set size of this process (VmRSS), in kB.
long resident_kb();

} // namespace nbtest

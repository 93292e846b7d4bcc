#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <obs.h>

namespace nbtest {

// A vertical stream as the output controller builds it: a view of its own
// with a colour source, the real obs_x264 encoder (or another video encoder
// of the host, by id) on the view's video mix,
// ffmpeg_aac encoders on the host's audio at the given tracks, and an output
// of the vertical mux type.
struct MuxRigOptions {
	std::string server;
	std::string key;
	uint32_t width = 360;
	uint32_t height = 640;
	uint32_t fps_num = 30;
	uint32_t fps_den = 1;
	std::vector<size_t> audio_tracks = {0};
	int video_bitrate = 600;
	int keyint_sec = 1;
	uint32_t color = 0xFF2080E0; // ABGR
	// Extra x264 options ("bframes=0").
	std::string x264opts;
	// The host's video encoder; its codec goes into the output's settings
	// as the controller writes it. Any other than obs_x264 gets the
	// bitrate, CBR, the keyframe interval and `video_preset` (when not 0:
	// SVT-AV1 counts its presets from 0, the slowest, to 13).
	std::string video_encoder_id = "obs_x264";
	int video_preset = 0;
	bool set_fps = true;
	std::string audio_encoder_id = "ffmpeg_aac";
	// For "nb_test_late_aac": header queries answered "not ready" first.
	int audio_ready_after = 0;
	// The output type; a test may register a wrapper of the mux type.
	std::string output_id;
};

class MuxRig {
public:
	explicit MuxRig(const MuxRigOptions &options);
	~MuxRig();
	MuxRig(const MuxRig &) = delete;
	MuxRig &operator=(const MuxRig &) = delete;

	bool ready() const { return output_ != nullptr; }
	obs_output_t *output() const { return output_; }
	obs_encoder_t *video_encoder() const { return video_encoder_; }
	video_t *video() const { return video_; }

	bool start();
	// obs_output_stop; the time until the host reports the output inactive.
	std::chrono::milliseconds stop(std::chrono::milliseconds limit = std::chrono::seconds(10));
	bool active() const;
	// Waits until the host delivered `frames` video frames to the output.
	bool wait_frames(int frames, std::chrono::milliseconds timeout) const;
	int frames() const;

	// The code of the host's "stop" signal, or INT32_MIN while none came.
	int stop_code() const { return stop_code_.load(); }
	// How many "stop" signals the output raised since start().
	int stop_signals() const { return stop_signals_.load(); }
	bool wait_stop_signal(std::chrono::milliseconds timeout) const;
	std::string last_error() const;

	// Releases the output without stopping it first (destroy while streaming).
	void release_output();

private:
	static void on_stop(void *data, calldata_t *cd);

	MuxRigOptions options_;
	obs_view_t *view_ = nullptr;
	obs_source_t *source_ = nullptr;
	video_t *video_ = nullptr;
	obs_encoder_t *video_encoder_ = nullptr;
	std::vector<obs_encoder_t *> audio_encoders_;
	obs_output_t *output_ = nullptr;
	std::atomic<int> stop_code_{INT32_MIN};
	std::atomic<int> stop_signals_{0};
};

// Registers the output type once per process.
void register_mux_output_once();

} // namespace nbtest

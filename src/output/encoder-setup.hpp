#pragma once

#include <array>
#include <cstddef>
#include <string>

#include <obs.hpp>

#include "base/defaults.hpp"
#include "canvas/canvas-config.hpp"
#include "output/output-config.hpp"

// The encoders of one start attempt of the vertical stream: one H.264 video
// encoder on the vertical canvas's video mix and one AAC encoder for each of
// the host's six audio tracks. Owned by the output controller, made and
// released under its lock.

inline constexpr const char *audio_encoder_id = "ffmpeg_aac";
inline constexpr int audio_bitrate_kbps = 160;
inline constexpr int keyframe_interval_sec = 2;
inline constexpr const char *video_rate_control = "CBR";
inline constexpr const char *x264_profile = "high";
// The host's x264 takes its options as space-separated name=value pairs.
inline constexpr const char *x264_options = "bframes=0 aud=1 repeat-headers=1";
inline constexpr const char *x264_tune = "zerolatency";

struct EncoderSet {
	OBSEncoderAutoRelease video_encoder;
	// Slot i encodes host audio track i + 1 (mixer index i).
	std::array<OBSEncoderAutoRelease, audio_track_count> audio_encoders;
	size_t audio_encoder_count = 0;

	// Audio encoders first, then the video encoder.
	void release();
};

// The settings a video encoder of `id` gets: bitrate, CBR and the keyframe
// interval for every id, and the x264 options only for the two x264 ids.
void fill_video_encoder_settings(obs_data_t *settings, const std::string &id, const OutputConfig &config);

// The rate of the vertical stream, reduced: the canvas's rate over its
// frame-rate divisor. It is what the output advertises.
struct StreamRate {
	uint32_t num;
	uint32_t den;
};
StreamRate stream_rate(const CanvasConfig &canvas);

// Creates the video encoder of `id` into `set`, binds it to `video` and
// gives it the canvas's frame-rate divisor.
bool create_video_encoder(EncoderSet &set, const std::string &id, const OutputConfig &config, video_t *video,
			  uint32_t frame_rate_divisor = 1);

// Creates the six AAC encoders into `set`, bound to `audio`; true when all
// six exist.
bool create_audio_encoders(EncoderSet &set, audio_t *audio);

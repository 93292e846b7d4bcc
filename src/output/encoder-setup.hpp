#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include <obs.hpp>

#include "base/defaults.hpp"
#include "canvas/canvas-config.hpp"
#include "output/output-config.hpp"

// The encoders of one start attempt of the vertical stream: one H.264 video
// encoder on the vertical canvas's video mix and one AAC encoder for each
// audio track it carries, either its own or the main stream's when that one
// already encodes the same mix the same way (the host feeds an encoder's
// packets to every output that uses it, and keeps it running while any
// does). Owned by the output controller, made and released under its lock.

inline constexpr const char *audio_encoder_id = "ffmpeg_aac";
inline constexpr const char *audio_encoder_codec = "aac";
inline constexpr int audio_bitrate_kbps = 160;
inline constexpr int keyframe_interval_sec = 2;
inline constexpr const char *video_rate_control = "CBR";
inline constexpr const char *x264_profile = "high";
// The host's x264 takes its options as space-separated name=value pairs.
inline constexpr const char *x264_options = "bframes=0 aud=1 repeat-headers=1";
inline constexpr const char *x264_tune = "zerolatency";

struct EncoderSet {
	OBSEncoderAutoRelease video_encoder;
	// Slot i encodes host audio track i + 1 (mixer index i); a reference of
	// our own also when the encoder is the main stream's.
	std::array<OBSEncoderAutoRelease, audio_track_count> audio_encoders;
	std::array<bool, audio_track_count> audio_shared = {};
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

// How many tracks a choice carries (tracks 1..n), and the audio bitrate it
// adds to the stream.
size_t audio_track_count_of(AudioTracks tracks);
int audio_bitrate_of(AudioTracks tracks);

// What decides whether two audio encoders give the same packets.
struct AudioEncoderFacts {
	size_t mixer = 0;
	std::string codec;
	int64_t bitrate = 0;
	uint32_t sample_rate = 0;
};
// True when an encoder with `offered` facts can stand in for one of our own
// with `wanted` facts.
bool audio_encoder_fits(const AudioEncoderFacts &offered, const AudioEncoderFacts &wanted);
// The facts of one of our own encoders for `mixer` on an audio output of
// `sample_rate`.
AudioEncoderFacts own_audio_encoder_facts(size_t mixer, uint32_t sample_rate);

// The audio encoder of `main_output` (any of its tracks) that encodes host
// mix `mixer` of `audio` as one of ours would, with a reference of its own;
// null when it has none.
OBSEncoderAutoRelease find_shared_audio_encoder(obs_output_t *main_output, size_t mixer, audio_t *audio);

// The host mix that slot `slot` encodes. Every track carries its own mix,
// except that a single track carries the active vertical scene's mix (host
// track 6) when the canvas puts that scene's audio there: the one track
// sent is then the sound the user asked for, never the main mix without it.
size_t audio_mixer_of_slot(AudioTracks tracks, bool scene_audio, size_t slot);

// The AAC encoders of tracks 1..audio_track_count_of(tracks) into `set`,
// bound to `audio`, each on its mix (audio_mixer_of_slot): the main output's
// where one fits (see above), our own for the rest. True when every track
// has one.
// `existing` (may be empty) is asked first for an encoder of a mix that
// another output of ours already encodes (a reference of its own, or null).
using ExistingAudioEncoder = std::function<OBSEncoderAutoRelease(size_t mixer)>;
bool create_audio_encoders(EncoderSet &set, audio_t *audio, AudioTracks tracks = AudioTracks::all,
			   obs_output_t *main_output = nullptr, bool scene_audio = false,
			   const ExistingAudioEncoder &existing = {});

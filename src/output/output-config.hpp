#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/defaults.hpp"

// The stream settings of the current profile, as the output controller keeps
// them. The key is never written to the log.
struct OutputConfig {
	std::string url;
	std::string key;
	uint32_t bitrate = default_video_bitrate;
	std::string preset = default_encoder_preset;
	std::string preferred_encoder = default_preferred_encoder;
	AudioTracks audio_tracks = default_audio_tracks;
};

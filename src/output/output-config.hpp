#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Which of the host's audio tracks the vertical stream carries: all six (a
// multitrack stream), or track 1 alone, the only one that single-track
// ingests play.
enum class AudioTracks { all, first };

// The stream settings of the current profile, as the output controller keeps
// them. The key is never written to the log.
struct OutputConfig {
	std::string url;
	std::string key;
	uint32_t bitrate = 4000;
	std::string preset = "veryfast";
	std::string preferred_encoder = "auto";
	AudioTracks audio_tracks = AudioTracks::all;
};

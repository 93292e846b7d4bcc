#pragma once

#include <cstdint>
#include <string>

// The stream settings of the current profile, as the output controller keeps
// them. The key is never written to the log.
struct OutputConfig {
	std::string url;
	std::string key;
	uint32_t bitrate = 4000;
	std::string preset = "veryfast";
	std::string preferred_encoder = "auto";
};

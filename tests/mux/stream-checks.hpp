#pragma once

#include <string>

namespace nbtest {

// Audio and video of one connection start together: within one AAC frame.
constexpr double max_av_offset = 1024.0 / 48000.0 + 0.002;

// Presentation time of the first video frame and the first audio packet.
struct StreamStarts {
	double video;
	double audio;
};
StreamStarts stream_starts(const std::string &file);

} // namespace nbtest

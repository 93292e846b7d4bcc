#pragma once

#include <string>

#include "output/output-config.hpp"

// Why a start of the vertical stream could not happen, in the words the log,
// the dock's status line and the error box use: the user's texts from the
// locale (Problem.*), the log's in start-problem.cpp.
enum class StartProblem {
	none,
	no_server,         // no server URL at all
	bad_server,        // not an rtmp://, rtmps:// or srt:// address with a host
	no_key,            // an RTMP server without a stream key
	no_video,          // the canvas has no video mix (between a host video reset and its new one)
	no_encoder,        // every encoder candidate failed
	codec_not_carried, // the video encoder's codec is not one the server's container carries
};

// What the settings allow before any host object is made: the server is
// trimmed as the output trims it; an SRT address carries its own key.
StartProblem check_stream_settings(const OutputConfig &config);

// Whether the stream's server takes video of `codec` (the host's codec name,
// "h264", "hevc", "av1"): FLV over RTMP carries all three, MPEG-TS over SRT
// H.264 and HEVC. codec_not_carried when it does not (or the codec is none
// of them); none for settings check_stream_settings refuses.
StartProblem check_stream_codec(const OutputConfig &config, const std::string &codec);

// The user's text: the dock's status line and the error box say the same.
// Safe from any thread.
std::string start_problem_text(StartProblem problem);
// The error line of the log (without the module tag).
const char *start_problem_log_text(StartProblem problem);

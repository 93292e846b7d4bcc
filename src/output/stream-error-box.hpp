#pragma once

#include <string>

inline constexpr const char *stream_error_title = "Vertical Canvas — Stream Error";
inline constexpr const char *stream_error_fallback_text =
	"Vertical output failed to connect.\nCheck your RTMP URL and stream key.";

// Whether a host "stop" code is one that the user is told about.
bool is_stream_error_code(long long code);

// The box text for an output's last error (null or empty: the fixed text).
std::string stream_error_text(const char *last_error);

// Queues the critical box on the application's UI thread and returns at
// once; safe from any thread. Does nothing without an application object.
void post_stream_error_box(const std::string &text);

#pragma once

// The output type of the vertical stream, registered as vertical_mux_output_id.
#include "base/defaults.hpp"

// Its settings, which the output controller writes: the destination, the
// frame rate the stream runs at and the codec of its video encoder (the
// host's name, "h264", "hevc" or "av1"; without it the output asks its
// encoder).
inline constexpr const char *mux_server_setting = "server";
inline constexpr const char *mux_key_setting = "key";
inline constexpr const char *mux_fps_num_setting = "fps_num";
inline constexpr const char *mux_fps_den_setting = "fps_den";
inline constexpr const char *mux_video_codec_setting = "video_codec";
// RTMP sends with TCP_NODELAY unless this is set false (the benchmark's
// comparison; the controller never writes it).
inline constexpr const char *mux_tcp_nodelay_setting = "tcp_nodelay";

struct obs_output_info;

// The registration record, for callers that drive the callbacks themselves.
const obs_output_info &vertical_mux_output_info();

// Registers the output type with the host; once, at module load.
void register_vertical_mux_output();

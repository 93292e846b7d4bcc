#pragma once

// The output type of the vertical stream, registered as vertical_mux_output_id.
#include "base/defaults.hpp"

// Its settings, which the output controller writes: the destination and the
// frame rate the stream runs at.
inline constexpr const char *mux_server_setting = "server";
inline constexpr const char *mux_key_setting = "key";
inline constexpr const char *mux_fps_num_setting = "fps_num";
inline constexpr const char *mux_fps_den_setting = "fps_den";
// RTMP sends with TCP_NODELAY unless this is set false (the benchmark's
// comparison; the controller never writes it).
inline constexpr const char *mux_tcp_nodelay_setting = "tcp_nodelay";

struct obs_output_info;

// The registration record, for callers that drive the callbacks themselves.
const obs_output_info &vertical_mux_output_info();

// Registers the output type with the host; once, at module load.
void register_vertical_mux_output();

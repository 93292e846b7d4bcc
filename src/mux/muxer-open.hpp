#pragma once

#include <memory>
#include <string>

#include <obs.h>

#include "mux/connect-errors.hpp"

class Connection;
struct MuxState;
struct OutputSettings;

enum class Prepared {
	ready,     // *out holds the next connection, not yet connected
	not_ready, // an encoder has no codec header yet; nothing built
	failed,    // *cause and *text say why
};

// Everything of a connection that needs no network, on the host's packet
// thread with state_mutex held: the encoders' codec headers, the container
// with its streams, the Annex B filter for SRT, the URL and options
// libavformat will open. The connect thread then opens it.
Prepared prepare_connection(MuxState &state, std::unique_ptr<Connection> &out, ConnectCause *cause, const char **text);

// The last error of a destination this output will not open.
extern const char *const unsupported_destination_error;

// Why `output` cannot send its video encoder's codec (the settings' codec, or
// else the encoder's) to the settings' destination; empty when it can.
std::string video_codec_refusal(const OutputSettings &settings, obs_output_t *output);

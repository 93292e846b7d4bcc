#pragma once

struct MuxState;

enum OpenMuxerResult {
	open_muxer_opened = 0,
	open_muxer_not_ready = 1, // an encoder has no codec header yet; nothing built
	open_muxer_failed = 2,    // the output's last error says why
};

// Builds the container, opens the connection, writes the header and starts
// the write thread. Runs on the packet thread with state_mutex held.
int open_muxer(MuxState &state);

// The last error of a destination this output will not open.
extern const char *const unsupported_destination_error;

#pragma once

// What a failed av_interleaved_write_frame means for the connection.
enum class WriteFailure {
	none,            // written
	packet_lost,     // the muxer refused this packet; the connection is still usable
	connection_lost, // the peer is gone: reconnect
	interrupted,     // the output is stopping: neither
};

// `result` of the write, `io_error` the I/O context's sticky error (0 when
// none), `stopping` the output's interrupt flag.
WriteFailure classify_write_result(int result, int io_error, bool stopping);

// "EPIPE", "ECONNRESET", "EOF", ... for the log; "error" for codes without a name.
const char *write_error_name(int code);

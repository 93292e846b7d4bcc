#pragma once

#include <string>
#include <string_view>

// Why a connection attempt (or a live connection) failed, as far as the
// error code and what the peer or libsrt said can tell.
enum class ConnectCause {
	refused,
	timed_out,
	host_not_found,
	rejected,
	srt_passphrase,
	srt_passphrase_length,
	unsupported,
	lost,
	other,
};

// averror: the libavformat/AVIO error (negative); srt: the destination is SRT;
// peer_message: any text the server or the protocol library reported for this
// attempt (e.g. an RTMP "Server error: Already publishing", a libsrt reject
// reason), may be empty.
ConnectCause classify_connect_failure(int averror, bool srt, std::string_view peer_message);

// The text shown to the user (error box, obs_output_set_last_error) for a cause.
const char *connect_cause_text(ConnectCause cause);

// Stable lower-case name for log lines: "refused", "timed out", ...
const char *connect_cause_name(ConnectCause cause);

// Checked before an SRT connect: a passphrase given in the URL must be 10..79
// characters. Returns false (and the cause srt_passphrase_length) otherwise.
bool srt_passphrase_length_ok(const std::string &srt_url);

#pragma once

#include <string>

#include "mux/connect-target.hpp"

// Destination rules of the vertical stream: where the server and key lead,
// which container goes there, and what of it may be logged.

// A copy without leading and trailing white space ("C" locale; bytes from
// 0x80 on are never white space, so UTF-8 stays whole).
std::string trim_copy(const std::string &text);

// The text begins with "srt://", in any mix of capitals.
bool is_srt_url(const std::string &text);

// The protocols this output speaks; `none` for anything else (an empty
// server, file:, tcp:, a path), which is never opened.
enum class StreamProtocol { none, rtmp, rtmps, srt };

// The protocol a URL's scheme names (any mix of capitals).
StreamProtocol stream_protocol(const std::string &url);

// The vertical stream's destination, read once from the server and key: the
// output's settings carry it to the connection, the container and the
// muxer, which go by `protocol` and never read the URL's text again.
struct Destination {
	// The server's protocol; `none` too when `url` no longer begins with
	// its scheme.
	StreamProtocol protocol = StreamProtocol::none;
	std::string server; // as typed, trimmed
	std::string url;    // with its secrets; empty when server or key is missing
	std::string tc_url; // RTMP server without trailing "/"; empty for SRT
	// A host (for SRT, which may listen on every address, at least a port)
	// follows the scheme.
	bool has_host = false;
	// What libavformat opens: `url` without secrets and the options that
	// carry them (the RTMP application and key, SRT's pass phrase and
	// stream id). Empty while `url` is.
	ConnectTarget target;

	bool srt() const { return protocol == StreamProtocol::srt; }
};

// Server and key (both trimmed here) to the destination: an SRT server as
// typed (it carries its own key), or RTMP "server/key".
Destination make_destination(const std::string &server, const std::string &key);

// "mpegts" for SRT, "flv" for everything else.
const char *container_format_name(StreamProtocol protocol);

// Only the streaming protocols this output speaks may be opened: a
// destination read from a shared profile must never reach file: or another
// local protocol.
bool is_streaming_url(const std::string &url);

// What libavformat may open for such a destination, nested protocols included.
extern const char *const streaming_protocol_whitelist;

// The destination as the log may show it: RTMP as tc_url + "/" + a mask in
// place of the key, SRT without its query (it may carry a pass phrase); user
// information before "@" is masked too.
std::string masked_destination(const Destination &destination);

// Any server or destination URL as the log may show it: user information
// before "@" masked, and the values of secret query parameters (passphrase,
// streamid and the usual password/token names, any capitals) masked; the
// rest stays as typed.
std::string masked_url(const std::string &url);

#pragma once

#include <string>

// Destination rules of the vertical stream: where the server and key lead,
// which container goes there, and what of it may be logged.

// A copy without leading and trailing white space ("C" locale; bytes from
// 0x80 on are never white space, so UTF-8 stays whole).
std::string trim_copy(const std::string &text);

// The text begins with "srt://", in any mix of capitals.
bool is_srt_url(const std::string &text);

struct Destination {
	std::string url;    // what libavformat opens; empty when server or key is missing
	std::string tc_url; // RTMP server without trailing "/"; empty for SRT
};

// Server and key (both trimmed here) to the destination: an SRT server as
// typed, or RTMP "server/key".
Destination build_url(const std::string &server, const std::string &key);

// "mpegts" for SRT, "flv" for everything else.
const char *container_format_name(const std::string &url);

// Only the streaming protocols this output speaks may be opened: a
// destination read from a shared profile must never reach file: or another
// local protocol.
bool is_streaming_url(const std::string &url);

// What libavformat may open for such a destination, nested protocols included.
extern const char *const streaming_protocol_whitelist;

// The destination as the log may show it: RTMP as tc_url + "/" + a mask in
// place of the key, SRT without its query (it may carry a pass phrase); user
// information before "@" is masked too.
std::string masked_destination(const std::string &url, const std::string &tc_url);

// Any server or destination URL as the log may show it: user information
// before "@" masked, and the values of secret query parameters (passphrase,
// streamid and the usual password/token names, any capitals) masked; the
// rest stays as typed.
std::string masked_url(const std::string &url);

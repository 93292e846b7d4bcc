#pragma once

#include <string>
#include <utility>
#include <vector>

// What libavformat is handed for one destination: a URL without secrets and
// the protocol options that carry them, so that none of FFmpeg's own messages
// (which may quote the URL) can show a stream key, pass phrase or stream id.
struct ConnectTarget {
	std::string url;
	// RTMP: the server URL announced in the handshake; empty for SRT.
	std::string tc_url;
	// In the order they are set; the values are the decoded secrets.
	std::vector<std::pair<std::string, std::string>> options;
};

// `url` and `tc_url` as make_destination makes them. RTMP: the server URL alone,
// with "rtmp_app" (its path), "rtmp_playpath" (the key) and "rtmp_tcurl".
// SRT: the URL without its "passphrase" and "streamid" query fields, which
// become the options of those names (percent escapes and "+" decoded, as
// libavformat would decode them from the URL).
ConnectTarget connect_target(const std::string &url, const std::string &tc_url, bool srt);

// "%41+b" -> "A b".
std::string url_decode(const std::string &text);

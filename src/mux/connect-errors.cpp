#include "mux/connect-errors.hpp"

#include <cctype>
#include <cerrno>

#include "mux/connect-target.hpp"

extern "C" {
#include <libavutil/error.h>
}

namespace {

// libsrt refuses a pass phrase outside these lengths (bytes, after the URL's
// percent escapes are decoded, as libavformat hands it over).
const size_t srt_passphrase_min = 10;
const size_t srt_passphrase_max = 79;

struct MessageHint {
	const char *text; // matched anywhere in the message, case-insensitively
	ConnectCause cause;
};

// What libavformat, an RTMP server or libsrt says about a failed attempt, most
// specific first. libsrt names its reject reasons both by enum name
// ("BADSECRET") and by text ("Incorrect passphrase").
const MessageHint message_hints[] = {
	// libsrt refused the pass phrase option itself (its length).
	{"SRTO_PASSPHRASE", ConnectCause::srt_passphrase_length},
	{"BADSECRET", ConnectCause::srt_passphrase},
	{"UNSECURE", ConnectCause::srt_passphrase},
	{"Incorrect passphrase", ConnectCause::srt_passphrase},
	{"Password required or unexpected", ConnectCause::srt_passphrase},
	// Name lookups: libavformat's own line, and getaddrinfo's texts.
	{"Failed to resolve hostname", ConnectCause::host_not_found},
	{"Name or service not known", ConnectCause::host_not_found},
	{"No address associated with hostname", ConnectCause::host_not_found},
	{"Temporary failure in name resolution", ConnectCause::host_not_found},
	{"Non-recoverable failure in name resolution", ConnectCause::host_not_found},
	// RTMP servers: "Server error: Already publishing", status codes.
	{"Already publishing", ConnectCause::rejected},
	{"NetStream.Publish.BadName", ConnectCause::rejected},
	{"NetStream.Publish.Rejected", ConnectCause::rejected},
	{"NetStream.Publish.Denied", ConnectCause::rejected},
	{"NetConnection.Connect.Rejected", ConnectCause::rejected},
	{"Server error", ConnectCause::rejected},
	// libsrt: the listener (or its application) turned the caller away.
	{"Peer rejected connection", ConnectCause::rejected},
	{"REJ_PEER", ConnectCause::rejected},
	{"REJX_", ConnectCause::rejected},
	{"REJ_TIMEOUT", ConnectCause::timed_out},
	{"Connection timeout", ConnectCause::timed_out},
};

struct CodeCause {
	int code;
	ConnectCause cause;
};

const CodeCause code_causes[] = {
	{AVERROR(ECONNREFUSED), ConnectCause::refused},
	{AVERROR(ETIMEDOUT), ConnectCause::timed_out},
	// No route to the server: as for a silent one, the network is the suspect.
	{AVERROR(EHOSTUNREACH), ConnectCause::timed_out},
	{AVERROR(ENETUNREACH), ConnectCause::timed_out},
	{AVERROR(ENETDOWN), ConnectCause::timed_out},
	// libavformat's RTMP client answers a server's error status with EPERM.
	{AVERROR(EPERM), ConnectCause::rejected},
	{AVERROR(EACCES), ConnectCause::rejected},
	{AVERROR_PROTOCOL_NOT_FOUND, ConnectCause::unsupported},
	{AVERROR_MUXER_NOT_FOUND, ConnectCause::unsupported},
	{AVERROR(EPROTONOSUPPORT), ConnectCause::unsupported},
	{AVERROR(ECONNRESET), ConnectCause::lost},
	{AVERROR(ECONNABORTED), ConnectCause::lost},
	{AVERROR(EPIPE), ConnectCause::lost},
	{AVERROR(ENOTCONN), ConnectCause::lost},
	{AVERROR(ENETRESET), ConnectCause::lost},
	{AVERROR_EOF, ConnectCause::lost},
};

bool contains_nocase(std::string_view haystack, std::string_view needle)
{
	if (needle.empty() || haystack.size() < needle.size())
		return false;
	for (size_t i = 0; i + needle.size() <= haystack.size(); i++) {
		size_t j = 0;
		while (j < needle.size() && std::tolower(static_cast<unsigned char>(haystack[i + j])) ==
						    std::tolower(static_cast<unsigned char>(needle[j])))
			j++;
		if (j == needle.size())
			return true;
	}
	return false;
}

} // namespace

ConnectCause classify_connect_failure(int averror, bool srt, std::string_view peer_message)
{
	for (const auto &hint : message_hints)
		if (contains_nocase(peer_message, hint.text))
			return hint.cause;
	for (const auto &entry : code_causes)
		if (entry.code == averror)
			return entry.cause;
	// An SRT caller hears nothing back from a port without a listener: libsrt
	// gives up after its connect time-out and libavformat reports EIO.
	if (srt && (averror == AVERROR(EIO) || averror == AVERROR_UNKNOWN))
		return ConnectCause::timed_out;
	return ConnectCause::other;
}

const char *connect_cause_text(ConnectCause cause)
{
	switch (cause) {
	case ConnectCause::refused:
		return "Connection refused — check the server URL and that the server is running";
	case ConnectCause::timed_out:
		return "The server did not answer in time — check the server URL and your network";
	case ConnectCause::host_not_found:
		return "Server not found — check the host name in the server URL";
	case ConnectCause::rejected:
		return "The server rejected the stream — check the stream key (another stream may already be publishing with it)";
	case ConnectCause::srt_passphrase:
		return "SRT connection rejected — the passphrase is wrong or missing";
	case ConnectCause::srt_passphrase_length:
		return "SRT passphrase must be 10 to 79 characters long";
	case ConnectCause::unsupported:
		return "Unsupported destination — use an rtmp://, rtmps:// or srt:// server URL";
	case ConnectCause::lost:
		return "Connection to the server was lost";
	case ConnectCause::other:
		break;
	}
	return "Stream rejected — check server URL and stream key";
}

const char *connect_cause_name(ConnectCause cause)
{
	switch (cause) {
	case ConnectCause::refused:
		return "refused";
	case ConnectCause::timed_out:
		return "timed out";
	case ConnectCause::host_not_found:
		return "host not found";
	case ConnectCause::rejected:
		return "rejected";
	case ConnectCause::srt_passphrase:
		return "srt passphrase";
	case ConnectCause::srt_passphrase_length:
		return "srt passphrase length";
	case ConnectCause::unsupported:
		return "unsupported";
	case ConnectCause::lost:
		return "lost";
	case ConnectCause::other:
		break;
	}
	return "other";
}

bool srt_passphrase_length_ok(const std::string &srt_url)
{
	const size_t query_start = srt_url.find('?');
	if (query_start == std::string::npos)
		return true;
	std::string_view query(srt_url);
	query.remove_prefix(query_start + 1);
	// libavformat reads the first "passphrase=" of the query.
	while (!query.empty()) {
		const size_t end = query.find('&');
		std::string_view pair = query.substr(0, end);
		query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
		const size_t eq = pair.find('=');
		if (eq == std::string_view::npos || pair.substr(0, eq) != "passphrase")
			continue;
		// An empty pass phrase means no encryption.
		const size_t length = url_decode(std::string(pair.substr(eq + 1))).size();
		return length == 0 || (length >= srt_passphrase_min && length <= srt_passphrase_max);
	}
	return true;
}

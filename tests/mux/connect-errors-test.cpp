// Connect failures to causes and user texts: the codes and messages that
// libavformat, nginx-rtmp and libsrt produce for each way a connect fails.

#include <cerrno>
#include <string>

#include <gtest/gtest.h>
#include <netdb.h>

#include "mux/connect-errors.hpp"

extern "C" {
#include <libavutil/error.h>
}

namespace {

// One row holds the three inputs of classify_connect_failure and the cause it must give. The text
// in what plays no part in the call and is printed when the row fails.
struct FailureCase {
	const char *what;
	int averror;
	// The protocol changes the meaning of a code. AVERROR(EIO) with an empty message must be
	// timed_out when this is true, but other when it is false.
	bool srt;
	// May be empty, and then the code and the srt flag alone have to decide. It is a std::string
	// because resolve_failure builds some of the messages at run time.
	std::string message;
	ConnectCause cause;
};

// Takes the last part of the message from gai_strerror instead of a literal, because its wording
// differs between C libraries. The EAI_AGAIN row thus becomes "Failed to resolve hostname
// a.example: " plus whatever this system says for that code.
std::string resolve_failure(const char *host, int gai_code)
{
	// libavformat's tcp and libsrt protocols log this line and return EIO.
	return std::string("Failed to resolve hostname ") + host + ": " + gai_strerror(gai_code);
}

} // namespace

TEST(ConnectErrors, Classify)
{
	// The rows fix which input wins. With AVERROR(EIO) and no SRT, an empty message is other,
	// "NetStream.Publish.BadName" is rejected and a resolver line is host_not_found, so the
	// message must be looked at before the code settles it. Single words do not decide either:
	// "Incorrect passphrase" and "failed to set option SRTO_PASSPHRASE" both name the pass phrase
	// but need different causes, and SRT_REJ_TIMEOUT is a reject that must count as timed_out.
	const FailureCase cases[] = {
		{"rtmp refused", AVERROR(ECONNREFUSED), false, "Cannot open connection tcp://127.0.0.1:1?tcp_nodelay=0",
		 ConnectCause::refused},
		{"refused, no message", AVERROR(ECONNREFUSED), false, "", ConnectCause::refused},
		{"peer accepts and never answers", AVERROR(ETIMEDOUT), false, "Cannot read RTMP handshake response",
		 ConnectCause::timed_out},
		{"srt timed out", AVERROR(ETIMEDOUT), true, "", ConnectCause::timed_out},
		{"host unreachable", AVERROR(EHOSTUNREACH), false, "", ConnectCause::timed_out},
		{"network unreachable", AVERROR(ENETUNREACH), false, "", ConnectCause::timed_out},
		{"no such host", AVERROR(EIO), false, resolve_failure("no-such-host.invalid", EAI_NONAME),
		 ConnectCause::host_not_found},
		{"no address", AVERROR(EIO), false, resolve_failure("a.example", EAI_NODATA),
		 ConnectCause::host_not_found},
		{"resolver down", AVERROR(EIO), false, resolve_failure("a.example", EAI_AGAIN),
		 ConnectCause::host_not_found},
		{"resolver failure", AVERROR(EIO), false, resolve_failure("a.example", EAI_FAIL),
		 ConnectCause::host_not_found},
		{"srt no such host", AVERROR(EIO), true, resolve_failure("no-such-host.invalid", EAI_NONAME),
		 ConnectCause::host_not_found},
		{"already publishing", AVERROR(EPERM), false, "Server error: Already publishing",
		 ConnectCause::rejected},
		{"already publishing, code only", AVERROR(EPERM), false, "", ConnectCause::rejected},
		{"bad name", AVERROR(EIO), false, "NetStream.Publish.BadName", ConnectCause::rejected},
		{"publish rejected", AVERROR_UNKNOWN, false, "NetStream.Publish.Rejected", ConnectCause::rejected},
		{"connect rejected", AVERROR(EIO), false, "NetConnection.Connect.Rejected", ConnectCause::rejected},
		{"server error in any case", AVERROR(EIO), false, "server ERROR: not allowed", ConnectCause::rejected},
		{"srt wrong passphrase", AVERROR(EIO), true,
		 "processAsyncConnectRequest: REJECT reported from HS processing: Incorrect passphrase - not processing further",
		 ConnectCause::srt_passphrase},
		{"srt reject by name", AVERROR(EIO), true,
		 "connection rejected due to: INTERNAL REJECTION - ERROR:BADSECRET", ConnectCause::srt_passphrase},
		{"srt passphrase missing", AVERROR(EIO), true,
		 "REJECT reported from HS processing: Password required or unexpected - not processing further",
		 ConnectCause::srt_passphrase},
		{"srt unsecure by name", AVERROR(EIO), true, "SRT_REJ_UNSECURE", ConnectCause::srt_passphrase},
		{"srt passphrase refused by libsrt", AVERROR(EIO), true,
		 "failed to set option SRTO_PASSPHRASE on socket: Operation not supported: Bad parameters",
		 ConnectCause::srt_passphrase_length},
		{"srt listener rejects", AVERROR(EIO), true, "Peer rejected connection", ConnectCause::rejected},
		{"srt application reject", AVERROR(EIO), true, "SRT_REJX_FORBIDDEN", ConnectCause::rejected},
		{"srt reject time-out", AVERROR(EIO), true, "SRT_REJ_TIMEOUT", ConnectCause::timed_out},
		{"srt no listener", AVERROR(EIO), true,
		 "Connection to srt://127.0.0.1:9007?mode=caller failed: Input/output error", ConnectCause::timed_out},
		{"srt no listener, no message", AVERROR(EIO), true, "", ConnectCause::timed_out},
		{"no protocol", AVERROR_PROTOCOL_NOT_FOUND, false, "", ConnectCause::unsupported},
		{"no muxer", AVERROR_MUXER_NOT_FOUND, false, "", ConnectCause::unsupported},
		{"reset", AVERROR(ECONNRESET), false, "", ConnectCause::lost},
		{"broken pipe", AVERROR(EPIPE), false, "", ConnectCause::lost},
		{"closed", AVERROR_EOF, false, "", ConnectCause::lost},
		{"srt reset", AVERROR(ECONNRESET), true, "", ConnectCause::lost},
		{"rtmp eio, nothing said", AVERROR(EIO), false, "", ConnectCause::other},
		{"invalid data", AVERROR_INVALIDDATA, false, "", ConnectCause::other},
		{"srt invalid argument", AVERROR(EINVAL), true, "", ConnectCause::other},
	};
	// EXPECT lets the loop go on after a failing row, so one run shows all the rows that a change
	// to the classifier breaks.
	for (const auto &c : cases)
		EXPECT_EQ(classify_connect_failure(c.averror, c.srt, c.message), c.cause) << c.what;
}

// Names and texts are fixed word for word. The connect thread's tests look for some of them too,
// the name after "connect failed: " in the log and the text as the output's last error, so a new
// wording has to be changed there as well.
TEST(ConnectErrors, TextsAndNames)
{
	struct TextCase {
		ConnectCause cause;
		const char *name;
		const char *text;
	};
	// The loop walks this table, not the enum, so a new ConnectCause is not checked until it gets
	// a row here.
	const TextCase cases[] = {
		{ConnectCause::refused, "refused",
		 "Connection refused — check the server URL and that the server is running"},
		{ConnectCause::timed_out, "timed out",
		 "The server did not answer in time — check the server URL and your network"},
		{ConnectCause::host_not_found, "host not found",
		 "Server not found — check the host name in the server URL"},
		{ConnectCause::rejected, "rejected",
		 "The server rejected the stream — check the stream key (another stream may already be publishing with it)"},
		{ConnectCause::srt_passphrase, "srt passphrase",
		 "SRT connection rejected — the passphrase is wrong or missing"},
		{ConnectCause::srt_passphrase_length, "srt passphrase length",
		 "SRT passphrase must be 10 to 79 characters long"},
		{ConnectCause::unsupported, "unsupported",
		 "Unsupported destination — use an rtmp://, rtmps:// or srt:// server URL"},
		{ConnectCause::lost, "lost", "Connection to the server was lost"},
		{ConnectCause::other, "other", "Stream rejected — check server URL and stream key"},
	};
	for (const auto &c : cases) {
		// STREQ compares the characters. EXPECT_EQ on two const char pointers would compare
		// addresses.
		EXPECT_STREQ(connect_cause_name(c.cause), c.name);
		EXPECT_STREQ(connect_cause_text(c.cause), c.text) << c.name;
	}
}

TEST(ConnectErrors, SrtPassphraseLength)
{
	// Ends right after the equals sign, so whatever a row appends becomes the value, and base
	// alone is an empty pass phrase.
	const std::string base = "srt://127.0.0.1:9000?mode=caller&passphrase=";
	struct LengthCase {
		std::string url;
		bool ok;
	};
	// Both limits are inclusive and tested from either side: 9 fails, 10 and 79 pass, 80 fails.
	// The value ends at the next ampersand, since 9 characters plus "&latency=200" would otherwise
	// count as 21 and pass. Nine escapes are 27 characters in the URL but 9 bytes, so they fail,
	// while 77 letters and two escapes make 79 and pass.
	const LengthCase cases[] = {
		{base + std::string(9, 'p'), false},
		{base + std::string(10, 'p'), true},
		{base + std::string(79, 'p'), true},
		{base + std::string(80, 'p'), false},
		{base + std::string(10, 'p') + "&latency=200", true},
		{base + std::string(9, 'p') + "&latency=200", false},
		{"srt://h:1?passphrase=" + std::string(9, 'p'), false},
		// Escapes count as the byte they stand for.
		{base + "%41%42%43%44%45%46%47%48%49", false},
		{base + "%41%42%43%44%45%46%47%48%49%4A", true},
		{base + std::string(77, 'p') + "%20%20", true},
		{base + std::string(78, 'p') + "%20%20", false},
		// No pass phrase, or an empty one: no encryption, nothing to check.
		{"srt://127.0.0.1:9000?mode=caller", true},
		{"srt://127.0.0.1:9000", true},
		{base, true},
		{"srt://127.0.0.1:9000?mode=caller&passphrase", true},
		// Only the parameter itself, not one that ends in its name.
		{"srt://h:1?xpassphrase=short", true},
		// The first one counts, as libavformat reads it.
		{base + "short&passphrase=" + std::string(12, 'p'), false},
		{base + std::string(12, 'p') + "&passphrase=short", true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(srt_passphrase_length_ok(c.url), c.ok) << c.url;
}

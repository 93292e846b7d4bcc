// The pure routines of the mux output: destination rules, NAL unit scans,
// avcC conversion, timestamps, back-off and write error classes.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "mux/backoff.hpp"
#include "mux/destination.hpp"
#include "mux/nal-units.hpp"
#include "mux/timestamps.hpp"
#include "mux/write-errors.hpp"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

// One row of the table below: two inputs, then what must come out of them. The rows are filled by
// position, so a new field has to go at the same place in each of them.
struct UrlCase {
	const char *server;
	const char *key;
	const char *url;
	const char *tc_url;
	const char *format;
	StreamProtocol protocol;
};

} // namespace

TEST(MuxDestination, TrimCopy)
{
	EXPECT_EQ(trim_copy(""), "");
	EXPECT_EQ(trim_copy(" \t\r\n\v\f"), "");
	EXPECT_EQ(trim_copy("  a b\t"), "a b");
	// C2 A0 is the no-break space in UTF-8. Trimming works on the ASCII white space of the line
	// with \v and \f, so neither byte may be cut off on its own.
	EXPECT_EQ(trim_copy("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0") << "UTF-8 stays whole";
	// The length of 3 is given because a string built from the bare literal would end at its first
	// NUL and be empty.
	EXPECT_EQ(trim_copy(std::string("\0x\0", 3)), std::string("\0x\0", 3)) << "NUL is no white space";
}

TEST(MuxDestination, IsSrtUrl)
{
	EXPECT_TRUE(is_srt_url("srt://h:1"));
	EXPECT_TRUE(is_srt_url("SrT://"));
	EXPECT_FALSE(is_srt_url("srt:/h"));
	EXPECT_FALSE(is_srt_url("srt:"));
	EXPECT_FALSE(is_srt_url(""));
	EXPECT_FALSE(is_srt_url(" srt://h"));
	EXPECT_FALSE(is_srt_url("rtmp://h"));
}

TEST(MuxDestination, MakeDestination)
{
	const UrlCase cases[] = {
		{"rtmp://h/app///", "k", "rtmp://h/app/k", "rtmp://h/app", "flv", StreamProtocol::rtmp},
		{" \trtmp://h/app\n", " my key \r\n", "rtmp://h/app/my key", "rtmp://h/app", "flv",
		 StreamProtocol::rtmp},
		{"RTMPS://h/app", "k", "RTMPS://h/app/k", "RTMPS://h/app", "flv", StreamProtocol::rtmps},
		{"///", "k", "/k", "", "flv", StreamProtocol::none},
		{"rtmp://", "k", "rtmp:/k", "rtmp:", "flv", StreamProtocol::none},
		{"rtmp://", "", "", "", "flv", StreamProtocol::rtmp},
		{"srt:", "/h:1?streamid=k", "srt://h:1?streamid=k", "srt:", "flv", StreamProtocol::none},
		{"rtmp:", "/h/app/k", "rtmp://h/app/k", "rtmp:", "flv", StreamProtocol::none},
		{"SRT://h:9000?streamid=x", "", "SRT://h:9000?streamid=x", "", "mpegts", StreamProtocol::srt},
		{"srt://h:9000", "ignored", "srt://h:9000", "", "mpegts", StreamProtocol::srt},
		{"srt:/h", "k", "srt:/h/k", "srt:/h", "flv", StreamProtocol::none},
		{"srt:", "k", "srt:/k", "srt:", "flv", StreamProtocol::none},
		{"rtmp://h/app", " \t", "", "", "flv", StreamProtocol::rtmp},
		{"rtmp://h/app", "", "", "", "flv", StreamProtocol::rtmp},
		{"  \t ", "k", "", "", "flv", StreamProtocol::none},
		{"", "", "", "", "flv", StreamProtocol::none},
	};
	for (const auto &c : cases) {
		Destination d = make_destination(c.server, c.key);
		EXPECT_EQ(d.server, trim_copy(c.server)) << c.server;
		EXPECT_EQ(d.url, c.url) << c.server;
		EXPECT_EQ(d.tc_url, c.tc_url) << c.server;
		EXPECT_EQ(d.protocol, c.protocol) << c.server;
		EXPECT_EQ(d.srt(), c.protocol == StreamProtocol::srt) << c.server;
		EXPECT_STREQ(container_format_name(d.protocol), c.format) << c.server;
		// What libavformat opens is made with it, as connect_target makes it.
		const ConnectTarget t = connect_target(d.url, d.tc_url, d.srt());
		// Without a URL the target has to be empty too, options included, so that no half-made
		// destination can be opened.
		if (d.url.empty()) {
			EXPECT_TRUE(d.target.url.empty()) << c.server;
			EXPECT_TRUE(d.target.options.empty()) << c.server;
		} else {
			EXPECT_EQ(d.target.url, t.url) << c.server;
			EXPECT_EQ(d.target.tc_url, t.tc_url) << c.server;
			EXPECT_EQ(d.target.options, t.options) << c.server;
		}
	}
}

TEST(MuxDestination, TargetCarriesTheSecrets)
{
	const Destination rtmp = make_destination("rtmp://h/app/", " secret ");
	EXPECT_EQ(rtmp.target.url, "rtmp://h/app");
	const std::vector<std::pair<std::string, std::string>> rtmp_options = {{"rtmp_app", "app"},
									       {"rtmp_playpath", "secret"}};
	// Vectors compare in order, so this pins the order of the options as well as their values.
	EXPECT_EQ(rtmp.target.options, rtmp_options);
	// The passphrase and the stream id are taken out of the query and percent-decoded, "a%20b"
	// becoming "a b"; mode is no secret and stays in the URL.
	const Destination srt = make_destination("srt://h:1?mode=caller&passphrase=a%20b&streamid=s", "");
	EXPECT_EQ(srt.target.url, "srt://h:1?mode=caller");
	const std::vector<std::pair<std::string, std::string>> srt_options = {{"passphrase", "a b"}, {"streamid", "s"}};
	EXPECT_EQ(srt.target.options, srt_options);
	EXPECT_EQ(masked_destination(rtmp), "rtmp://h/app/***");
	// For SRT the masked form drops the whole query, even the mode that the opened URL keeps.
	EXPECT_EQ(masked_destination(srt), "srt://h:1");
}

TEST(MuxDestination, HasHost)
{
	const struct {
		const char *server;
		bool has_host;
	} cases[] = {
		{"rtmp://h/app", true},
		{"rtmp://u:p@h:1935/app", true},
		{"rtmp://[::1]:1935/app", true},
		{"rtmp:///app", false},
		{"rtmp://:1935/app", false},
		{"rtmp://[]/app", false},
		{"rtmp://u@/app", false},
		{"srt://:9000", true},
		{"srt://h:9000?x", true},
		{"srt://:", false},
		{"srt://", false},
		{"file://h/x", false},
		{"", false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(make_destination(c.server, "k").has_host, c.has_host) << c.server;
}

TEST(MuxDestination, OnlyStreamingProtocolsAreOpened)
{
	for (const char *ok : {"rtmp://h/a/k", "RTMP://h/a/k", "rtmps://h/a/k", "srt://h:1", "SRT://h:1?x=y"})
		EXPECT_TRUE(is_streaming_url(ok)) << ok;
	// The scheme has to match whole and be followed by "://": "rtmpt" only begins like rtmp, and
	// "rtmp:/h/k" lacks a slash.
	for (const char *bad : {"file:/tmp/x/k", "/tmp/x/k", "tcp://h:1/k", "http://h/k", "pipe:1/k", "rtmpt://h/a/k",
				"rtmp:/h/k", "", "udp://h:1", "crypto:file:/x"})
		EXPECT_FALSE(is_streaming_url(bad)) << bad;
	// tcp and tls are listed although no such URL is accepted above: libavformat applies the
	// whitelist to nested protocols too, and rtmp runs over tcp, rtmps over tls.
	EXPECT_STREQ(streaming_protocol_whitelist, "rtmp,rtmps,srt,tcp,tls");
}

TEST(MuxDestination, MaskedDestination)
{
	EXPECT_EQ(masked_destination(make_destination("rtmp://h/app", "secret")), "rtmp://h/app/***");
	EXPECT_EQ(masked_destination(make_destination("srt://h:1?passphrase=secret&streamid=s", "")), "srt://h:1");
	// The user name is hidden together with the password, and the key separately, so two masks
	// appear in one URL.
	EXPECT_EQ(masked_destination(make_destination("rtmp://user:pw@h/app", "secret")), "rtmp://***@h/app/***");
	EXPECT_EQ(masked_destination(make_destination("srt://u:p@h:1?x", "")), "srt://***@h:1");
	EXPECT_EQ(masked_destination(make_destination("rtmp://h/a@b", "k")), "rtmp://h/a@b/***")
		<< "@ in the path stays";
}

TEST(MuxNalUnits, IsAnnexb)
{
	const uint8_t sc3[] = {0, 0, 1};
	const uint8_t sc4[] = {0, 0, 0, 1};
	// A four-byte length of 5 starts with zeros like a start code, but its last byte is not 1.
	const uint8_t avcc[] = {0, 0, 0, 5, 0x65};
	EXPECT_TRUE(is_annexb(sc3, 3));
	EXPECT_TRUE(is_annexb(sc4, 4));
	// Cut to three bytes this is 0, 0, 0: the size decides, not what lies behind it in memory.
	EXPECT_FALSE(is_annexb(sc4, 3));
	EXPECT_FALSE(is_annexb(sc3, 2));
	EXPECT_FALSE(is_annexb(avcc, sizeof(avcc)));
	EXPECT_FALSE(is_annexb(nullptr, 4));
	EXPECT_FALSE(is_annexb(sc4, 0));
}

TEST(MuxNalUnits, HasNalType)
{
	// The type is the low five bits of the byte after the start code: 0x65 & 0x1f is 5, an IDR
	// slice, and 0x09 is 9, an access unit delimiter. A four-byte start code is found as a
	// three-byte one that begins a byte later.
	const Bytes idr4 = {0, 0, 0, 1, 0x65, 0x88};
	const Bytes aud_then_idr = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x65, 0x88, 0x00};
	const Bytes tail3 = {0xAA, 0xBB, 0, 0, 1, 0x65};      // header is the last byte: not seen
	const Bytes tail3_seen = {0xAA, 0, 0, 1, 0x65, 0x00}; // i + 5 reaches the size
	const Bytes short4 = {0, 0, 0, 1};
	EXPECT_TRUE(has_nal_type(idr4.data(), idr4.size(), 5));
	EXPECT_FALSE(has_nal_type(idr4.data(), idr4.size(), 9));
	EXPECT_TRUE(has_nal_type(aud_then_idr.data(), aud_then_idr.size(), 9));
	EXPECT_TRUE(has_nal_type(aud_then_idr.data(), aud_then_idr.size(), 5));
	EXPECT_FALSE(has_nal_type(tail3.data(), tail3.size(), 5));
	EXPECT_TRUE(has_nal_type(tail3_seen.data(), tail3_seen.size(), 5));
	// Type 0 is asked for on purpose: a start code without a header byte must not pass for a unit
	// of type 0.
	EXPECT_FALSE(has_nal_type(short4.data(), short4.size(), 0));
	EXPECT_FALSE(has_nal_type(nullptr, 100, 5));
	// Type bits only: 0x25 and 0x65 are both IDR.
	const Bytes nri = {0, 0, 1, 0x25, 0, 0};
	EXPECT_TRUE(has_nal_type(nri.data(), nri.size(), 5));
}

TEST(MuxNalUnits, NalTypesString)
{
	// Four units behind start codes of both lengths: 0x09, 0x67, 0x68 and 0x65 give 9, 7, 8 and 5.
	// The zeros at the end start no further unit.
	const Bytes frame = {0, 0, 0,    1,    0x09, 0xF0, 0, 0,    0,    1,    0x67, 0x42, 0,
			     0, 1, 0x68, 0xCE, 0,    0,    1, 0x65, 0x88, 0x84, 0x00, 0x00};
	EXPECT_EQ(nal_types_string(frame.data(), frame.size(), 20), "[9,7,8,5]");
	EXPECT_EQ(nal_types_string(frame.data(), frame.size(), 2), "[9,7]");
	EXPECT_EQ(nal_types_string(frame.data(), frame.size(), 0), "[]");
	EXPECT_EQ(nal_types_string(frame.data(), 3, 20), "[]");
	EXPECT_EQ(nal_types_string(nullptr, 10, 20), "[]");
	// Here a header in the last byte does count, unlike in has_nal_type, which wants one more byte
	// after it.
	const Bytes four = {0, 0, 1, 0x09};
	EXPECT_EQ(nal_types_string(four.data(), four.size(), 20), "[9]");
	const Bytes none(64, 0xAB);
	EXPECT_EQ(nal_types_string(none.data(), none.size(), 20), "[]");
	// Many units, bounded by the limit.
	Bytes many;
	for (int i = 0; i < 1000; i++)
		many.insert(many.end(), {0, 0, 1, 0x41});
	many.push_back(0);
	std::string listed = nal_types_string(many.data(), many.size(), 20);
	// Twenty units listed out of a thousand have 19 commas between them.
	EXPECT_EQ(std::count(listed.begin(), listed.end(), ','), 19);
}

TEST(MuxNalUnits, AvccToAnnexb)
{
	const Bytes sps = {0x67, 0x42, 0x00, 0x1f, 0xab};
	const Bytes pps = {0x68, 0xce, 0x3c, 0x80};
	// The low five bits of 0xe1 are the SPS count, 1; each parameter set then follows a two-byte
	// big-endian length. The PPS count has a byte of its own after the last SPS.
	Bytes avcc = {1, 0x42, 0x00, 0x1f, 0xff, 0xe1, 0, static_cast<uint8_t>(sps.size())};
	avcc.insert(avcc.end(), sps.begin(), sps.end());
	avcc.push_back(1);
	avcc.push_back(0);
	avcc.push_back(static_cast<uint8_t>(pps.size()));
	avcc.insert(avcc.end(), pps.begin(), pps.end());

	uint8_t *out = nullptr;
	size_t size = 0;
	ASSERT_TRUE(avcc_to_annexb(avcc.data(), avcc.size(), &out, &size));
	// Each length is replaced by a four-byte start code, so the result has 4 + 5 + 4 + 4 = 17
	// bytes.
	Bytes expected = {0, 0, 0, 1};
	expected.insert(expected.end(), sps.begin(), sps.end());
	expected.insert(expected.end(), {0, 0, 0, 1});
	expected.insert(expected.end(), pps.begin(), pps.end());
	ASSERT_EQ(size, expected.size());
	EXPECT_EQ(Bytes(out, out + size), expected);
	// The caller owns the buffer and has to release it with av_free, not with free or delete.
	av_free(out);

	struct Case {
		const char *what;
		Bytes header;
		bool ok;
		size_t size;
	};
	// A set that runs past the end fails the whole header, but a list that simply stops before its
	// stated count is accepted with what was read. The size is four bytes of start code plus the
	// payload for each set: one SPS byte gives 5, an empty SPS gives 4. A header that yields no
	// set at all fails.
	const Case cases[] = {
		{"empty", {}, false, 0},
		{"shorter than 8", {1, 0, 0, 0, 0, 0xe1, 0}, false, 0},
		{"version 0", {0, 0x42, 0, 0x1f, 0xff, 0xe1, 0, 1, 0x67, 0, 0}, false, 0},
		{"SPS past the end", {1, 0x42, 0, 0x1f, 0xff, 0xe1, 0, 9, 0x67, 0x42}, false, 0},
		{"no byte for the PPS count", {1, 0x42, 0, 0x1f, 0xff, 0xe1, 0, 1, 0x67}, false, 0},
		{"SPS only, zero PPS", {1, 0x42, 0, 0x1f, 0xff, 0xe1, 0, 1, 0x67, 0}, true, 5},
		{"SPS list ends early, last byte read as PPS count",
		 {1, 0x42, 0, 0x1f, 0xff, 0xe3, 0, 1, 0x67, 0},
		 true,
		 5},
		{"huge SPS length", {1, 0x42, 0, 0x1f, 0xff, 0xe1, 0xff, 0xff, 0x67, 0}, false, 0},
		{"huge PPS count, list ends early", {1, 0x42, 0, 0x1f, 0xff, 0xe1, 0, 1, 0x67, 0xff}, true, 5},
		{"PPS past the end", {1, 0x42, 0, 0x1f, 0xff, 0xe0, 1, 0, 5, 0x68}, false, 0},
		{"nothing in it", {1, 0x42, 0, 0x1f, 0xff, 0xe0, 0, 0, 0}, false, 0},
		{"zero-length SPS", {1, 0x42, 0, 0x1f, 0xff, 0xe1, 0, 0, 0}, true, 4},
	};
	for (const auto &c : cases) {
		// Both outputs start with values no call would return, so a failing call that leaves them
		// untouched is noticed: it has to set null and 0.
		out = reinterpret_cast<uint8_t *>(1);
		size = 99;
		bool ok = avcc_to_annexb(c.header.empty() ? nullptr : c.header.data(), c.header.size(), &out, &size);
		EXPECT_EQ(ok, c.ok) << c.what;
		EXPECT_EQ(size, c.size) << c.what;
		if (ok)
			av_free(out);
		else
			EXPECT_EQ(out, nullptr) << c.what;
	}
}

TEST(MuxNalUnits, PrependAud)
{
	AVPacket *packet = av_packet_alloc();
	ASSERT_EQ(av_new_packet(packet, 5), 0);
	const uint8_t idr[] = {0, 0, 1, 0x65, 0x88};
	memcpy(packet->data, idr, 5);
	// These are set after av_new_packet, which resets the fields to defaults, and the numbers
	// differ so that a lost or swapped field shows.
	packet->pts = 10;
	packet->dts = 7;
	packet->duration = 3;
	packet->stream_index = 2;
	packet->flags = AV_PKT_FLAG_KEY;
	packet->pos = 99;
	ASSERT_TRUE(prepend_aud(packet));
	// Six bytes of delimiter and five of payload. The data pointer is read again from the packet,
	// since the longer payload may sit in a new buffer.
	ASSERT_EQ(packet->size, 11);
	EXPECT_EQ(Bytes(packet->data, packet->data + 6), Bytes(aud_bytes, aud_bytes + 6));
	EXPECT_EQ(Bytes(packet->data + 6, packet->data + 11), Bytes(idr, idr + 5));
	EXPECT_EQ(packet->pts, 10);
	EXPECT_EQ(packet->dts, 7);
	EXPECT_EQ(packet->duration, 3);
	EXPECT_EQ(packet->stream_index, 2);
	EXPECT_EQ(packet->flags, AV_PKT_FLAG_KEY);
	EXPECT_EQ(packet->pos, 99);
	EXPECT_TRUE(has_nal_type(packet->data, packet->size, 9));

	// Unref drops the payload but keeps the packet itself, which leaves a valid packet of size 0
	// for the next check.
	av_packet_unref(packet);
	EXPECT_FALSE(prepend_aud(packet)) << "empty packet";
	EXPECT_FALSE(prepend_aud(nullptr));
	av_packet_free(&packet);
}

TEST(MuxTimestamps, FixDts)
{
	const int64_t none = AV_NOPTS_VALUE;
	struct Case {
		int64_t pts, dts, last;
		int64_t want_pts, want_dts, want_last;
	};
	// A dts not above the last one becomes last + 1, and a pts below the new dts is raised to it:
	// 20/20 after 50 gives 51/51. The last value follows each dts written and stays put when there
	// is none.
	const Case cases[] = {
		{none, none, 5, none, none, 5}, // nothing without dts
		{10, 10, none, 10, 10, 10},     // first packet
		{40, 33, 33, 40, 34, 34},       // equal dts: +1
		{33, 33, 33, 34, 34, 34},       // pts raised to the new dts
		{20, 20, 50, 51, 51, 51},       // going back
		{none, 60, 50, none, 60, 60},   // no pts stays without
		{100, 67, 33, 100, 67, 67},     // in order: untouched
	};
	for (const auto &c : cases) {
		// fix_dts changes its arguments in place, so it gets copies and not the constant row.
		int64_t pts = c.pts, dts = c.dts, last = c.last;
		fix_dts(pts, dts, last);
		EXPECT_EQ(pts, c.want_pts);
		EXPECT_EQ(dts, c.want_dts);
		EXPECT_EQ(last, c.want_last);
	}
	EXPECT_EQ(rebase_timestamp(900, 900), 0);
	EXPECT_EQ(rebase_timestamp(none, 900), none);
	// Without a base there is nothing to subtract, and the timestamp passes through unchanged.
	EXPECT_EQ(rebase_timestamp(900, none), 900);
}

TEST(MuxBackoff, GrowsToFiveSeconds)
{
	const uint64_t s = 1000000000ULL;
	// The wait is one second per attempt, capped at five; attempt 0 goes out at once.
	EXPECT_EQ(reconnect_wait_ns(0), 0u);
	EXPECT_EQ(reconnect_wait_ns(1), 1 * s);
	EXPECT_EQ(reconnect_wait_ns(2), 2 * s);
	EXPECT_EQ(reconnect_wait_ns(4), 4 * s);
	EXPECT_EQ(reconnect_wait_ns(5), 5 * s);
	EXPECT_EQ(reconnect_wait_ns(6), 5 * s);
	EXPECT_EQ(reconnect_wait_ns(UINT32_MAX), 5 * s);
	EXPECT_EQ(reconnect_not_ready_wait_ns, s);
	EXPECT_EQ(retry_time_ns(10, 5), 15u);
	// The sum stops at the maximum. Wrapped round it would be 4999999998, a time long past, and
	// the retry would come at once.
	EXPECT_EQ(retry_time_ns(UINT64_MAX - 1, 5 * s), UINT64_MAX);
}

TEST(MuxWriteErrors, LostPeerReconnectsOthersLoseOnePacket)
{
	struct Case {
		int result;
		int io_error;
		bool stopping;
		WriteFailure want;
	};
	// A result of 0 wins over everything, even a set I/O error. Next come stopping and
	// AVERROR_EXIT, which are interruptions and not losses. Of the remaining codes only EINVAL and
	// AVERROR_INVALIDDATA cost a single packet, and only without an I/O error; an unknown code
	// counts as a lost connection.
	const Case cases[] = {
		{0, 0, false, WriteFailure::none},
		{0, AVERROR(EPIPE), false, WriteFailure::none},
		{AVERROR(EIO), 0, false, WriteFailure::connection_lost},
		{AVERROR(EPIPE), 0, false, WriteFailure::connection_lost},
		{AVERROR(ECONNRESET), 0, false, WriteFailure::connection_lost},
		{AVERROR_EOF, 0, false, WriteFailure::connection_lost},
		{AVERROR(ETIMEDOUT), 0, false, WriteFailure::connection_lost},
		{AVERROR_UNKNOWN, 0, false, WriteFailure::connection_lost},
		{AVERROR(EINVAL), 0, false, WriteFailure::packet_lost},
		{AVERROR_INVALIDDATA, 0, false, WriteFailure::packet_lost},
		// A sticky I/O error means the connection is gone whatever the code.
		{AVERROR(EINVAL), AVERROR(EPIPE), false, WriteFailure::connection_lost},
		{AVERROR(EPIPE), AVERROR(EPIPE), true, WriteFailure::interrupted},
		{AVERROR_EXIT, AVERROR_EXIT, false, WriteFailure::interrupted},
	};
	// The message shows the result alone, and EINVAL and EPIPE stand in more than one row: the
	// expected class tells which row failed.
	for (const auto &c : cases)
		EXPECT_EQ(classify_write_result(c.result, c.io_error, c.stopping), c.want) << c.result;
	EXPECT_STREQ(write_error_name(AVERROR(EPIPE)), "EPIPE");
	EXPECT_STREQ(write_error_name(AVERROR(EIO)), "EIO");
	EXPECT_STREQ(write_error_name(AVERROR_EOF), "EOF");
	// A code without a name of its own still gives a printable string, so the caller needs no null
	// check.
	EXPECT_STREQ(write_error_name(-123456), "error");
}

// The bitstream rules of each video codec the output carries: which
// container takes which codec, keyframes, delimiters and parameter sets of
// HEVC and AV1, and their codec headers turned into the units a receiver
// starts from.

#include <vector>

#include <gtest/gtest.h>

#include "mux/av1-units.hpp"
#include "mux/hevc-units.hpp"
#include "mux/video-codec.hpp"

extern "C" {
#include <libavutil/mem.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in the order given with nothing between them, so each part has to bring its own
// start code or size field.
Bytes cat(std::initializer_list<Bytes> parts)
{
	Bytes out;
	for (const Bytes &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// HEVC units behind a 4-byte start code: the two-byte header of `type`, then payload.
Bytes hevc_unit(int type, Bytes payload = {0xAA, 0xBB})
{
	// The type sits in bits 1 to 6 of the first header byte, hence the shift: IDR type 19 becomes
	// 0x26. The 0x01 after it means layer 0 and temporal id 0, because the stored field is the id
	// plus one.
	Bytes out = {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 0x01};
	out.insert(out.end(), payload.begin(), payload.end());
	return out;
}

// An AV1 OBU of `type` with its size field.
Bytes obu(int type, Bytes payload)
{
	// 0x02 is the flag for a size field, so a frame (type 6) starts with 0x32. The size is written
	// as one byte, which is valid LEB128 only for payloads under 128 bytes; a longer one needs its
	// size spelled out by hand, as the long key frame case does.
	Bytes out = {static_cast<uint8_t>((type << 3) | 0x02), static_cast<uint8_t>(payload.size())};
	out.insert(out.end(), payload.begin(), payload.end());
	return out;
}

// Type 2 with the size flag gives 0x12, and a temporal delimiter has no payload, so its size is 0.
const Bytes av1_td = {0x12, 0x00};
const Bytes av1_seq = obu(av1_obu_sequence_header, {0x00, 0x00, 0x00, 0x0a, 0x0b});
// The first payload byte is read from the top bit: show_existing_frame, two bits of frame_type,
// then show_frame. 0x10 is therefore 0, 00, 1, a shown key frame; 0x30 changes the type to 01, and
// 0x80 sets only the first bit.
const Bytes av1_key = obu(av1_obu_frame, {0x10, 0x42, 0x43});   // shown, KEY_FRAME
const Bytes av1_inter = obu(av1_obu_frame, {0x30, 0x42, 0x43}); // frame_type INTER_FRAME
const Bytes av1_shown = obu(av1_obu_frame_header, {0x80});      // show_existing_frame

// Runs header_parameter_sets and copies its result into a vector, so a case can compare bytes
// without handling ownership. A failure gives an empty vector, so callers read `ok` to tell the
// outcome.
Bytes taken(VideoCodec codec, const Bytes &header, bool *ok)
{
	uint8_t *out = nullptr;
	size_t size = 0;
	*ok = header_parameter_sets(codec, header.empty() ? nullptr : header.data(), header.size(), &out, &size);
	Bytes bytes = *ok ? Bytes(out, out + size) : Bytes{};
	// The buffer is the caller's to release, with libavutil's own call. av_free accepts null, so
	// this also holds when a failure left `out` untouched.
	av_free(out);
	return bytes;
}

} // namespace

TEST(VideoCodec, NamesAreTheHostsAndEachCodecHasItsFFmpegId)
{
	const struct {
		const char *name;
		VideoCodec codec;
		AVCodecID id;
		const char *title;
	} cases[] = {
		{"h264", VideoCodec::h264, AV_CODEC_ID_H264, "H.264"},
		{"hevc", VideoCodec::hevc, AV_CODEC_ID_HEVC, "HEVC"},
		{"av1", VideoCodec::av1, AV_CODEC_ID_AV1, "AV1"},
	};
	for (const auto &c : cases) {
		VideoCodec codec = VideoCodec::h264;
		ASSERT_TRUE(video_codec_from_name(c.name, &codec)) << c.name;
		EXPECT_EQ(codec, c.codec) << c.name;
		EXPECT_STREQ(video_codec_name(c.codec), c.name);
		EXPECT_STREQ(video_codec_title(c.codec), c.title);
		EXPECT_EQ(video_codec_id(c.codec), c.id) << c.name;
	}
	// Starts from a value other than the first enumerator used above, so a lookup that failed but
	// still wrote H.264 would show up in the check after the loop.
	VideoCodec codec = VideoCodec::hevc;
	// Names match exactly: upper case, the alias h265 and a trailing space are all turned down.
	for (const char *name : {"", "H264", "h265", "vp9", "aac", "av1 "})
		EXPECT_FALSE(video_codec_from_name(name, &codec)) << name;
	EXPECT_EQ(codec, VideoCodec::hevc) << "left as it was";
}

TEST(VideoCodec, WhichContainerCarriesWhichCodec)
{
	const struct {
		StreamProtocol protocol;
		VideoCodec codec;
		bool carried;
	} cases[] = {
		{StreamProtocol::rtmp, VideoCodec::h264, true},  {StreamProtocol::rtmp, VideoCodec::hevc, true},
		{StreamProtocol::rtmp, VideoCodec::av1, true},   {StreamProtocol::rtmps, VideoCodec::h264, true},
		{StreamProtocol::rtmps, VideoCodec::hevc, true}, {StreamProtocol::rtmps, VideoCodec::av1, true},
		{StreamProtocol::srt, VideoCodec::h264, true},   {StreamProtocol::srt, VideoCodec::hevc, true},
		{StreamProtocol::srt, VideoCodec::av1, false},   {StreamProtocol::none, VideoCodec::h264, false},
	};
	// An empty refusal text has to go with a carried pair, and a non-empty one with a refused
	// pair. Protocol `none` is checked only against protocol_carries.
	for (const auto &c : cases) {
		EXPECT_EQ(protocol_carries(c.protocol, c.codec), c.carried)
			<< static_cast<int>(c.protocol) << " " << video_codec_name(c.codec);
		if (c.protocol != StreamProtocol::none)
			EXPECT_EQ(codec_refusal(c.protocol, c.codec).empty(), c.carried) << video_codec_name(c.codec);
	}
	EXPECT_EQ(codec_refusal(StreamProtocol::srt, VideoCodec::av1),
		  "AV1 video cannot be sent over SRT: its MPEG-TS carries H.264 and HEVC only");
	// H.264 has its own codec id in classic FLV and needs no FourCC; HEVC and AV1 are signalled by
	// one.
	EXPECT_EQ(enhanced_rtmp_fourcc(VideoCodec::h264), nullptr);
	EXPECT_STREQ(enhanced_rtmp_fourcc(VideoCodec::hevc), "hvc1");
	EXPECT_STREQ(enhanced_rtmp_fourcc(VideoCodec::av1), "av01");
	EXPECT_STREQ(annexb_filter_name(VideoCodec::h264), "h264_mp4toannexb");
	EXPECT_STREQ(annexb_filter_name(VideoCodec::hevc), "hevc_mp4toannexb");
	// AV1 is made of OBUs with size fields and has no start code form, so there is no filter to
	// name.
	EXPECT_EQ(annexb_filter_name(VideoCodec::av1), nullptr);
}

TEST(VideoCodec, HevcUnitsKeyframesAndDelimiters)
{
	const Bytes idr = hevc_unit(hevc_type_idr_w_radl);
	const Bytes params = cat({hevc_unit(hevc_type_vps), hevc_unit(hevc_type_sps), hevc_unit(hevc_type_pps)});
	const Bytes aud(hevc_aud_bytes, hevc_aud_bytes + sizeof(hevc_aud_bytes));
	// The expected flags are framed, random_access, delimiter and parameter_sets, in that order.
	// The SPS without a VPS leaves parameter_sets false, so one set alone is not enough for HEVC.
	// The length-prefixed bytes 0, 0, 0, 4 contain no start code, so nothing counts as framed and
	// the IDR behind them is not seen.
	const struct {
		const char *what;
		Bytes bytes;
		VideoUnits expected;
	} cases[] = {
		{"IDR", idr, {true, true, false, false}},
		{"IDR without leading radl", hevc_unit(hevc_type_idr_n_lp), {true, true, false, false}},
		{"CRA", hevc_unit(hevc_type_cra), {true, true, false, false}},
		{"BLA", hevc_unit(hevc_type_bla_w_lp), {true, true, false, false}},
		{"reserved IRAP 22 is no picture to start from", hevc_unit(22), {true, false, false, false}},
		{"trailing picture", hevc_unit(1), {true, false, false, false}},
		{"AUD, VPS, SPS, PPS, IDR", cat({aud, params, idr}), {true, true, true, true}},
		{"SPS without VPS", cat({hevc_unit(hevc_type_sps), idr}), {true, true, false, false}},
		{"length-prefixed", {0, 0, 0, 4, 0x26, 0x01, 0xAA, 0xBB}, {false, false, false, false}},
		// H.264's IDR byte read as HEVC is type 50: nothing to start from.
		{"an H.264 IDR", {0, 0, 0, 1, 0x65, 0x88, 0x84}, {true, false, false, false}},
	};
	for (const auto &c : cases) {
		const VideoUnits u = scan_video_units(VideoCodec::hevc, c.bytes.data(), c.bytes.size());
		EXPECT_EQ(u.framed, c.expected.framed) << c.what;
		EXPECT_EQ(u.random_access, c.expected.random_access) << c.what;
		EXPECT_EQ(u.delimiter, c.expected.delimiter) << c.what;
		EXPECT_EQ(u.parameter_sets, c.expected.parameter_sets) << c.what;
	}
	const Bytes frame = cat({aud, params, idr});
	// Types are listed in stream order: AUD 35, VPS 32, SPS 33, PPS 34, IDR 19. The last argument
	// caps how many are listed, so 2 in the next check stops after the VPS.
	EXPECT_EQ(hevc_nal_types_string(frame.data(), frame.size(), 20), "[35,32,33,34,19]");
	EXPECT_EQ(video_unit_types_string(VideoCodec::hevc, frame.data(), frame.size(), 2), "[35,32]");
	// And the H.264 rules are H.264's.
	const Bytes h264 = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65, 0x88, 0x84};
	// The low five bits give the H.264 type: 0x09 is AUD 9, 0x67 is SPS 7 and 0x65 is IDR 5. An
	// SPS without a PPS already sets parameter_sets here, unlike the HEVC rule.
	const VideoUnits u = scan_video_units(VideoCodec::h264, h264.data(), h264.size());
	EXPECT_TRUE(u.framed && u.random_access && u.delimiter && u.parameter_sets);
	// Read as H.264, the HEVC IDR byte 0x26 has type 6 (0x26 & 0x1F), which is SEI and no
	// keyframe.
	EXPECT_FALSE(scan_video_units(VideoCodec::h264, idr.data(), idr.size()).random_access);
}

TEST(VideoCodec, HevcHeaderGivesVpsSpsPps)
{
	const Bytes vps = {0x40, 0x01, 0x0c, 0x01};
	const Bytes sps = {0x42, 0x01, 0x01, 0x01, 0x60};
	const Bytes pps = {0x44, 0x01, 0xc1};
	// Builds an hvcC record by hand: 22 fixed bytes, with version 1 in the first, then the number
	// of arrays in byte 22. The fixed fields in between stay zero, and the header is still
	// accepted.
	Bytes hvcc(22, 0);
	hvcc[0] = 1;
	hvcc.push_back(3);
	for (const Bytes *unit : {&vps, &sps, &pps}) {
		// Each array holds one unit: the completeness bit with the NAL type, a 16-bit count of 1,
		// then a 16-bit length. The VPS byte 0x40 gives type 32, so its array starts 0xA0, 0, 1,
		// 0, 4.
		hvcc.insert(hvcc.end(), {static_cast<uint8_t>(0x80 | ((*unit)[0] >> 1)), 0, 1, 0,
					 static_cast<uint8_t>(unit->size())});
		hvcc.insert(hvcc.end(), unit->begin(), unit->end());
	}
	const Bytes annexb = cat({{0, 0, 0, 1}, vps, {0, 0, 0, 1}, sps, {0, 0, 0, 1}, pps});
	bool ok = false;
	EXPECT_EQ(taken(VideoCodec::hevc, hvcc, &ok), annexb);
	EXPECT_TRUE(ok);
	// An Annex B header is taken as it is.
	EXPECT_EQ(taken(VideoCodec::hevc, annexb, &ok), annexb);
	EXPECT_TRUE(ok);

	// Each header breaks one rule. Twenty-two bytes end just before the array count; the unit past
	// the end claims 9 bytes and has 1; the cut array header follows a count of 2 but stops after
	// two bytes; and a record with zero arrays is well formed yet gives no parameter sets.
	const struct {
		const char *what;
		Bytes header;
	} broken[] = {
		{"empty", {}},
		{"shorter than the configuration", Bytes(22, 1)},
		{"unit past the end", cat({Bytes(hvcc.begin(), hvcc.begin() + 23), {0xa0, 0, 1, 0, 9, 0x42}})},
		{"array header past the end", cat({Bytes(hvcc.begin(), hvcc.begin() + 22), {2, 0xa0, 0}})},
		{"no units", cat({Bytes(hvcc.begin(), hvcc.begin() + 22), {0}})},
		{"neither hvcC nor Annex B", {2, 3, 4, 5}},
	};
	for (const auto &c : broken) {
		taken(VideoCodec::hevc, c.header, &ok);
		EXPECT_FALSE(ok) << c.what;
	}
}

TEST(VideoCodec, Av1ObusKeyFramesAndTheSequenceHeader)
{
	// In the last case 0x36 sets both the extension and size flags, so an extension byte comes
	// before the size. The size 0x81, 0x01 is 1 + 1 * 128 = 129, matching the payload. Its zero
	// bytes read as a key frame with show_frame clear, which still counts as random access. The
	// 0x32 case claims 9 bytes but has 1, and 0x92 has the top bit set.
	const struct {
		const char *what;
		Bytes bytes;
		VideoUnits expected;
	} cases[] = {
		{"delimiter, sequence header, key frame", cat({av1_td, av1_seq, av1_key}), {true, true, true, true}},
		{"key frame alone", av1_key, {true, true, false, false}},
		{"inter frame", cat({av1_td, av1_inter}), {true, false, true, false}},
		{"an earlier frame shown again", cat({av1_td, av1_shown}), {true, false, true, false}},
		{"frame header of a key frame", obu(av1_obu_frame_header, {0x10}), {true, true, false, false}},
		{"size past the end", {0x32, 0x09, 0x10}, {false, false, false, false}},
		{"forbidden bit", {0x92, 0x00}, {false, false, false, false}},
		{"empty", {}, {false, false, false, false}},
		// Two-byte LEB128 size and an extension byte.
		{"long key frame with extension",
		 cat({{static_cast<uint8_t>((av1_obu_frame << 3) | 0x06), 0x00, 0x81, 0x01}, Bytes(129, 0x00)}),
		 {true, true, false, false}},
	};
	for (const auto &c : cases) {
		const VideoUnits u = scan_video_units(VideoCodec::av1, c.bytes.data(), c.bytes.size());
		EXPECT_EQ(u.framed, c.expected.framed) << c.what;
		EXPECT_EQ(u.random_access, c.expected.random_access) << c.what;
		EXPECT_EQ(u.delimiter, c.expected.delimiter) << c.what;
		EXPECT_EQ(u.parameter_sets, c.expected.parameter_sets) << c.what;
	}

	// The sequence header from an av1C record or from OBUs.
	const Bytes av1c = cat({{0x81, 0x08, 0x0c, 0x00}, av1_seq});
	bool ok = false;
	// The OBUs of an av1C record start after its four fixed bytes, and the result is the sequence
	// header with its own OBU header and size field.
	EXPECT_EQ(taken(VideoCodec::av1, av1c, &ok), av1_seq);
	EXPECT_TRUE(ok);
	// Given plain OBUs, the temporal delimiter is dropped and only the sequence header is
	// returned.
	EXPECT_EQ(taken(VideoCodec::av1, cat({av1_td, av1_seq}), &ok), av1_seq);
	EXPECT_TRUE(ok);
	taken(VideoCodec::av1, cat({av1_td, av1_key}), &ok);
	EXPECT_FALSE(ok) << "no sequence header";
	taken(VideoCodec::av1, {0x81, 0x08, 0x0c}, &ok);
	EXPECT_FALSE(ok) << "av1C without OBUs";
	const Bytes frame = cat({av1_td, av1_seq, av1_key});
	// The frame is labelled by its frame type, not its OBU type, so the label `key` depends on the
	// payload byte 0x10.
	EXPECT_EQ(video_unit_types_string(VideoCodec::av1, frame.data(), frame.size(), 20), "[td,seq,key]");
	const DelimiterBytes delimiter = video_delimiter(VideoCodec::av1);
	EXPECT_EQ(Bytes(delimiter.data, delimiter.data + delimiter.size), av1_td);
}

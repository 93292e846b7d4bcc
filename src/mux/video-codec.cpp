/*
 * Answers, for one codec at a time, what it is called, which protocols carry it and what its
 * packets contain. Packet and header bytes go to the H.264, HEVC or AV1 parser, and the parser's
 * own result is turned into the shared VideoUnits flags, so callers need no codec-specific checks.
 * Nothing is kept between calls, so they may come in any order.
 */
#include "mux/video-codec.hpp"

#include <cstring>

extern "C" {
#include <libavformat/version.h>
#include <libavutil/mem.h>
}

#include "mux/av1-units.hpp"
#include "mux/hevc-units.hpp"
#include "mux/nal-units.hpp"

namespace {

// libavformat's FLV muxer writes HEVC and AV1 as Enhanced RTMP from 60.16.100 (FFmpeg 6.1) on.
constexpr bool flv_is_enhanced = LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 16, 100);

// On success the caller owns *out and frees it with av_free; when the allocation fails, neither
// output is written.
bool copy_units(const uint8_t *data, size_t size, uint8_t **out, size_t *out_size)
{
	// FFmpeg's bit readers may read past the end of their input, so the tail has to exist and be
	// zero. A 40-byte header takes 104 bytes, while *out_size stays 40.
	auto *buffer = static_cast<uint8_t *>(av_malloc(size + 64));
	if (!buffer)
		return false;
	memcpy(buffer, data, size);
	memset(buffer + size, 0, 64);
	*out = buffer;
	*out_size = size;
	return true;
}

} // namespace

bool video_codec_from_name(const std::string &name, VideoCodec *codec)
{
	// Comparing with video_codec_name keeps both directions in step. The match is exact: "H264"
	// gives false and leaves *codec as it was. A new codec has to be added to this list too.
	for (VideoCodec c : {VideoCodec::h264, VideoCodec::hevc, VideoCodec::av1}) {
		if (name == video_codec_name(c)) {
			*codec = c;
			return true;
		}
	}
	return false;
}

const char *video_codec_name(VideoCodec codec)
{
	switch (codec) {
	case VideoCodec::h264:
		return "h264";
	case VideoCodec::hevc:
		return "hevc";
	case VideoCodec::av1:
		return "av1";
	}
	return "";
}

const char *video_codec_title(VideoCodec codec)
{
	switch (codec) {
	case VideoCodec::h264:
		return "H.264";
	case VideoCodec::hevc:
		return "HEVC";
	case VideoCodec::av1:
		return "AV1";
	}
	return "";
}

AVCodecID video_codec_id(VideoCodec codec)
{
	switch (codec) {
	case VideoCodec::h264:
		return AV_CODEC_ID_H264;
	case VideoCodec::hevc:
		return AV_CODEC_ID_HEVC;
	case VideoCodec::av1:
		return AV_CODEC_ID_AV1;
	}
	return AV_CODEC_ID_NONE;
}

bool protocol_carries(StreamProtocol protocol, VideoCodec codec)
{
	switch (protocol) {
	case StreamProtocol::rtmp:
	case StreamProtocol::rtmps:
		// The version test is made at compile time, against the FFmpeg headers built with, not the
		// library loaded at run time.
		return codec == VideoCodec::h264 || flv_is_enhanced;
	case StreamProtocol::srt:
		return codec == VideoCodec::h264 || codec == VideoCodec::hevc;
	case StreamProtocol::none:
		return false;
	}
	return false;
}

std::string codec_refusal(StreamProtocol protocol, VideoCodec codec)
{
	// Without a protocol there is nothing to refuse, so an empty text does not prove that
	// protocol_carries is true.
	if (protocol_carries(protocol, codec) || protocol == StreamProtocol::none)
		return "";
	const std::string title = video_codec_title(codec);
	if (protocol == StreamProtocol::srt)
		return title + " video cannot be sent over SRT: its MPEG-TS carries H.264 and HEVC only";
	return title + " video cannot be sent over RTMP with this FFmpeg: its FLV muxer carries H.264 only";
}

const char *enhanced_rtmp_fourcc(VideoCodec codec)
{
	switch (codec) {
	case VideoCodec::h264:
		return nullptr;
	case VideoCodec::hevc:
		return "hvc1";
	case VideoCodec::av1:
		return "av01";
	}
	return nullptr;
}

const char *annexb_filter_name(VideoCodec codec)
{
	switch (codec) {
	case VideoCodec::h264:
		return "h264_mp4toannexb";
	case VideoCodec::hevc:
		return "hevc_mp4toannexb";
	case VideoCodec::av1:
		return nullptr;
	}
	return nullptr;
}

VideoUnits scan_video_units(VideoCodec codec, const uint8_t *data, size_t size)
{
	VideoUnits units;
	switch (codec) {
	case VideoCodec::h264: {
		// Without a leading start code all flags stay false, so a length-prefixed keyframe does
		// not count as random access until it has been converted.
		units.framed = is_annexb(data, size);
		if (!units.framed)
			return units;
		// The mask tells which types occur, not their order or number. Units 9,7,8,5 set all three
		// flags below: 5 is the IDR, 9 the delimiter, 7 the SPS.
		const uint32_t types = nal_type_mask(data, size);
		units.random_access = mask_has(types, nal_type_idr);
		units.delimiter = mask_has(types, nal_type_aud);
		units.parameter_sets = mask_has(types, nal_type_sps);
		return units;
	}
	case VideoCodec::hevc: {
		units.framed = is_annexb(data, size);
		if (!units.framed)
			return units;
		// HEVC unit types have six bits (0 to 63), so this mask needs 64 bits where H.264's
		// five-bit types fit in 32.
		const uint64_t types = hevc_nal_type_mask(data, size);
		units.random_access = hevc_mask_has_random_access(types);
		units.delimiter = hevc_mask_has(types, hevc_type_aud);
		units.parameter_sets = hevc_mask_has(types, hevc_type_vps) && hevc_mask_has(types, hevc_type_sps);
		return units;
	}
	case VideoCodec::av1: {
		const Av1Units obus = scan_av1_units(data, size);
		// There is no early return here: the other flags are taken over even when parsing failed,
		// so read them together with framed.
		units.framed = obus.parsed;
		units.random_access = obus.key_frame;
		units.delimiter = obus.delimiter;
		units.parameter_sets = obus.sequence_header;
		return units;
	}
	}
	return units;
}

DelimiterBytes video_delimiter(VideoCodec codec)
{
	switch (codec) {
	case VideoCodec::h264:
		return {aud_bytes, sizeof(aud_bytes)};
	case VideoCodec::hevc:
		return {hevc_aud_bytes, sizeof(hevc_aud_bytes)};
	case VideoCodec::av1:
		return {av1_temporal_delimiter, sizeof(av1_temporal_delimiter)};
	}
	return {aud_bytes, sizeof(aud_bytes)};
}

bool header_parameter_sets(VideoCodec codec, const uint8_t *header, size_t size, uint8_t **out, size_t *out_size)
{
	if (!out || !out_size)
		return false;
	*out = nullptr;
	*out_size = 0;
	if (!header || size == 0)
		return false;
	switch (codec) {
	case VideoCodec::h264:
		// An avcC record begins with its version byte, 1, and Annex B with a zero byte. So 01 64
		// 00 is converted, and 00 00 00 01 67 is copied as it is. The hvcC case below works the
		// same way.
		if (header[0] == 1)
			return avcc_to_annexb(header, size, out, out_size);
		return is_annexb(header, size) && copy_units(header, size, out, out_size);
	case VideoCodec::hevc:
		if (header[0] == 1)
			return hvcc_to_annexb(header, size, out, out_size);
		return is_annexb(header, size) && copy_units(header, size, out, out_size);
	case VideoCodec::av1:
		return av1_sequence_header(header, size, out, out_size);
	}
	return false;
}

std::string video_unit_types_string(VideoCodec codec, const uint8_t *data, size_t size, size_t limit)
{
	switch (codec) {
	case VideoCodec::h264:
		return nal_types_string(data, size, limit);
	case VideoCodec::hevc:
		return hevc_nal_types_string(data, size, limit);
	case VideoCodec::av1: {
		// Built from flags, so the words have a fixed order and no repeats, whatever `limit` is: a
		// keyframe with everything gives "[td,seq,key]", a packet with none of them "[]".
		std::string list;
		const Av1Units units = scan_av1_units(data, size);
		if (units.delimiter)
			list += "td";
		if (units.sequence_header)
			list += list.empty() ? "seq" : ",seq";
		if (units.key_frame)
			list += list.empty() ? "key" : ",key";
		return "[" + list + "]";
	}
	}
	return "[]";
}

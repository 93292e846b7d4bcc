#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "mux/destination.hpp"

// The video codecs the output carries, and what each one's bitstream rules
// (nal-units for H.264, hevc-units, av1-units) mean for the container, the
// keyframe gates, the SRT clean start and the drops under congestion.
enum class VideoCodec { h264, hevc, av1 };

// The host's name of a codec ("h264", "hevc", "av1"), as obs_encoder_get_codec
// gives it; false for any other.
bool video_codec_from_name(const std::string &name, VideoCodec *codec);
const char *video_codec_name(VideoCodec codec);
// "H.264", "HEVC", "AV1".
const char *video_codec_title(VideoCodec codec);
AVCodecID video_codec_id(VideoCodec codec);

// Whether the container of `protocol` carries `codec`: FLV (RTMP) every one
// of them (HEVC and AV1 as Enhanced RTMP, which libavformat's FLV muxer
// writes from 6.1 on), MPEG-TS (SRT) H.264 and HEVC (libavformat has no AV1
// mapping for it).
bool protocol_carries(StreamProtocol protocol, VideoCodec codec);
// Why not, for the log and the output's last error; empty when it does.
std::string codec_refusal(StreamProtocol protocol, VideoCodec codec);

// The FourCC an Enhanced RTMP client announces for `codec`; null for H.264,
// which needs none.
const char *enhanced_rtmp_fourcc(VideoCodec codec);

// The filter that turns length-prefixed packets into Annex B; null for AV1.
const char *annexb_filter_name(VideoCodec codec);

// What a video packet's bytes say, in the terms the gates use.
struct VideoUnits {
	// H.264 and HEVC: the bytes begin with a start code. AV1: they parse as OBUs.
	bool framed = false;
	// A picture a decoder can begin with: an IDR (H.264), a BLA, IDR or CRA
	// (HEVC), a key frame shown (AV1).
	bool random_access = false;
	// An access unit delimiter (AV1: a temporal delimiter).
	bool delimiter = false;
	// What a decoder needs before the first picture: an SPS (H.264), a VPS
	// and an SPS (HEVC), the sequence header (AV1).
	bool parameter_sets = false;
};
VideoUnits scan_video_units(VideoCodec codec, const uint8_t *data, size_t size);

// The delimiter this output puts in front of an access unit without one.
struct DelimiterBytes {
	const uint8_t *data;
	size_t size;
};
DelimiterBytes video_delimiter(VideoCodec codec);

// The parameter sets of a codec header in the form packets have (Annex B
// units; AV1 the sequence header OBU), for the head of the first keyframe
// of an SRT connection: from avcC or hvcC, or the header itself when it
// already is Annex B. On success *out is a new av_malloc buffer (64 bytes of
// padding beyond *out_size) that the caller frees with av_free.
bool header_parameter_sets(VideoCodec codec, const uint8_t *header, size_t size, uint8_t **out, size_t *out_size);

// "[9,7,8,5]": the unit types of up to `limit` units (AV1: OBU types), for log lines.
std::string video_unit_types_string(VideoCodec codec, const uint8_t *data, size_t size, size_t limit);

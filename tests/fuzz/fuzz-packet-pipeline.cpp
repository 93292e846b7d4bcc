// A sequence of host packets, as the fuzzer makes them, through the packet
// pipeline and the queue's gates of a real RTMP (FLV) or SRT (MPEG-TS)
// container, H.264 or HEVC (and AV1 over RTMP), and from the queue into the
// muxer writing to memory.

#include <cstdint>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <util/base.h>

#include "mux/container.hpp"
#include "mux/connect-target.hpp"
#include "mux/connection.hpp"
#include "mux/destination.hpp"
#include "mux/packet-pipeline.hpp"
#include "mux/video-codec.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

// A real x264 avcC record and the same parameter sets in Annex B form.
const uint8_t sps[] = {0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9, 0x40, 0x5a, 0x05, 0xbb, 0x01, 0x10, 0x00,
		       0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xc0, 0xf1, 0x83, 0x19, 0x60};
const uint8_t pps[] = {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};
const uint8_t aac_header[] = {0x11, 0x90};

std::vector<uint8_t> avcc_header()
{
	std::vector<uint8_t> h = {1, sps[1], sps[2], sps[3], 0xff, 0xe1, 0, sizeof(sps)};
	h.insert(h.end(), sps, sps + sizeof(sps));
	h.insert(h.end(), {1, 0, sizeof(pps)});
	h.insert(h.end(), pps, pps + sizeof(pps));
	return h;
}

std::vector<uint8_t> annexb_header()
{
	std::vector<uint8_t> h = {0, 0, 0, 1};
	h.insert(h.end(), sps, sps + sizeof(sps));
	h.insert(h.end(), {0, 0, 0, 1});
	h.insert(h.end(), pps, pps + sizeof(pps));
	return h;
}

// x265's and SVT-AV1's codec headers of a small picture: the muxers read them.
const uint8_t hevc_units[] = {0,    0,    0,    1,    0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x04, 0x08, 0x00, 0x00, 0x03,
			      0x00, 0x9e, 0x08, 0x00, 0x00, 0x03, 0x00, 0x00, 0x3c, 0x95, 0x98, 0x09, 0,    0,    0,
			      1,    0x42, 0x01, 0x01, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00, 0x9e, 0x08, 0x00, 0x00, 0x03,
			      0x00, 0x00, 0x3c, 0x90, 0x02, 0x04, 0x02, 0x02, 0xcb, 0x2b, 0x34, 0x92, 0x65, 0x78, 0x0b,
			      0x70, 0x20, 0x20, 0x00, 0x40, 0x00, 0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x07, 0x82, 0x00,
			      0,    0,    0,    1,    0x44, 0x01, 0xc1, 0x72, 0x86, 0x0c, 0x42, 0x24};
const uint8_t av1_sequence_header[] = {0x0a, 0x0b, 0x02, 0x00, 0x00, 0x05, 0x59, 0xff, 0xff, 0x8d, 0x5f, 0x30, 0x08};

void quiet(int, const char *, va_list, void *) {}

// The bytes of one video packet: fuzzer bytes, optionally in Annex B units
// with the NAL types the gates look for.
std::vector<uint8_t> video_bytes(FuzzedDataProvider &in, VideoCodec codec)
{
	std::vector<uint8_t> out;
	int units = in.ConsumeIntegralInRange<int>(0, 4);
	for (int u = 0; u < units; u++) {
		if (codec == VideoCodec::av1) {
			// OBUs with their size fields: delimiter, sequence header, frames.
			static const uint8_t types[] = {0x12, 0x0a, 0x32, 0x1a};
			out.push_back(types[in.ConsumeIntegralInRange<size_t>(0, sizeof(types) - 1)]);
			out.push_back(in.ConsumeIntegralInRange<uint8_t>(0, 8));
			continue;
		}
		static const uint8_t h264_types[] = {0x09, 0x67, 0x68, 0x65, 0x41, 0x06};
		// AUD, VPS, SPS, PPS, IDR, CRA, a trailing picture, SEI.
		static const uint8_t hevc_types[] = {0x46, 0x40, 0x42, 0x44, 0x26, 0x2a, 0x02, 0x4e};
		if (in.ConsumeBool())
			out.insert(out.end(), {0, 0, 0, 1});
		else
			out.insert(out.end(), {0, 0, 1});
		if (codec == VideoCodec::hevc) {
			out.push_back(hevc_types[in.ConsumeIntegralInRange<size_t>(0, sizeof(hevc_types) - 1)]);
			out.push_back(0x01);
		} else {
			out.push_back(h264_types[in.ConsumeIntegralInRange<size_t>(0, sizeof(h264_types) - 1)]);
		}
	}
	std::vector<uint8_t> tail = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
	out.insert(out.end(), tail.begin(), tail.end());
	return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	base_set_log_handler(quiet, nullptr);
	av_log_set_level(AV_LOG_QUIET);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider in(data, size);
	const bool srt = in.ConsumeBool();
	const bool avcc = in.ConsumeBool();
	const uint8_t track_mask = in.ConsumeIntegral<uint8_t>() | 1;
	VideoCodec codec = static_cast<VideoCodec>(in.ConsumeIntegralInRange<int>(0, 2));
	if (srt && codec == VideoCodec::av1)
		codec = VideoCodec::hevc; // refused: no container is made

	std::vector<uint8_t> header = avcc ? avcc_header() : annexb_header();
	if (codec == VideoCodec::hevc)
		header.assign(hevc_units, hevc_units + sizeof(hevc_units));
	else if (codec == VideoCodec::av1)
		header.assign(av1_sequence_header, av1_sequence_header + sizeof(av1_sequence_header));
	ContainerParams params;
	params.video_codec = codec;
	params.video_header = header.data();
	params.video_header_size = header.size();
	params.width = 1080;
	params.height = 1920;
	for (size_t t = 0; t < audio_track_count; t++) {
		if (track_mask & (1u << t)) {
			params.audio_headers[t] = aac_header;
			params.audio_header_sizes[t] = sizeof(aac_header);
		}
	}
	std::atomic<bool> stopping{false};
	const char *error = nullptr;
	std::unique_ptr<Connection> conn =
		Connection::create(params,
				   srt ? make_destination("srt://127.0.0.1:9?mode=caller", "")
				       : make_destination("rtmp://127.0.0.1/live", "key"),
				   &stopping, nullptr, &error);
	if (!conn)
		__builtin_trap();
	AVFormatContext *ctx = conn->context();
	if (avio_open_dyn_buf(&ctx->pb) < 0)
		return 0;
	if (avformat_write_header(ctx, nullptr) < 0)
		__builtin_trap();

	PacketPath path; // no output: failures are only remembered

	int64_t video_ts = in.ConsumeIntegralInRange<int64_t>(-100, 100);
	int64_t audio_ts = in.ConsumeIntegralInRange<int64_t>(-4096, 4096);
	while (in.remaining_bytes() > 0) {
		if (in.ConsumeBool()) {
			std::vector<uint8_t> bytes = video_bytes(in, codec);
			video_ts += in.ConsumeIntegralInRange<int64_t>(-2, 3);
			int64_t dts = video_ts - in.ConsumeIntegralInRange<int64_t>(0, 2);
			if (in.ConsumeIntegralInRange<int>(0, 15) == 0)
				dts = INT64_MIN; // AV_NOPTS_VALUE from a confused encoder
			encoder_packet packet = {};
			packet.type = OBS_ENCODER_VIDEO;
			packet.data = bytes.data();
			packet.size = bytes.size();
			packet.pts = video_ts;
			packet.dts = dts;
			packet.timebase_num = 1;
			packet.timebase_den = 30;
			packet.keyframe = in.ConsumeBool();
			send_packet(*conn, path, packet);
		} else {
			std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 32));
			size_t track = in.ConsumeIntegralInRange<size_t>(0, 7);
			audio_ts += in.ConsumeIntegralInRange<int64_t>(-1024, 2048);
			encoder_packet packet = {};
			packet.type = OBS_ENCODER_AUDIO;
			packet.data = bytes.data();
			packet.size = bytes.size();
			packet.pts = audio_ts;
			packet.dts = audio_ts;
			packet.timebase_num = 1;
			packet.timebase_den = 48000;
			packet.track_idx = track;
			send_packet(*conn, path, packet);
		}
		// The write thread's part: into the muxer, whatever it makes of it.
		while (AvPacketPtr packet = conn->queue().try_pop()) {
			av_interleaved_write_frame(ctx, packet.get());
		}
	}
	av_write_trailer(ctx);
	uint8_t *buffer = nullptr;
	avio_close_dyn_buf(ctx->pb, &buffer);
	ctx->pb = nullptr;
	av_free(buffer);
	return 0;
}

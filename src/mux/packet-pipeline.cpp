#include "mux/packet-pipeline.hpp"

#include <cstdint>
#include <cstring>

#include <obs.h>

#include "mux/connection.hpp"
#include "mux/packet-buffers.hpp"
#include "mux/nal-units.hpp"
#include "mux/video-codec.hpp"
#include "mux/timestamps.hpp"
#include "base/module-log.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

namespace {

constexpr auto ts_rounding = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);

int64_t rescale(int64_t ts, AVRational from, AVRational to)
{
	return av_rescale_q_rnd(ts, from, to, ts_rounding);
}

// The first failure ends the packet path; its owner reports it.
void fail(PacketPath &path, const char *text)
{
	if (path.failed)
		return;
	path.failed = true;
	path.error = text;
}

AVRational frame_rate_base(const PacketPath &path)
{
	int num = path.fps_num ? static_cast<int>(path.fps_num) : 30;
	int den = path.fps_den ? static_cast<int>(path.fps_den) : 1;
	return AVRational{den, num};
}

// The host counts a packet's timestamps in ticks of 1/den; num is the length
// of one frame in those ticks (the rate's denominator times the encoder's
// frame-rate divisor), not part of the time base. The frame period when the
// host gave none.
AVRational source_base(const PacketPath &path, int32_t num, int32_t den)
{
	if (num <= 0 || den <= 0)
		return frame_rate_base(path);
	return AVRational{1, den};
}

// A payload buffer of the output's pool, or one of its own without a pool.
bool allocate_payload(PacketBufferPool *buffers, AVPacket *packet, size_t size)
{
	if (size > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
		return false;
	return buffers ? buffers->allocate(packet, size) : av_new_packet(packet, static_cast<int>(size)) == 0;
}

// What goes in front of a video packet's bytes: the codec's access unit
// delimiter and the stream's parameter sets, each when wanted.
struct Prefix {
	DelimiterBytes delimiter{nullptr, 0};
	const uint8_t *units = nullptr;
	size_t units_size = 0;
	// The units, taken from the codec header.
	AvBufferPtr converted;

	size_t size() const { return delimiter.size + units_size; }
};

// The one copy of a packet's bytes, with `prefix` in front, in a payload
// buffer of the output. A held packet's copy (`held`, which `data` lies in)
// goes on as it is when nothing goes in front.
AvPacketPtr copy_packet(PacketPath &path, const uint8_t *data, size_t size, const Prefix &prefix, AvPacketPtr held,
			const char *alloc_error, const char *new_error)
{
	const size_t prefix_size = prefix.size();
	if (held && prefix_size == 0)
		return held;
	AvPacketPtr packet = make_packet();
	if (!packet) {
		fail(path, alloc_error);
		return nullptr;
	}
	if (size > SIZE_MAX - prefix_size || !allocate_payload(path.buffers, packet.get(), prefix_size + size)) {
		fail(path, new_error);
		return nullptr;
	}
	uint8_t *out = packet->data;
	if (prefix.delimiter.size) {
		memcpy(out, prefix.delimiter.data, prefix.delimiter.size);
		out += prefix.delimiter.size;
	}
	if (prefix.units_size) {
		memcpy(out, prefix.units, prefix.units_size);
		out += prefix.units_size;
	}
	memcpy(out, data, size);
	return packet;
}

void fill_missing_timestamps(Connection &conn, AVPacket *packet)
{
	const int64_t last = conn.timeline.last_video_dts;
	if (packet->dts == AV_NOPTS_VALUE)
		packet->dts = last == AV_NOPTS_VALUE ? 0 : last + packet->duration;
	if (packet->pts == AV_NOPTS_VALUE)
		packet->pts = packet->dts;
}

// The keyframe that may start the connection becomes its time origin; until
// the queue accepts one, every keyframe takes it anew.
void take_video_origin(Connection &conn, const AVPacket *packet)
{
	if (conn.gates.video_started)
		return;
	conn.timeline.first_video_pts = packet->pts;
	conn.timeline.first_video_dts = packet->dts;
	conn.timeline.last_video_dts = AV_NOPTS_VALUE;
}

// Every stream of a connection counts from the same instant: the origin's
// decode time. Subtracting one origin keeps video and audio in sync.
void rebase_video(Connection &conn, AVPacket *packet)
{
	packet->pts = rebase_timestamp(packet->pts, conn.timeline.first_video_dts);
	packet->dts = rebase_timestamp(packet->dts, conn.timeline.first_video_dts);
}

VideoUnits packet_units(const Connection &conn, const AVPacket *packet)
{
	return scan_video_units(conn.video_codec(), packet->data,
				packet->size > 0 ? static_cast<size_t>(packet->size) : 0);
}

void log_ready(const Connection &conn, const char *path, const AVPacket *packet)
{
	const VideoUnits units = packet_units(conn, packet);
	nb_log(LOG_INFO, "%s-ready: key=%d pts=%lld dts=%lld dur=%lld annexb=%d idr=%d aud=%d size=%d", path,
	       (packet->flags & AV_PKT_FLAG_KEY) ? 1 : 0, lld(packet->pts), lld(packet->dts), lld(packet->duration),
	       units.framed, units.random_access, units.delimiter, packet->size);
}

// The parameter sets (H.264: SPS and PPS; HEVC: VPS, SPS and PPS) for the
// head of the first keyframe when it does not carry its own, from the
// stream's codec header: converted from avcC or hvcC, or as they are when
// the header already is Annex B.
bool parameter_sets(const Connection &conn, const VideoUnits &packet, Prefix &prefix)
{
	if (packet.parameter_sets)
		return false;
	uint8_t *units = nullptr;
	size_t units_size = 0;
	const bool taken = header_parameter_sets(conn.video_codec(), conn.video_header().data(),
						 conn.video_header().size(), &units, &units_size);
	prefix.converted.reset(units);
	if (!taken || units_size == 0)
		return false;
	prefix.units = units;
	prefix.units_size = units_size;
	return true;
}

// Annex B video for SRT, its delimiter and parameter sets already in front
// (`injected` bytes of the latter).
void send_direct(Connection &conn, AvPacketPtr packet, bool key, size_t injected)
{
	if (key) {
		packet->flags |= AV_PKT_FLAG_KEY;
		take_video_origin(conn, packet.get());
	}
	rebase_video(conn, packet.get());
	if (injected)
		nb_log(LOG_INFO, "injected SPS/PPS on first direct annexb IDR: spspps_bytes=%d total=%d",
		       static_cast<int>(injected), packet->size);
	fix_dts(packet->pts, packet->dts, conn.timeline.last_video_dts);
	log_ready(conn, "direct", packet.get());
	conn.enqueue(std::move(packet), true);
}

void send_filtered(Connection &conn, PacketPath &path, AvPacketPtr packet, bool keyframe, int64_t frame_duration)
{
	char text[256];
	int rc = av_bsf_send_packet(conn.bsf(), packet.get());
	packet.reset();
	if (rc < 0) {
		av_strerror(rc, text, sizeof(text));
		nb_log(LOG_ERROR, "av_bsf_send_packet(video) failed: %s (code=%d)", text, rc);
		fail(path, "video Annex B conversion failed");
		return;
	}
	for (;;) {
		AvPacketPtr out = make_packet();
		if (!out) {
			fail(path, "av_packet_alloc(video/filt) failed");
			return;
		}
		rc = av_bsf_receive_packet(conn.bsf(), out.get());
		if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
			return;
		if (rc < 0) {
			av_strerror(rc, text, sizeof(text));
			nb_log(LOG_ERROR, "av_bsf_receive_packet(video) failed: %s (code=%d)", text, rc);
			fail(path, "video Annex B receive failed");
			return;
		}
		out->stream_index = conn.video().index;
		if (out->duration <= 0)
			out->duration = frame_duration;
		fill_missing_timestamps(conn, out.get());
		const VideoUnits units = packet_units(conn, out.get());
		if (keyframe || units.random_access) {
			out->flags |= AV_PKT_FLAG_KEY;
			if (!conn.gates.video_started) {
				take_video_origin(conn, out.get());
				conn.gates.video_started = true;
			}
		}
		rebase_video(conn, out.get());
		const DelimiterBytes delimiter = video_delimiter(conn.video_codec());
		if (!units.delimiter && !prepend_bytes(out.get(), delimiter.data, delimiter.size)) {
			fail(path, "failed to prepend AUD");
			return;
		}
		fix_dts(out->pts, out->dts, conn.timeline.last_video_dts);
		log_ready(conn, "bsf", out.get());
		conn.enqueue(std::move(out), true);
	}
}

void send_video(Connection &conn, PacketPath &path, const encoder_packet &in, AvPacketPtr held)
{
	const uint8_t *data = in.data;
	const size_t size = in.size;
	if (path.failed || !conn.video().present || !data || size == 0)
		return;
	const bool srt = conn.srt();
	const AVRational source = source_base(path, in.timebase_num, in.timebase_den);
	const AVRational target = conn.video().time_base;

	int64_t frame_duration = av_rescale_q(1, frame_rate_base(path), target);
	if (frame_duration <= 0)
		frame_duration = 3000;

	// SRT's Annex B video: what a receiver needs in front of the host's
	// bytes goes into the same copy.
	const VideoUnits units = srt ? scan_video_units(conn.video_codec(), data, size) : VideoUnits{};
	const bool direct = srt && units.framed && annexb_filter_name(conn.video_codec());
	bool key = in.keyframe;
	Prefix prefix;
	if (direct) {
		key = key || units.random_access;
		if (!units.delimiter)
			prefix.delimiter = video_delimiter(conn.video_codec());
		if (key && !conn.gates.video_started)
			parameter_sets(conn, units, prefix);
	}

	AvPacketPtr packet = copy_packet(path, data, size, prefix, std::move(held), "av_packet_alloc(video/src) failed",
					 "av_new_packet(video/src) failed");
	if (!packet)
		return;
	packet->stream_index = conn.video().index;
	packet->pts = rescale(in.pts, source, target);
	packet->dts = rescale(in.dts, source, target);

	int64_t duration = 0;
	if (srt) {
		duration =
			av_rescale_q(in.timebase_num > 0 && in.timebase_den > 0 ? in.timebase_num : 1, source, target);
		if (duration < 1)
			duration = 1;
	}
	packet->duration = duration > 0 ? duration : frame_duration;
	fill_missing_timestamps(conn, packet.get());
	if (in.keyframe)
		packet->flags |= AV_PKT_FLAG_KEY;

	if (direct) {
		send_direct(conn, std::move(packet), key, prefix.units_size);
		return;
	}
	if (srt && conn.bsf()) {
		send_filtered(conn, path, std::move(packet), in.keyframe, frame_duration);
		return;
	}
	if (in.keyframe)
		take_video_origin(conn, packet.get());
	rebase_video(conn, packet.get());
	fix_dts(packet->pts, packet->dts, conn.timeline.last_video_dts);
	conn.enqueue(std::move(packet), true);
}

void send_audio(Connection &conn, PacketPath &path, const encoder_packet &in, AvPacketPtr held)
{
	const size_t track = in.track_idx;
	if (path.failed || !in.data || in.size == 0 || track >= audio_track_count || !conn.gates.video_started ||
	    !conn.audio(track).present)
		return;
	const StreamInfo &stream = conn.audio(track);
	const bool srt = conn.srt();
	const AVRational target = stream.time_base;
	int rate = stream.sample_rate > 0 ? stream.sample_rate : 48000;
	const AVRational source = (in.timebase_num > 0 && in.timebase_den > 0) ? AVRational{1, in.timebase_den}
									       : AVRational{1, rate};

	AvPacketPtr packet = copy_packet(path, in.data, in.size, Prefix{}, std::move(held),
					 "av_packet_alloc(audio) failed", "av_new_packet(audio) failed");
	if (!packet)
		return;
	packet->stream_index = stream.index;
	packet->pts = rescale(in.pts, source, target);
	packet->dts = rescale(in.dts, source, target);
	packet->duration = srt ? av_rescale_q(1024, AVRational{1, rate}, target) : 0;

	// The connection's origin and first picture in this track's time base.
	Timeline &line = conn.timeline;
	int64_t &origin = line.first_audio_dts[track];
	int64_t &start = line.first_audio_pts[track];
	if (origin == AV_NOPTS_VALUE) {
		const AVRational video_base = conn.video().time_base;
		if (line.first_video_dts != AV_NOPTS_VALUE) {
			origin = rescale(line.first_video_dts, video_base, target);
			start = rescale(line.first_video_pts, video_base, target);
		} else {
			origin = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
			start = origin;
		}
	}
	// Sound from before the connection's first picture has nothing to go with.
	if (packet->pts != AV_NOPTS_VALUE && start != AV_NOPTS_VALUE && packet->pts < start)
		return;
	packet->pts = rebase_timestamp(packet->pts, origin);
	packet->dts = rebase_timestamp(packet->dts, origin);
	fix_dts(packet->pts, packet->dts, line.last_audio_dts[track]);
	conn.enqueue(std::move(packet), false);
}

void send(Connection &conn, PacketPath &path, const encoder_packet &packet, AvPacketPtr held)
{
	if (packet.type == OBS_ENCODER_VIDEO)
		send_video(conn, path, packet, std::move(held));
	else if (packet.type == OBS_ENCODER_AUDIO)
		send_audio(conn, path, packet, std::move(held));
}

} // namespace

bool HeldPacket::store(PacketBufferPool *buffers, const encoder_packet &packet)
{
	clear();
	if (!packet.data || packet.size == 0)
		return false;
	AvPacketPtr payload = make_packet();
	if (!payload || !allocate_payload(buffers, payload.get(), packet.size))
		return false;
	memcpy(payload->data, packet.data, packet.size);
	packet_ = packet;
	packet_.data = payload->data;
	packet_.encoder = nullptr;
	payload_ = std::move(payload);
	return true;
}

void HeldPacket::clear()
{
	payload_.reset();
	packet_ = encoder_packet{};
}

void send_packet(Connection &conn, PacketPath &path, const encoder_packet &packet)
{
	send(conn, path, packet, nullptr);
}

void send_held_packet(Connection &conn, PacketPath &path, HeldPacket &held)
{
	if (!held.present())
		return;
	const encoder_packet packet = held.packet_;
	AvPacketPtr payload = std::move(held.payload_);
	held.clear();
	send(conn, path, packet, std::move(payload));
}

#include "mux/packet-pipeline.hpp"

#include <cstring>
#include <vector>

#include <obs.h>

#include "mux/av-handles.hpp"
#include "mux/connection.hpp"
#include "mux/packet-buffers.hpp"
#include "mux/nal-units.hpp"
#include "mux/timestamps.hpp"
#include "base/module-log.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

namespace {

constexpr auto ts_rounding = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);

long long ll(int64_t v)
{
	return static_cast<long long>(v);
}

int64_t rescale(int64_t ts, AVRational from, AVRational to)
{
	return av_rescale_q_rnd(ts, from, to, ts_rounding);
}

void fail(PacketPath &path, const char *text)
{
	if (path.failed)
		return;
	path.failed = true;
	if (!path.output)
		return;
	obs_output_set_last_error(path.output, text);
	obs_output_signal_stop(path.output, OBS_OUTPUT_ERROR);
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

// A packet whose bytes are a copy of the host's.
AvPacketPtr copy_packet(PacketPath &path, const uint8_t *data, size_t size, const char *alloc_error,
			const char *new_error)
{
	AvPacketPtr packet = make_packet();
	if (!packet) {
		fail(path, alloc_error);
		return nullptr;
	}
	bool ok = path.buffers ? path.buffers->allocate(packet.get(), size)
			       : av_new_packet(packet.get(), static_cast<int>(size)) == 0;
	if (!ok) {
		fail(path, new_error);
		return nullptr;
	}
	memcpy(packet->data, data, size);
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

uint32_t packet_nal_types(const AVPacket *packet)
{
	return nal_type_mask(packet->data, packet->size > 0 ? static_cast<size_t>(packet->size) : 0);
}

void log_ready(const char *path, const AVPacket *packet)
{
	const uint8_t *d = packet->data;
	size_t n = static_cast<size_t>(packet->size);
	uint32_t types = packet_nal_types(packet);
	nb_log(LOG_INFO, "%s-ready: key=%d pts=%lld dts=%lld dur=%lld annexb=%d idr=%d aud=%d size=%d", path,
	       (packet->flags & AV_PKT_FLAG_KEY) ? 1 : 0, ll(packet->pts), ll(packet->dts), ll(packet->duration),
	       is_annexb(d, n), mask_has(types, nal_type_idr), mask_has(types, nal_type_aud), packet->size);
}

// SPS and PPS for the head of the first keyframe, from the stream's codec
// header: converted from avcC, or taken as they are when the header already
// is Annex B and the keyframe does not carry its own.
bool parameter_sets(const Connection &conn, uint32_t packet_types, AvBufferPtr &out, size_t &out_size)
{
	const uint8_t *header = conn.video_header().data();
	size_t header_size = conn.video_header().size();
	if (!header || header_size == 0)
		return false;
	if (header[0] == 1) {
		uint8_t *units = nullptr;
		if (!avcc_to_annexb(header, header_size, &units, &out_size) || out_size == 0) {
			av_free(units);
			return false;
		}
		out.reset(units);
		return true;
	}
	if (is_annexb(header, header_size) && !mask_has(packet_types, nal_type_sps)) {
		auto *copy = static_cast<uint8_t *>(av_malloc(header_size));
		if (!copy)
			return false;
		memcpy(copy, header, header_size);
		out.reset(copy);
		out_size = header_size;
		return true;
	}
	return false;
}

void send_direct(Connection &conn, PacketPath &path, AvPacketPtr packet, bool keyframe)
{
	uint32_t types = packet_nal_types(packet.get());
	bool key = keyframe || mask_has(types, nal_type_idr);
	if (key) {
		packet->flags |= AV_PKT_FLAG_KEY;
		take_video_origin(conn, packet.get());
	}
	rebase_video(conn, packet.get());

	bool has_aud = mask_has(types, nal_type_aud);
	if (key && !conn.gates.video_started) {
		AvBufferPtr units;
		size_t units_size = 0;
		if (parameter_sets(conn, types, units, units_size)) {
			std::vector<uint8_t> prefix;
			if (!has_aud)
				prefix.assign(aud_bytes, aud_bytes + sizeof(aud_bytes));
			prefix.insert(prefix.end(), units.get(), units.get() + units_size);
			if (!prepend_bytes(packet.get(), prefix.data(), prefix.size())) {
				fail(path, "failed to prepend SPS/PPS");
				return;
			}
			has_aud = true;
			nb_log(LOG_INFO, "injected SPS/PPS on first direct annexb IDR: spspps_bytes=%d total=%d",
			       static_cast<int>(units_size), packet->size);
		}
	}

	fix_dts(packet->pts, packet->dts, conn.timeline.last_video_dts);
	if (!has_aud && !prepend_aud(packet.get())) {
		fail(path, "failed to prepend AUD");
		return;
	}
	log_ready("direct", packet.get());
	conn.enqueue(packet.get(), true);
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
		uint32_t types = packet_nal_types(out.get());
		if (keyframe || mask_has(types, nal_type_idr)) {
			out->flags |= AV_PKT_FLAG_KEY;
			if (!conn.gates.video_started) {
				take_video_origin(conn, out.get());
				conn.gates.video_started = true;
			}
		}
		rebase_video(conn, out.get());
		if (!mask_has(types, nal_type_aud) && !prepend_aud(out.get())) {
			fail(path, "failed to prepend AUD");
			return;
		}
		fix_dts(out->pts, out->dts, conn.timeline.last_video_dts);
		log_ready("bsf", out.get());
		rc = conn.enqueue(out.get(), true);
		if (rc < 0 && rc != AVERROR(EAGAIN))
			return;
	}
}

} // namespace

void send_video_packet(Connection &conn, PacketPath &path, const uint8_t *data, size_t size, int64_t pts, int64_t dts,
		       int32_t timebase_num, int32_t timebase_den, bool keyframe)
{
	if (path.failed || !conn.video().present || !data || size == 0)
		return;
	const bool srt = conn.srt();
	const AVRational source = source_base(path, timebase_num, timebase_den);
	const AVRational target = conn.video().time_base;

	int64_t frame_duration = av_rescale_q(1, frame_rate_base(path), target);
	if (frame_duration <= 0)
		frame_duration = 3000;

	AvPacketPtr packet =
		copy_packet(path, data, size, "av_packet_alloc(video/src) failed", "av_new_packet(video/src) failed");
	if (!packet)
		return;
	packet->stream_index = conn.video().index;
	packet->pts = rescale(pts, source, target);
	packet->dts = rescale(dts, source, target);

	int64_t duration = 0;
	if (srt) {
		duration = av_rescale_q(timebase_num > 0 && timebase_den > 0 ? timebase_num : 1, source, target);
		if (duration < 1)
			duration = 1;
	}
	packet->duration = duration > 0 ? duration : frame_duration;
	fill_missing_timestamps(conn, packet.get());
	if (keyframe)
		packet->flags |= AV_PKT_FLAG_KEY;

	if (srt && is_annexb(packet->data, size)) {
		send_direct(conn, path, std::move(packet), keyframe);
		return;
	}
	if (srt && conn.bsf()) {
		send_filtered(conn, path, std::move(packet), keyframe, frame_duration);
		return;
	}
	if (keyframe)
		take_video_origin(conn, packet.get());
	rebase_video(conn, packet.get());
	fix_dts(packet->pts, packet->dts, conn.timeline.last_video_dts);
	conn.enqueue(packet.get(), true);
}

void send_audio_packet(Connection &conn, PacketPath &path, size_t track, const uint8_t *data, size_t size, int64_t pts,
		       int64_t dts, int32_t timebase_num, int32_t timebase_den)
{
	if (path.failed || !data || size == 0 || track >= audio_track_count || !conn.gates.video_started ||
	    !conn.audio(track).present)
		return;
	const StreamInfo &stream = conn.audio(track);
	const bool srt = conn.srt();
	const AVRational target = stream.time_base;
	int rate = stream.sample_rate > 0 ? stream.sample_rate : 48000;
	const AVRational source = (timebase_num > 0 && timebase_den > 0) ? AVRational{1, timebase_den}
									 : AVRational{1, rate};

	AvPacketPtr packet =
		copy_packet(path, data, size, "av_packet_alloc(audio) failed", "av_new_packet(audio) failed");
	if (!packet)
		return;
	packet->stream_index = stream.index;
	packet->pts = rescale(pts, source, target);
	packet->dts = rescale(dts, source, target);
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
	conn.enqueue(packet.get(), false);
}

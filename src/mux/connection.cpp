#include "mux/connection.hpp"

#include <system_error>

#include <util/threading.h>

#include "mux/destination.hpp"
#include "mux/video-codec.hpp"
#include "mux/srt-library.hpp"
#include "mux/timestamps.hpp"
#include "mux/write-errors.hpp"
#include "base/module-log.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

const char *const write_thread_name = "nb-mux-write";

namespace {

// A peer that accepts the connection and then goes silent fails a read or
// write after this long (microseconds) instead of holding the output forever.
const char *const io_timeout_us = "5000000";
// An SRT caller gives up on a listener that does not answer after this long
// (milliseconds); libsrt's own default is the same, but it is ours to state.
const char *const srt_connect_timeout_ms = "3000";

StreamInfo info_of(const AVStream *stream)
{
	StreamInfo info;
	if (!stream)
		return info;
	info.present = true;
	info.index = stream->index;
	info.time_base = stream->time_base;
	info.sample_rate = stream->codecpar->sample_rate;
	return info;
}

void fill_options(AvDictionary &options, const ConnectTarget &target, bool srt, VideoCodec codec, int send_buffer_bytes,
		  bool tcp_nodelay)
{
	if (srt) {
		options.set("flush_packets", "1");
		options.set("mpegts_flags", "+resend_headers");
		options.set("connect_timeout", srt_connect_timeout_ms);
	} else {
		options.set("rtmp_live", "live");
		options.set("flvflags", "no_duration_filesize");
		options.set("rtmp_flashver", "FMLE/3.0 (compatible; FMSc/1.0)");
		options.set("rtmp_tcurl", target.tc_url.c_str());
		options.set("rtmp_swfurl", target.tc_url.c_str());
		options.set("rtmp_pageurl", "");
		// HEVC and AV1 go as Enhanced RTMP, which the client announces.
		if (const char *fourcc = enhanced_rtmp_fourcc(codec))
			options.set("rtmp_enhanced_codecs", fourcc);
		// What the kernel may hold for the peer: with the queue's own bound,
		// this bounds how far the stream falls behind on a slow link.
		if (send_buffer_bytes > 0)
			options.set("send_buffer_size", std::to_string(send_buffer_bytes).c_str());
		// RTMP's own option, which it hands to its TCP connection. (SRT
		// runs on UDP: libsrt has no Nagle delay to turn off.)
		if (tcp_nodelay)
			options.set("tcp_nodelay", "1");
	}
	for (const auto &o : target.options)
		options.set(o.first.c_str(), o.second.c_str());
	// Generic URL options (not RTMP's own "timeout", which means listen).
	options.set("rw_timeout", io_timeout_us);
	options.set("protocol_whitelist", streaming_protocol_whitelist);
}

} // namespace

std::unique_ptr<Connection> Connection::create(const ContainerParams &params, const Destination &destination,
					       const std::atomic<bool> *stopping, OutputCounters *counters,
					       const char **error)
{
	Container container;
	ContainerParams p = params;
	p.protocol = destination.protocol;
	// The muxer never sees the secrets either.
	p.url = destination.target.url;
	if (!create_container(p, container, error))
		return nullptr;
	auto conn = std::unique_ptr<Connection>(
		new Connection(std::move(container), destination.target, destination.srt(), stopping, counters));
	conn->video_codec_ = params.video_codec;
	conn->send_buffer_bytes_ = params.send_buffer_bytes;
	conn->tcp_nodelay_ = params.tcp_nodelay;
	return conn;
}

Connection::Connection(Container container, ConnectTarget target, bool srt, const std::atomic<bool> *stopping,
		       OutputCounters *counters)
	: container_(std::move(container)), bsf_(std::move(container_.bsf)), target_(std::move(target)), srt_(srt),
	  stopping_(stopping), counters_(counters), queue_(QueueLimits{}, counters ? &counters->queue : nullptr)
{
	video_ = info_of(container_.video);
	for (size_t t = 0; t < audio_track_count; t++)
		audio_[t] = info_of(container_.audio[t]);
	audio_count_ = container_.audio_count;
	const AVCodecParameters *par = container_.video->codecpar;
	if (par->extradata && par->extradata_size > 0)
		video_header_.assign(par->extradata, par->extradata + par->extradata_size);
	gates.clean_start_armed = !srt;
	AVFormatContext *ctx = container_.ctx.get();
	ctx->interrupt_callback.callback = interrupt;
	ctx->interrupt_callback.opaque = this;
}

Connection::~Connection()
{
	// Whatever is still queued is discarded, not written.
	queue_.close();
	if (writer_.joinable())
		writer_.join();
	if (header_written_)
		av_write_trailer(container_.ctx.get());
	bsf_.reset();
	// The context's deleter closes the I/O.
	container_.ctx.reset();
}

int Connection::interrupt(void *opaque)
{
	auto *conn = static_cast<Connection *>(opaque);
	return (conn->stopping_ && conn->stopping_->load(std::memory_order_acquire)) ||
			       conn->abandoned_.load(std::memory_order_acquire)
		       ? 1
		       : 0;
}

int Connection::enqueue(AvPacketPtr packet, bool video)
{
	if (!video && srt_ && !gates.clean_start_armed)
		return AVERROR(EAGAIN);

	bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
	// Once the connection has started, the gates let every video packet
	// through: only a starting connection scans the bytes.
	if (video && (!gates.keyframe_seen || (srt_ && !gates.clean_start_armed))) {
		const uint8_t *data = packet->data;
		size_t size = packet->size > 0 ? static_cast<size_t>(packet->size) : 0;
		const VideoUnits units = scan_video_units(video_codec_, data, size);
		const bool annexb = units.framed;
		const bool idr = units.random_access;
		const bool aud = units.delimiter;
		bool flagged = key;
		key = flagged || idr;
		// The muxer marks the container's keyframes by the flag.
		if (key)
			packet->flags |= AV_PKT_FLAG_KEY;

		if (srt_ && !gates.clean_start_armed) {
			if (!(annexb && aud && idr && key)) {
				nb_log(LOG_WARNING,
				       "dropping pre-start SRT video packet: size=%d pts=%lld dts=%lld annexb=%d aud=%d idr=%d key=%d",
				       packet->size, lld(packet->pts), lld(packet->dts), annexb, aud, idr, key);
				return AVERROR(EAGAIN);
			}
			gates.clean_start_armed = true;
			nb_log(LOG_INFO, "SRT clean start armed on keyframe: size=%d pts=%lld dts=%lld", packet->size,
			       lld(packet->pts), lld(packet->dts));
		}
		if (!key && !gates.keyframe_seen) {
			nb_log(LOG_WARNING, "dropping pre-keyframe video packet: size=%d pts=%lld dts=%lld",
			       packet->size, lld(packet->pts), lld(packet->dts));
			return AVERROR(EAGAIN);
		}
		if (key && !gates.keyframe_seen) {
			gates.keyframe_seen = true;
			gates.video_started = true;
			std::string list = annexb ? video_unit_types_string(video_codec_, data, size, 20) : "[]";
			nb_log(LOG_INFO,
			       "first TS keyframe written: size=%d pts=%lld dts=%lld aud=%d idr=%d key=%d nal_types=%s",
			       packet->size, lld(packet->pts), lld(packet->dts), aud, idr, flagged, list.c_str());
		}
	}

	AVRational tb = video_.time_base;
	if (!video)
		for (const StreamInfo &a : audio_)
			if (a.present && a.index == packet->stream_index)
				tb = a.time_base;
	int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
	int64_t dts_us = dts == AV_NOPTS_VALUE ? 0 : av_rescale_q(dts, tb, AVRational{1, 1000000});
	PacketQueue::Pushed pushed = queue_.push(std::move(packet), video, key, dts_us);
	// One line when dropping begins, then one per 30 times (about once per
	// 30 groups of pictures under lasting congestion).
	int episodes = queue_.drop_episodes();
	if (episodes != drop_episodes_logged_ && (drop_episodes_logged_ == 0 || episodes % 30 == 0)) {
		drop_episodes_logged_ = episodes;
		nb_log(LOG_WARNING, "connection too slow: dropping video to the next keyframe (%d frames so far)",
		       counters_ ? counters_->queue.dropped_video.load() : 0);
	}
	if (pushed != PacketQueue::Pushed::queued)
		return AVERROR(EAGAIN);
	return 0;
}

int Connection::open_io(const char **stage)
{
	AVFormatContext *ctx = container_.ctx.get();
	AvDictionary options;
	fill_options(options, target_, srt_, video_codec_, send_buffer_bytes_, tcp_nodelay_);
	if (srt_)
		keep_srt_library_started();
	if (!(ctx->oformat->flags & AVFMT_NOFILE)) {
		*stage = "avio_open2";
		int rc = avio_open2(&ctx->pb, target_.url.c_str(), AVIO_FLAG_WRITE, &ctx->interrupt_callback,
				    options.get());
		if (rc < 0)
			return rc;
	}
	*stage = "avformat_write_header";
	int rc = avformat_write_header(ctx, options.get());
	if (rc < 0) {
		// The context's deleter closes the I/O with the connection.
		return rc;
	}
	header_written_ = true;
	count_bytes();
	return 0;
}

void Connection::count_bytes()
{
	AVIOContext *pb = container_.ctx->pb;
	if (!pb || !counters_)
		return;
	int64_t position = avio_tell(pb);
	if (position > bytes_counted_) {
		counters_->total_bytes.fetch_add(static_cast<uint64_t>(position - bytes_counted_),
						 std::memory_order_relaxed);
		bytes_counted_ = position;
	}
}

bool Connection::start_writer(std::function<void(int)> on_lost)
{
	on_lost_ = std::move(on_lost);
	try {
		writer_ = std::thread(&Connection::write_loop, this);
	} catch (const std::system_error &e) {
		nb_log(LOG_ERROR, "write thread could not be started: %s", e.what());
		return false;
	}
	return true;
}

void Connection::write_loop()
{
	// By this name the thread's CPU time is told apart from the others'.
	os_set_thread_name(write_thread_name);
	AVFormatContext *ctx = container_.ctx.get();
	for (;;) {
		AvPacketPtr packet = queue_.pop_wait();
		if (!packet)
			return;
		// The network write runs without any lock.
		int rc = av_interleaved_write_frame(ctx, packet.get());
		packet.reset();
		count_bytes();
		if (rc >= 0)
			continue;
		int io_error = ctx->pb ? ctx->pb->error : 0;
		switch (classify_write_result(rc, io_error, interrupt(this) != 0)) {
		case WriteFailure::connection_lost:
			if (on_lost_)
				on_lost_(rc);
			return;
		case WriteFailure::packet_lost:
			if (!packet_loss_logged_) {
				packet_loss_logged_ = true;
				char text[256];
				av_strerror(rc, text, sizeof(text));
				nb_log(LOG_WARNING, "write refused a packet, stream goes on: %s (code=%d)", text, rc);
			}
			break;
		default:
			break;
		}
	}
}

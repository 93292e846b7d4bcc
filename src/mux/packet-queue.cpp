#include "mux/packet-queue.hpp"

#include <chrono>
#include <system_error>

#include "mux/destination.hpp"
#include "mux/mux-state.hpp"
#include "mux/nal-units.hpp"
#include "mux/reconnect.hpp"
#include "mux/write-errors.hpp"
#include "plugin/module-log.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace {

long long ll(int64_t v)
{
	return static_cast<long long>(v);
}

void write_loop(MuxState *state, AVFormatContext *ctx)
{
	std::unique_lock<std::mutex> lock(state->queue_mutex);
	for (;;) {
		state->queue_cv.wait(lock, [state] { return !state->queue.empty() || !state->writer_running; });
		if (state->queue.empty())
			return;
		AVPacket *packet = state->queue.front();
		state->queue.pop_front();
		lock.unlock();

		// The network write runs without any lock.
		int rc = av_interleaved_write_frame(ctx, packet);
		av_packet_free(&packet);
		if (rc < 0) {
			int io_error = ctx->pb ? ctx->pb->error : 0;
			bool stopping = state->stopping.load(std::memory_order_acquire);
			switch (classify_write_result(rc, io_error, stopping)) {
			case WriteFailure::connection_lost:
				on_write_failure(*state, rc);
				break;
			case WriteFailure::packet_lost:
				on_packet_lost(*state, rc);
				break;
			default:
				break;
			}
		}
		lock.lock();
	}
}

} // namespace

int enqueue_packet(MuxState &state, AVPacket *packet, bool is_video)
{
	const bool srt = is_srt_url(state.url);
	if (!is_video && srt && !state.clean_start_armed)
		return AVERROR(EAGAIN);

	// Once the connection has started, the gates let every video packet
	// through: only a starting connection scans the bytes.
	if (is_video && (!state.keyframe_seen || (srt && !state.clean_start_armed))) {
		const uint8_t *data = packet->data;
		size_t size = packet->size > 0 ? static_cast<size_t>(packet->size) : 0;
		bool annexb = is_annexb(data, size);
		uint32_t types = annexb ? nal_type_mask(data, size) : 0;
		bool idr = mask_has(types, nal_type_idr);
		bool aud = mask_has(types, nal_type_aud);
		bool flagged = (packet->flags & AV_PKT_FLAG_KEY) != 0;
		bool key = flagged || idr;

		if (srt && !state.clean_start_armed) {
			if (!(annexb && aud && idr && key)) {
				nb_log(LOG_WARNING,
				       "dropping pre-start SRT video packet: size=%d pts=%lld dts=%lld annexb=%d aud=%d idr=%d key=%d",
				       packet->size, ll(packet->pts), ll(packet->dts), annexb, aud, idr, key);
				return AVERROR(EAGAIN);
			}
			state.clean_start_armed = true;
			nb_log(LOG_INFO, "SRT clean start armed on keyframe: size=%d pts=%lld dts=%lld", packet->size,
			       ll(packet->pts), ll(packet->dts));
		}
		if (!key && !state.keyframe_seen) {
			nb_log(LOG_WARNING, "dropping pre-keyframe video packet: size=%d pts=%lld dts=%lld",
			       packet->size, ll(packet->pts), ll(packet->dts));
			return AVERROR(EAGAIN);
		}
		if (key && !state.keyframe_seen) {
			state.keyframe_seen = true;
			state.video_started = true;
			std::string types = annexb ? nal_types_string(data, size, 20) : "[]";
			nb_log(LOG_INFO,
			       "first TS keyframe written: size=%d pts=%lld dts=%lld aud=%d idr=%d key=%d nal_types=%s",
			       packet->size, ll(packet->pts), ll(packet->dts), aud, idr, flagged, types.c_str());
		}
	}

	AVPacket *copy = av_packet_clone(packet);
	if (!copy) {
		nb_log(LOG_ERROR, "av_packet_clone failed — dropping %s packet pts=%lld", is_video ? "video" : "audio",
		       ll(packet->pts));
		return AVERROR(ENOMEM);
	}
	{
		std::lock_guard<std::mutex> lock(state.queue_mutex);
		if (!state.writer_running) {
			av_packet_free(&copy);
			return AVERROR(EAGAIN);
		}
		state.queue.push_back(copy);
	}
	state.queue_cv.notify_one();
	return 0;
}

bool start_writer(MuxState &state)
{
	if (state.writer.joinable())
		state.writer.join();
	{
		std::lock_guard<std::mutex> lock(state.queue_mutex);
		state.writer_running = true;
	}
	try {
		state.writer = std::thread(write_loop, &state, state.fmt_ctx);
	} catch (const std::system_error &e) {
		std::lock_guard<std::mutex> lock(state.queue_mutex);
		state.writer_running = false;
		nb_log(LOG_ERROR, "write thread could not be started: %s", e.what());
		return false;
	}
	return true;
}

void close_muxer(MuxState &state)
{
	{
		std::lock_guard<std::mutex> lock(state.queue_mutex);
		state.writer_running = false;
		for (AVPacket *packet : state.queue)
			av_packet_free(&packet);
		state.queue.clear();
	}
	state.queue_cv.notify_all();

	if (state.writer.joinable() && state.writer.get_id() != std::this_thread::get_id())
		state.writer.join();

	if (state.fmt_ctx) {
		av_write_trailer(state.fmt_ctx);
		if (!(state.fmt_ctx->oformat->flags & AVFMT_NOFILE))
			avio_closep(&state.fmt_ctx->pb);
		avformat_free_context(state.fmt_ctx);
		state.fmt_ctx = nullptr;
	}
	if (state.bsf)
		av_bsf_free(&state.bsf);
	state.video_stream = nullptr;
	state.audio_streams.fill(nullptr);
	state.last_audio_dts.fill(AV_NOPTS_VALUE);
	state.clean_start_armed = false;
}

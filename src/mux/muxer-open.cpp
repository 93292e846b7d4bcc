#include "mux/muxer-open.hpp"

#include <system_error>

#include <obs.h>

#include "mux/container.hpp"
#include "mux/destination.hpp"
#include "mux/mux-state.hpp"
#include "mux/packet-queue.hpp"
#include "mux/srt-library.hpp"
#include "plugin/module-log.hpp"

extern "C" {
#include <libavutil/error.h>
}

const char *const unsupported_destination_error =
	"Unsupported destination — use an rtmp://, rtmps:// or srt:// server URL";

namespace {

// A peer that accepts the connection and then goes silent fails a read or
// write after this long (microseconds) instead of holding the output forever.
const char *const io_timeout_us = "5000000";

int fail(MuxState &state, const char *text)
{
	obs_output_set_last_error(state.output, text);
	return open_muxer_failed;
}

bool get_header(obs_encoder_t *encoder, const uint8_t *&data, size_t &size)
{
	uint8_t *header = nullptr;
	size_t header_size = 0;
	if (!obs_encoder_get_extra_data(encoder, &header, &header_size) || !header || header_size == 0)
		return false;
	data = header;
	size = header_size;
	return true;
}

void fill_options(AvDictionary &options, const MuxState &state, bool srt)
{
	if (srt) {
		options.set("flush_packets", "1");
		options.set("mpegts_flags", "+resend_headers");
	} else {
		options.set("rtmp_live", "live");
		options.set("flvflags", "no_duration_filesize");
		options.set("rtmp_flashver", "FMLE/3.0 (compatible; FMSc/1.0)");
		options.set("rtmp_tcurl", state.tc_url.c_str());
		options.set("rtmp_swfurl", state.tc_url.c_str());
		options.set("rtmp_pageurl", "");
	}
	// Generic URL options (not RTMP's own "timeout", which means listen).
	options.set("rw_timeout", io_timeout_us);
	options.set("protocol_whitelist", streaming_protocol_whitelist);
}

} // namespace

int open_muxer(MuxState &state)
{
	if (state.url.empty())
		return fail(state, "Missing RTMP server/key");
	if (!is_streaming_url(state.url))
		return fail(state, unsupported_destination_error);
	const bool srt = is_srt_url(state.url);
	const char *format_name = container_format_name(state.url);

	obs_encoder_t *video_encoder = obs_output_get_video_encoder(state.output);
	if (!video_encoder)
		return fail(state, "No video encoder attached");

	ContainerParams params;
	params.url = state.url;
	if (!get_header(video_encoder, params.video_header, params.video_header_size))
		return open_muxer_not_ready;

	size_t ready_tracks = 0;
	for (size_t track = 0; track < mux_audio_tracks; track++) {
		obs_encoder_t *audio_encoder = obs_output_get_audio_encoder(state.output, track);
		if (!audio_encoder)
			continue;
		if (!get_header(audio_encoder, params.audio_headers[track], params.audio_header_sizes[track])) {
			nb_log(LOG_WARNING, "track %zu extradata not ready, skipping", track);
			params.audio_headers[track] = nullptr;
			params.audio_header_sizes[track] = 0;
			continue;
		}
		ready_tracks++;
	}
	if (ready_tracks == 0)
		return open_muxer_not_ready;

	video_t *video = obs_output_video(state.output);
	if (!video)
		return fail(state, "No video output attached");
	params.width = static_cast<int>(video_output_get_width(video));
	params.height = static_cast<int>(video_output_get_height(video));
	if (params.width == 0 || params.height == 0)
		return fail(state, "Invalid video dimensions");

	obs_audio_info audio_info = {};
	params.sample_rate = obs_get_audio_info(&audio_info) ? static_cast<int>(audio_info.samples_per_sec) : 48000;
	params.fps_num = state.fps_num ? state.fps_num : 30;
	params.fps_den = state.fps_den ? state.fps_den : 1;

	Container container;
	const char *error = nullptr;
	if (!create_container(params, container, &error))
		return fail(state, error);
	AVFormatContext *ctx = container.ctx.get();
	// Connect, handshake, header and every write give up once the output stops.
	ctx->interrupt_callback.callback = mux_interrupt_callback;
	ctx->interrupt_callback.opaque = &state;

	AvDictionary options;
	fill_options(options, state, srt);

	char text[256];
	if (srt)
		keep_srt_library_started();
	if (!(ctx->oformat->flags & AVFMT_NOFILE)) {
		int rc = avio_open2(&ctx->pb, state.url.c_str(), AVIO_FLAG_WRITE, &ctx->interrupt_callback,
				    options.get());
		if (rc < 0) {
			av_strerror(rc, text, sizeof(text));
			nb_log(LOG_ERROR, "avio_open2 failed: %s (code %d)", text, rc);
			return fail(state, "Stream rejected — check server URL and stream key");
		}
	}

	int rc = avformat_write_header(ctx, options.get());
	options.reset();
	if (rc < 0) {
		av_strerror(rc, text, sizeof(text));
		nb_log(LOG_ERROR, "avformat_write_header failed: %s (code %d)", text, rc);
		return fail(state, "Stream rejected — write header failed");
	}

	// The fields the write thread reads are in place before it starts.
	state.fmt_ctx = ctx;
	state.packet_loss_logged = false;
	if (!start_writer(state)) {
		state.fmt_ctx = nullptr;
		return fail(state, "Could not start the write thread");
	}
	container.ctx.release();
	state.video_stream = container.video;
	state.audio_streams = container.audio;
	state.bsf = container.bsf.release();

	state.reset_timing();
	state.keyframe_seen = false;
	state.video_started = false;
	state.clean_start_armed = !srt;

	nb_log(LOG_INFO, "mux opened: url=%s format=%s video_tb=%d/%d audio_streams=%zu fps=%u/%u sample_rate=%d",
	       masked_destination(state.url, state.tc_url).c_str(), format_name, state.video_stream->time_base.num,
	       state.video_stream->time_base.den, container.audio_count, params.fps_num, params.fps_den,
	       params.sample_rate);
	return open_muxer_opened;
}

/*
 * Builds the muxer side of a connection in memory, before its network I/O is opened.
 * create_container refuses a codec the protocol does not carry, allocates the output context, adds
 * the streams and, for SRT, sets up the Annex B filter from the finished video parameters.
 * Everything is gathered in a local Container whose handles release it on an early return, so the
 * caller's object changes only on success.
 */
#include "mux/container.hpp"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

// The buffer comes from libavutil's allocator because the codec parameters own it and free it with
// the stream. FFmpeg requires the zeroed padding, since its bitstream readers may read past the
// end; extradata_size leaves it out.
bool copy_header(AVCodecParameters *par, const uint8_t *header, size_t size)
{
	par->extradata = static_cast<uint8_t *>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
	if (!par->extradata)
		return false;
	memcpy(par->extradata, header, size);
	par->extradata_size = static_cast<int>(size);
	return true;
}

} // namespace

bool create_container(const ContainerParams &params, Container &out, const char **error)
{
	const bool srt = params.protocol == StreamProtocol::srt;
	if (!protocol_carries(params.protocol, params.video_codec)) {
		*error = "the destination's container does not carry the video codec";
		return false;
	}
	// One second is 90000 ticks for SRT and 1000 otherwise.
	const AVRational time_base = srt ? AVRational{1, 90000} : AVRational{1, 1000};

	AVFormatContext *raw = nullptr;
	int rc = avformat_alloc_output_context2(&raw, nullptr, container_format_name(params.protocol),
						params.url.c_str());
	if (rc < 0 || !raw) {
		*error = "avformat_alloc_output_context2 failed";
		return false;
	}
	Container c;
	// The streams created below belong to this context, so the raw pointers to them are valid only
	// while it lives.
	c.ctx.reset(raw);
	c.ctx->flags |= AVFMT_FLAG_FLUSH_PACKETS;
	// The interleaver waits for a packet of every stream before it writes.
	c.ctx->max_interleave_delta = 0;
	c.ctx->max_delay = 0;

	c.video = avformat_new_stream(c.ctx.get(), nullptr);
	if (!c.video) {
		*error = "avformat_new_stream(video) failed";
		return false;
	}
	AVCodecParameters *vpar = c.video->codecpar;
	vpar->codec_type = AVMEDIA_TYPE_VIDEO;
	vpar->codec_id = video_codec_id(params.video_codec);
	vpar->width = params.width;
	vpar->height = params.height;
	vpar->format = AV_PIX_FMT_YUV420P;
	c.video->time_base = time_base;
	AVRational rate{static_cast<int>(params.fps_num), static_cast<int>(params.fps_den)};
	c.video->avg_frame_rate = rate;
	c.video->r_frame_rate = rate;
	if (!copy_header(vpar, params.video_header, params.video_header_size)) {
		*error = "av_mallocz(video extradata) failed";
		return false;
	}

	for (size_t track = 0; track < audio_track_count; track++) {
		// If only tracks 0 and 2 had headers, they would become streams 1 and 2 and audio[1] would
		// stay null, so a track number must not be used as a stream index.
		if (!params.audio_headers[track] || params.audio_header_sizes[track] == 0)
			continue;
		AVStream *st = avformat_new_stream(c.ctx.get(), nullptr);
		if (!st) {
			*error = "avformat_new_stream(audio) failed";
			return false;
		}
		AVCodecParameters *apar = st->codecpar;
		apar->codec_type = AVMEDIA_TYPE_AUDIO;
		apar->codec_id = AV_CODEC_ID_AAC;
		apar->sample_rate = params.sample_rate;
		apar->bit_rate = 160000;
		apar->frame_size = 1024;
		av_channel_layout_default(&apar->ch_layout, 2);
		st->time_base = time_base;
		if (!copy_header(apar, params.audio_headers[track], params.audio_header_sizes[track])) {
			*error = "av_mallocz(audio extradata) failed";
			return false;
		}
		c.audio[track] = st;
		c.audio_count++;
	}

	const char *filter_name = annexb_filter_name(params.video_codec);
	if (srt && filter_name) {
		const AVBitStreamFilter *filter = av_bsf_get_by_name(filter_name);
		if (!filter) {
			*error = "Annex B filter not available";
			return false;
		}
		AVBSFContext *bsf = nullptr;
		if (av_bsf_alloc(filter, &bsf) < 0 || !bsf) {
			*error = "av_bsf_alloc(Annex B filter) failed";
			return false;
		}
		c.bsf.reset(bsf);
		// The parameters, including the codec header copied above, and the input time base must be
		// in place before av_bsf_init, which reads them.
		if (avcodec_parameters_copy(bsf->par_in, vpar) < 0) {
			*error = "avcodec_parameters_copy(bsf) failed";
			return false;
		}
		bsf->time_base_in = c.video->time_base;
		if (av_bsf_init(bsf) < 0) {
			*error = "av_bsf_init(Annex B filter) failed";
			return false;
		}
	}
	out = std::move(c);
	return true;
}

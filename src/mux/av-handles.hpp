/*
 * Each unique_ptr alias pairs an FFmpeg object with the release call it needs, so an early error
 * return frees it as surely as the normal path. Packets, filters and buffers go in one call, while
 * an output context takes its open I/O with it. AvDictionary is a class of its own because FFmpeg
 * calls replace the dictionary pointer in place.
 */
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

// Owning handles for the FFmpeg objects of one connection.

struct AvPacketDeleter {
	void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketDeleter>;

inline AvPacketPtr make_packet()
{
	return AvPacketPtr(av_packet_alloc());
}

struct AvBsfDeleter {
	void operator()(AVBSFContext *bsf) const { av_bsf_free(&bsf); }
};
using AvBsfPtr = std::unique_ptr<AVBSFContext, AvBsfDeleter>;

// An output context together with its I/O, closed when the format opened one.
struct AvOutputContextDeleter {
	void operator()(AVFormatContext *ctx) const
	{
		// Must come before the context is freed: avformat_free_context does not close pb, and the
		// pointer would be lost.
		if (ctx->pb && !(ctx->oformat->flags & AVFMT_NOFILE))
			avio_closep(&ctx->pb);
		avformat_free_context(ctx);
	}
};
using AvOutputContextPtr = std::unique_ptr<AVFormatContext, AvOutputContextDeleter>;

struct AvFreeDeleter {
	void operator()(void *p) const { av_free(p); }
};
using AvBufferPtr = std::unique_ptr<uint8_t, AvFreeDeleter>;

class AvDictionary {
public:
	AvDictionary() = default;
	~AvDictionary() { av_dict_free(&dict_); }
	AvDictionary(const AvDictionary &) = delete;
	AvDictionary &operator=(const AvDictionary &) = delete;
	void set(const char *key, const char *value) { av_dict_set(&dict_, key, value, 0); }
	// Callees such as avio_open2 take out the entries they used; what remains still belongs to
	// this object.
	AVDictionary **get() { return &dict_; }
	void reset() { av_dict_free(&dict_); }

private:
	AVDictionary *dict_ = nullptr;
};

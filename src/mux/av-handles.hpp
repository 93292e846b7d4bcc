#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

// A copy of `size` bytes in memory of FFmpeg's (av_malloc, freed with
// av_free), with the zeroed padding its readers may read past the end;
// false when there is nothing to copy or no memory.
inline bool copy_to_av_buffer(const uint8_t *data, size_t size, uint8_t **out, size_t *out_size)
{
	if (size == 0)
		return false;
	auto *buffer = static_cast<uint8_t *>(av_malloc(size + AV_INPUT_BUFFER_PADDING_SIZE));
	if (!buffer)
		return false;
	memcpy(buffer, data, size);
	memset(buffer + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
	*out = buffer;
	*out_size = size;
	return true;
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

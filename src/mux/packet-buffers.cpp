#include "mux/packet-buffers.hpp"

#include <cstring>

extern "C" {
#include <libavcodec/defs.h>
#include <libavcodec/packet.h>
#include <libavutil/buffer.h>
}

PacketBufferPool::~PacketBufferPool()
{
	// Buffers still held by queued packets stay valid; the pool goes with the last.
	for (auto &pool : pools_)
		av_buffer_pool_uninit(&pool);
}

bool PacketBufferPool::allocate(AVPacket *packet, size_t size)
{
	if (!packet || size > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
		return false;
	const size_t needed = size + AV_INPUT_BUFFER_PADDING_SIZE;
	for (size_t i = 0; i < class_sizes.size(); i++) {
		if (needed > class_sizes[i])
			continue;
		if (!pools_[i])
			pools_[i] = av_buffer_pool_init(class_sizes[i], nullptr);
		AVBufferRef *buf = pools_[i] ? av_buffer_pool_get(pools_[i]) : nullptr;
		if (!buf)
			break;
		memset(buf->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
		packet->buf = buf;
		packet->data = buf->data;
		packet->size = static_cast<int>(size);
		return true;
	}
	return av_new_packet(packet, static_cast<int>(size)) == 0;
}

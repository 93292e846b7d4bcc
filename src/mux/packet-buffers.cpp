#include "mux/packet-buffers.hpp"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/defs.h>
#include <libavcodec/packet.h>
#include <libavutil/buffer.h>
#include <libavutil/mem.h>
}

// One size of buffer. It outlives the pool while buffers of it are still in
// packets (the muxer may hold some): the last one returned frees it.
struct PacketBufferPool::SizeClass {
	explicit SizeClass(size_t size) : size(size) {}
	const size_t size;
	std::mutex mutex;
	std::vector<uint8_t *> free_list;
	size_t outstanding = 0;
	bool closed = false;

	static constexpr size_t max_kept = 64;

	uint8_t *take()
	{
		{
			std::lock_guard<std::mutex> lock(mutex);
			outstanding++;
			if (!free_list.empty()) {
				uint8_t *data = free_list.back();
				free_list.pop_back();
				return data;
			}
		}
		auto *data = static_cast<uint8_t *>(av_malloc(size));
		if (!data)
			give_back(nullptr);
		return data;
	}

	// The buffer's free callback, on whichever thread dropped the last reference.
	void give_back(uint8_t *data)
	{
		bool destroy;
		{
			std::lock_guard<std::mutex> lock(mutex);
			outstanding--;
			if (data && !closed && free_list.size() < max_kept) {
				free_list.push_back(data);
				data = nullptr;
			}
			destroy = closed && outstanding == 0;
		}
		av_free(data);
		if (destroy)
			delete this;
	}

	void close()
	{
		bool destroy;
		std::vector<uint8_t *> unused;
		{
			std::lock_guard<std::mutex> lock(mutex);
			closed = true;
			unused.swap(free_list);
			destroy = outstanding == 0;
		}
		for (uint8_t *data : unused)
			av_free(data);
		if (destroy)
			delete this;
	}

	~SizeClass() = default;
};

namespace {

constexpr size_t class_sizes[] = {64 * 1024, 256 * 1024, 1024 * 1024};

void release_buffer(void *opaque, uint8_t *data)
{
	static_cast<PacketBufferPool::SizeClass *>(opaque)->give_back(data);
}

} // namespace

PacketBufferPool::PacketBufferPool()
{
	for (size_t i = 0; i < classes_.size(); i++)
		classes_[i] = new SizeClass(class_sizes[i]);
}

PacketBufferPool::~PacketBufferPool()
{
	for (SizeClass *c : classes_)
		c->close();
}

bool PacketBufferPool::allocate(AVPacket *packet, size_t size)
{
	if (!packet || size > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
		return false;
	const size_t needed = size + AV_INPUT_BUFFER_PADDING_SIZE;
	for (SizeClass *c : classes_) {
		if (needed > c->size)
			continue;
		uint8_t *data = c->take();
		if (!data)
			return false;
		AVBufferRef *buf = av_buffer_create(data, c->size, release_buffer, c, 0);
		if (!buf) {
			c->give_back(data);
			return false;
		}
		memset(data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
		packet->buf = buf;
		packet->data = data;
		packet->size = static_cast<int>(size);
		return true;
	}
	return av_new_packet(packet, static_cast<int>(size)) == 0;
}

#include "mux/packet-buffers.hpp"

#include <cstdint>
#include <cstring>
#include <atomic>
#include <memory>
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
	SizeClass(size_t size, std::shared_ptr<std::atomic<size_t>> kept_bytes)
		: size(size), kept_bytes(std::move(kept_bytes))
	{
	}
	const size_t size;
	// Bytes kept in the free lists of every class of the pool.
	const std::shared_ptr<std::atomic<size_t>> kept_bytes;
	std::mutex mutex;
	std::vector<uint8_t *> free_list;
	size_t outstanding = 0;
	bool closed = false;

	// Free buffers kept for reuse, over all classes of a pool.
	static constexpr size_t max_kept_bytes = 4 * 1024 * 1024;

	uint8_t *take()
	{
		{
			std::lock_guard<std::mutex> lock(mutex);
			outstanding++;
			if (!free_list.empty()) {
				uint8_t *data = free_list.back();
				free_list.pop_back();
				kept_bytes->fetch_sub(size, std::memory_order_relaxed);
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
			if (data && !closed && kept_bytes->load(std::memory_order_relaxed) + size <= max_kept_bytes) {
				kept_bytes->fetch_add(size, std::memory_order_relaxed);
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
			kept_bytes->fetch_sub(unused.size() * size, std::memory_order_relaxed);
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

// Classes at 2^k and 1.5 * 2^k bytes: a payload takes at most a third more
// than it needs (plus the padding libavcodec asks for).
size_t class_size(size_t index)
{
	size_t power = size_t(1) << (PacketBufferPool::smallest_class_log2 + index / 2);
	return index % 2 ? power + power / 2 : power;
}

void release_buffer(void *opaque, uint8_t *data)
{
	static_cast<PacketBufferPool::SizeClass *>(opaque)->give_back(data);
}

} // namespace

PacketBufferPool::PacketBufferPool()
{
	auto kept = std::make_shared<std::atomic<size_t>>(0);
	for (size_t i = 0; i < classes_.size(); i++)
		classes_[i] = new SizeClass(class_size(i), kept);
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

#pragma once

#include <array>
#include <cstddef>

struct AVBufferPool;
struct AVPacket;

// Payload buffers for the packets of one output, reused once the write
// thread has released them. A fresh allocation per packet would fault its
// pages in again each time (tens of microseconds for a 25 kB frame on the
// host's packet thread); pooled buffers keep them mapped.
class PacketBufferPool {
public:
	PacketBufferPool() = default;
	~PacketBufferPool();
	PacketBufferPool(const PacketBufferPool &) = delete;
	PacketBufferPool &operator=(const PacketBufferPool &) = delete;

	// Gives `packet` (empty) a zero-padded payload of `size` bytes. Payloads
	// larger than the biggest class are allocated on their own.
	bool allocate(AVPacket *packet, size_t size);

private:
	static constexpr std::array<size_t, 3> class_sizes = {64 * 1024, 256 * 1024, 1024 * 1024};
	std::array<AVBufferPool *, 3> pools_{};
};

#pragma once

#include <array>
#include <cstddef>

struct AVPacket;

// Payload buffers for the packets of one output, reused once the write
// thread has released them. A fresh allocation per packet would fault its
// pages in again each time (tens of microseconds for a 25 kB frame on the
// host's packet thread); pooled buffers keep them mapped. The pool's lock is
// a std::mutex of ours, so that ThreadSanitizer sees the hand-over.
class PacketBufferPool {
public:
	PacketBufferPool();
	~PacketBufferPool();
	PacketBufferPool(const PacketBufferPool &) = delete;
	PacketBufferPool &operator=(const PacketBufferPool &) = delete;

	// Gives `packet` (empty) a zero-padded payload of `size` bytes. Payloads
	// larger than the biggest class are allocated on their own.
	bool allocate(AVPacket *packet, size_t size);

	struct SizeClass;

private:
	std::array<SizeClass *, 3> classes_{};
};

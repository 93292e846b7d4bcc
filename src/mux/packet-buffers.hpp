#pragma once

#include <array>
#include <cstddef>

struct AVPacket;

// Payload buffers for the packets of one output, reused once the write
// thread has released them. A fresh allocation per packet would fault its
// pages in again each time (tens of microseconds for a 25 kB frame on the
// host's packet thread); pooled buffers keep them mapped. Each payload takes
// the smallest class that holds it, and the free buffers kept over all
// classes are bounded. The pool's lock is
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
	// Classes from 256 bytes to 6 MiB.
	static constexpr size_t smallest_class_log2 = 8;
	static constexpr size_t class_count = 30;

private:
	std::array<SizeClass *, class_count> classes_{};
};

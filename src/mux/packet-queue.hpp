#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "mux/av-handles.hpp"
#include "mux/congestion-figure.hpp"

// What a queue tells the host about itself; atomics, read from any thread.
struct QueueStats {
	// Video frames dropped because the connection could not keep up.
	std::atomic<int> dropped_video{0};
	// 0 to 1: 1 while video is being dropped, else the queued media time
	// against the drop threshold; smoothed over media time (CongestionFigure).
	std::atomic<float> congestion{0.0f};
};

// How much media time a queue may hold before it drops.
struct QueueLimits {
	// Past this much queued media time, queued non-key video is dropped and
	// later video waits for the next keyframe (audio stays).
	int64_t drop_after_us = 700000;
	// Past this much (or past hard_limit_bytes), everything queued goes.
	int64_t hard_limit_us = 2000000;
	size_t hard_limit_bytes = 16 * 1024 * 1024;
};

// The packets of one connection on their way from the host's packet thread to
// the write thread, bounded by the media time they hold. Dropping only ever
// removes the tail of a group of pictures (everything after some frame up to
// the next keyframe), so what reaches the peer always decodes.
//
// Lock order: the queue's own lock is the innermost lock of the output; it is
// never held while a packet is written or while another lock is taken.
class PacketQueue {
public:
	enum class Pushed { queued, dropped, closed };

	explicit PacketQueue(QueueLimits limits = {}, QueueStats *stats = nullptr);
	~PacketQueue();
	PacketQueue(const PacketQueue &) = delete;
	PacketQueue &operator=(const PacketQueue &) = delete;

	// Takes `packet` (freed when dropped or refused). `dts_us` is its decode
	// time on the connection's time line, in microseconds.
	Pushed push(AvPacketPtr packet, bool video, bool keyframe, int64_t dts_us);

	// The write thread: the oldest packet, waiting for one; null once closed.
	AvPacketPtr pop_wait();
	// The oldest packet or null, without waiting.
	AvPacketPtr try_pop();

	// Frees what is queued, refuses every later packet and wakes the waiter.
	void close();

	// How often dropping began (each time video had to wait for a keyframe).
	int drop_episodes() const;

	size_t size() const;
	size_t bytes() const;
	// Media time between the oldest queued packet and the newest one pushed.
	int64_t span_us() const;

private:
	struct Entry {
		AvPacketPtr packet;
		bool video;
		bool keyframe;
		int64_t dts_us;
		size_t bytes;
	};

	void drop_entries_locked(bool keep_keyframes_and_audio);
	AvPacketPtr pop_locked();
	int64_t span_locked() const;
	// `media_us`: the media time of this moment; `dropped_now`: this call
	// dropped video.
	void update_congestion_locked(int64_t media_us, bool dropped_now);
	// Counted with the next update_congestion_locked, which every dropping
	// path ends with.
	void count_dropped(int frames);

	const QueueLimits limits_;
	QueueStats *const stats_;
	mutable std::mutex mutex_;
	std::condition_variable cv_;
	std::deque<Entry> entries_;
	size_t bytes_ = 0;
	int64_t newest_dts_us_ = 0;
	bool closed_ = false;
	// Set by a drop: video waits for the next keyframe.
	bool skip_to_keyframe_ = false;
	int drop_episodes_ = 0;
	CongestionFigure figure_;
	int pending_dropped_ = 0;
};

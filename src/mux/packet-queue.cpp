/*
 * Keeps encoded packets in arrival order between one pushing thread and a popping one, and sheds
 * load by queued media time and bytes. A push tests both bounds with the new packet included,
 * drops old entries if needed, then queues or refuses the packet. After a drop, a flag turns video
 * away until a keyframe arrives. Pushes and pops refresh the shared figures under the same mutex,
 * and closing is final.
 */
#include "mux/packet-queue.hpp"

#include <algorithm>

PacketQueue::PacketQueue(QueueLimits limits, QueueStats *stats) : limits_(limits), stats_(stats) {}

PacketQueue::~PacketQueue()
{
	// Wakes a waiter but does not join it, so the popping thread must have finished before
	// destruction.
	close();
}

int64_t PacketQueue::span_locked() const
{
	if (entries_.empty())
		return 0;
	// The newest time is the highest pushed, not the back entry's: push 0, 100, 80, pop two, and
	// the span is 20.
	return std::max<int64_t>(0, newest_dts_us_ - entries_.front().dts_us);
}

void PacketQueue::update_congestion_locked(int64_t media_us, bool dropped_now)
{
	QueueMoment moment;
	moment.media_us = media_us;
	moment.span_us = span_locked();
	moment.drop_after_us = limits_.drop_after_us;
	// Audio pushes and pops also report dropping while video still waits for its keyframe.
	moment.dropping = dropped_now || skip_to_keyframe_;
	const float figure = figure_.update(moment);
	if (!stats_)
		return;
	stats_->congestion.store(figure, std::memory_order_relaxed);
	// The drops after the figure that counts them: a reader that sees them
	// (acquire) sees that figure or a later one.
	if (pending_dropped_ > 0)
		stats_->dropped_video.fetch_add(pending_dropped_, std::memory_order_release);
	pending_dropped_ = 0;
}

void PacketQueue::count_dropped(int frames)
{
	if (frames > 0)
		pending_dropped_ += frames;
}

void PacketQueue::drop_entries_locked(bool keep_keyframes_and_audio)
{
	int dropped = 0;
	std::deque<Entry> kept;
	for (Entry &e : entries_) {
		if (keep_keyframes_and_audio && (!e.video || e.keyframe)) {
			kept.push_back(std::move(e));
			continue;
		}
		dropped += e.video ? 1 : 0;
		// Audio leaves the byte total too, but only video adds to the drop count.
		bytes_ -= e.bytes;
	}
	// The dropped packets are freed with the old entries.
	entries_.swap(kept);
	count_dropped(dropped);
}

PacketQueue::Pushed PacketQueue::push(AvPacketPtr packet, bool video, bool keyframe, int64_t dts_us)
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		if (closed_)
			return Pushed::closed;
		if (video && skip_to_keyframe_) {
			if (!keyframe) {
				count_dropped(1);
				update_congestion_locked(dts_us, true);
				return Pushed::dropped;
			}
			// Cleared before the bounds are tested, so a keyframe that still finds the queue
			// behind begins a new episode.
			skip_to_keyframe_ = false;
		}
		const size_t size = packet->size > 0 ? static_cast<size_t>(packet->size) : 0;
		if (entries_.empty() || dts_us > newest_dts_us_)
			newest_dts_us_ = dts_us;

		// What is already queued against the bounds, with this packet added.
		const int64_t span = entries_.empty() ? 0
						      : std::max<int64_t>(0, newest_dts_us_ - entries_.front().dts_us);
		bool refused = false;
		bool dropped_now = false;
		// With the default limits, a front at 0 and a packet at 800000 give a span above 700000
		// but below 2000000, so only the softer branch runs.
		if (span > limits_.hard_limit_us || bytes_ + size > limits_.hard_limit_bytes) {
			// Far behind: start over from this packet, or from the next keyframe.
			drop_entries_locked(false);
			dropped_now = true;
			// Read before the flag is set, so repeated drops during one wait count as one episode.
			drop_episodes_ += skip_to_keyframe_ ? 0 : 1;
			skip_to_keyframe_ = true;
			// The queue is now empty, so a higher time from a dropped packet must not stretch the
			// new span.
			newest_dts_us_ = dts_us;
			if (video && keyframe)
				skip_to_keyframe_ = false;
			else if (video)
				refused = true;
		} else if (span > limits_.drop_after_us) {
			// Behind: the pictures between keyframes go, sound and keyframes stay.
			drop_entries_locked(true);
			dropped_now = true;
			drop_episodes_ += skip_to_keyframe_ ? 0 : 1;
			skip_to_keyframe_ = true;
			if (video && !keyframe)
				refused = true;
		}
		if (refused) {
			count_dropped(1);
			update_congestion_locked(newest_dts_us_, true);
			return Pushed::dropped;
		}
		entries_.push_back({std::move(packet), video, keyframe, dts_us, size});
		bytes_ += size;
		update_congestion_locked(newest_dts_us_, dropped_now);
	}
	// Notified after unlocking, so the woken thread does not block on the mutex.
	cv_.notify_one();
	return Pushed::queued;
}

AvPacketPtr PacketQueue::pop_locked()
{
	if (closed_ || entries_.empty())
		return nullptr;
	Entry e = std::move(entries_.front());
	entries_.pop_front();
	bytes_ -= e.bytes;
	update_congestion_locked(newest_dts_us_, false);
	return std::move(e.packet);
}

AvPacketPtr PacketQueue::pop_wait()
{
	std::unique_lock<std::mutex> lock(mutex_);
	// The predicate also covers spurious wakeups and packets queued before the wait.
	cv_.wait(lock, [this] { return closed_ || !entries_.empty(); });
	return pop_locked();
}

AvPacketPtr PacketQueue::try_pop()
{
	std::lock_guard<std::mutex> lock(mutex_);
	return pop_locked();
}

void PacketQueue::close()
{
	std::deque<Entry> discarded;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		closed_ = true;
		discarded.swap(entries_);
		bytes_ = 0;
		// Congestion returns to zero, while the dropped total stays.
		figure_.reset();
		if (stats_)
			stats_->congestion.store(0.0f, std::memory_order_relaxed);
	}
	cv_.notify_all();
	// The discarded packets are freed here, outside the lock.
}

int PacketQueue::drop_episodes() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return drop_episodes_;
}

size_t PacketQueue::size() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return entries_.size();
}

size_t PacketQueue::bytes() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return bytes_;
}

int64_t PacketQueue::span_us() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return span_locked();
}

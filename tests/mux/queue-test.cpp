// The connection's queue bounded by media time, the URL and options that
// carry the secrets to libavformat, and payload buffers sized to the packet.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mux/connect-target.hpp"
#include "mux/packet-buffers.hpp"
#include "mux/packet-queue.hpp"

extern "C" {
#include <libavcodec/defs.h>
#include <libavcodec/packet.h>
#include <libavutil/buffer.h>
}

namespace {

// Microseconds per frame at about 30 frames a second, rounded down, so 30 frames advance the clock
// by 999990 us.
constexpr int64_t frame_us = 33333;

AvPacketPtr packet_of(int size, int tag)
{
	AvPacketPtr p = make_packet();
	av_new_packet(p.get(), size);
	// The queue is given its media time as a separate argument of push, which leaves pts free to
	// identify the packet.
	p->pts = tag;
	return p;
}

struct Item {
	bool video;
	bool key;
	int tag;
};

// Empties the queue and maps each packet back to its Item through pts, in the order popped. Tags
// must be unique within one test, or a packet would be listed more than once.
std::vector<Item> drain(PacketQueue &q, const std::vector<Item> &pushed)
{
	std::vector<Item> out;
	while (AvPacketPtr p = q.try_pop()) {
		for (const Item &i : pushed)
			if (i.tag == p->pts)
				out.push_back(i);
	}
	return out;
}

} // namespace

TEST(MuxQueue, PassesEverythingWithinTheThreshold)
{
	QueueStats stats;
	PacketQueue q(QueueLimits{}, &stats);
	std::vector<Item> pushed;
	for (int i = 0; i < 20; i++) {
		Item it{true, i == 0, i};
		pushed.push_back(it);
		EXPECT_EQ(q.push(packet_of(1000, i), it.video, it.key, i * frame_us), PacketQueue::Pushed::queued);
	}
	EXPECT_EQ(q.size(), 20u);
	EXPECT_EQ(q.bytes(), 20000u);
	// The span runs from first to last packet, so 20 frames make 19 intervals: 633327 us of
	// 700000, about 0.905.
	EXPECT_NEAR(stats.congestion.load(), 19 * frame_us / 700000.0, 0.01);
	EXPECT_EQ(drain(q, pushed).size(), 20u);
	EXPECT_EQ(stats.dropped_video.load(), 0);
	EXPECT_EQ(stats.congestion.load(), 0.0f);
}

TEST(MuxQueue, PastTheThresholdVideoDropsToTheNextKeyframeAndAudioStays)
{
	QueueStats stats;
	PacketQueue q(QueueLimits{}, &stats);
	std::vector<Item> pushed;
	int tag = 0;
	auto push = [&](bool video, bool key, int64_t at) {
		// Tags advance even when the push is refused. Video gets even tags and audio odd ones,
		// which the gap check below relies on.
		Item it{video, key, tag++};
		pushed.push_back(it);
		return q.push(packet_of(video ? 5000 : 300, it.tag), video, key, at);
	};
	// Nothing is taken out (the writer is stuck): 30 frames, keyframe every 10, audio between.
	int64_t t = 0;
	for (int f = 0; f < 30; f++, t += frame_us) {
		push(true, f % 10 == 0, t);
		push(false, false, t + 1000);
	}
	// 1 s queued: past 700 ms everything but keyframes and audio went, and the
	// frames after the last keyframe wait for the next one.
	auto out = drain(q, pushed);
	int video = 0, audio = 0, keys = 0;
	for (const Item &i : out) {
		video += i.video;
		audio += !i.video;
		keys += i.video && i.key;
	}
	EXPECT_EQ(audio, 30) << "audio is never dropped below the hard limit";
	// The keyframes fall at 0, 333330 and 666660 us, all before the threshold.
	EXPECT_EQ(keys, 3);
	EXPECT_EQ(stats.dropped_video.load(), 30 - video);
	// Without this the count above would also hold if nothing had been dropped.
	EXPECT_GT(stats.dropped_video.load(), 0);
	// Every video frame that stays follows a kept keyframe without a gap in its group.
	int last_kept = -1;
	bool in_group = false;
	for (const Item &i : out) {
		if (!i.video)
			continue;
		if (i.key)
			in_group = true;
		EXPECT_TRUE(in_group) << "frame " << i.tag << " without its keyframe";
		// Neighbouring video frames are two tags apart because one audio packet lies between them.
		// Keyframes are exempt, since the group before them may have been cut short.
		if (!i.key)
			EXPECT_EQ(i.tag, last_kept + 2) << "a gap inside a group of pictures";
		last_kept = i.tag;
	}
	// The next non-key frame still waits; the next keyframe passes.
	EXPECT_EQ(push(true, false, t), PacketQueue::Pushed::dropped);
	// The queue was drained above, so the refusal of the non-key frame comes from the missing
	// keyframe and not from a full queue.
	EXPECT_EQ(push(true, true, t + frame_us), PacketQueue::Pushed::queued);
}

TEST(MuxQueue, HardLimitStartsOverAndBoundsMemory)
{
	QueueStats stats;
	QueueLimits limits;
	// Five of the 20000-byte keyframes fill this. The 200 audio packets total 60000 bytes, so the
	// first loop can reach only the time limit.
	limits.hard_limit_bytes = 100000;
	PacketQueue q(limits, &stats);
	// Audio alone past the time limit, then keyframes past the byte limit.
	for (int i = 0; i < 200; i++)
		q.push(packet_of(300, i), false, false, i * 21333);
	EXPECT_LE(q.span_us(), limits.hard_limit_us);
	for (int i = 0; i < 100; i++)
		q.push(packet_of(20000, 1000 + i), true, true, 200 * 21333 + i);
	EXPECT_LE(q.bytes(), limits.hard_limit_bytes);
	// All the video pushed here is keyframes, so the hard limit discards even those, unlike the
	// threshold.
	EXPECT_GT(stats.dropped_video.load(), 0);
	EXPECT_EQ(stats.congestion.load(), 0.0f) << "keyframes 1 us apart hold no media time";
}

TEST(MuxQueue, CloseDiscardsWakesAndRefuses)
{
	PacketQueue q;
	q.push(packet_of(10, 1), true, true, 0);
	q.close();
	// A packet was still queued at close, yet the pop gives null at once instead of handing it out
	// or blocking.
	EXPECT_EQ(q.pop_wait(), nullptr);
	EXPECT_EQ(q.push(packet_of(10, 2), true, true, 0), PacketQueue::Pushed::closed);
	EXPECT_EQ(q.size(), 0u);
}

TEST(MuxConnectTarget, SecretsLeaveTheUrl)
{
	// The tc_url serves both as input and as the expected result. Options are compared in order.
	struct Case {
		const char *url;
		const char *tc_url;
		bool srt;
		const char *ffmpeg_url;
		std::vector<std::pair<std::string, std::string>> options;
	};
	// For RTMP the stream key is what follows tc_url and its slash, query included. For SRT only
	// passphrase and streamid leave the query, percent-decoded; the first streamid wins, an empty
	// passphrase is still passed on, and the question mark goes when no parameter remains.
	const Case cases[] = {
		{"rtmp://h:1935/live/my key",
		 "rtmp://h:1935/live",
		 false,
		 "rtmp://h:1935/live",
		 {{"rtmp_app", "live"}, {"rtmp_playpath", "my key"}}},
		{"rtmps://u:p@h/app/inst/k?auth=x",
		 "rtmps://u:p@h/app/inst",
		 false,
		 "rtmps://u:p@h/app/inst",
		 {{"rtmp_app", "app/inst"}, {"rtmp_playpath", "k?auth=x"}}},
		{"rtmp://h/k", "rtmp://h", false, "rtmp://h", {{"rtmp_app", ""}, {"rtmp_playpath", "k"}}},
		{"srt://h:9000?mode=caller&passphrase=abc%20defghij&latency=200&streamid=%23!::r=live,u=me",
		 "",
		 true,
		 "srt://h:9000?mode=caller&latency=200",
		 {{"passphrase", "abc defghij"}, {"streamid", "#!::r=live,u=me"}}},
		{"srt://h:9000?streamid=a+b&streamid=second", "", true, "srt://h:9000", {{"streamid", "a b"}}},
		{"srt://h:9000", "", true, "srt://h:9000", {}},
		{"srt://h:9000?passphrase=", "", true, "srt://h:9000", {{"passphrase", ""}}},
	};
	for (const auto &c : cases) {
		ConnectTarget t = connect_target(c.url, c.tc_url, c.srt);
		EXPECT_EQ(t.url, c.ffmpeg_url) << c.url;
		EXPECT_EQ(t.options, c.options) << c.url;
		EXPECT_EQ(t.tc_url, c.tc_url) << c.url;
	}
	// One pass only: the plus decoded from %2b stays a plus while the literal one becomes a space.
	// Malformed or cut-off escapes are kept as they are.
	EXPECT_EQ(url_decode("%41%2b+%zz%4"), "A+ %zz%4");
}

TEST(MuxPacketBuffers, PayloadsAreSizedToThePacket)
{
	PacketBufferPool pool;
	for (size_t size : {1u, 400u, 1000u, 25000u, 200000u, 3000000u, 7000000u}) {
		AVPacket *p = av_packet_alloc();
		ASSERT_TRUE(pool.allocate(p, size)) << size;
		EXPECT_EQ(p->size, static_cast<int>(size));
		size_t needed = size + AV_INPUT_BUFFER_PADDING_SIZE;
		EXPECT_GE(p->buf->size, needed);
		// The 256-byte floor covers tiny packets, where half as much again would be too tight;
		// above it the slack is at most half of what is needed.
		EXPECT_LE(p->buf->size, std::max<size_t>(256, needed * 3 / 2)) << size;
		av_packet_free(&p);
	}
}

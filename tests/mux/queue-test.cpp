// The connection's queue bounded by media time, the URL and options that
// carry the secrets to libavformat, and payload buffers sized to the packet.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mux/congestion-figure.hpp"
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
	EXPECT_NEAR(stats.congestion.load(), 19 * frame_us / 700000.0, 0.01);
	const float filled = stats.congestion.load();
	EXPECT_EQ(drain(q, pushed).size(), 20u);
	EXPECT_EQ(stats.dropped_video.load(), 0);
	// Drained, the figure holds until media time moves on, then falls to 0.
	EXPECT_EQ(stats.congestion.load(), filled);
	EXPECT_EQ(q.push(packet_of(1000, 20), false, false, 20 * frame_us), PacketQueue::Pushed::queued);
	EXPECT_LT(stats.congestion.load(), filled);
	EXPECT_GT(stats.congestion.load(), 0.0f);
	q.try_pop();
	EXPECT_EQ(q.push(packet_of(1000, 21), false, false, 20 * frame_us + CongestionFigure::default_fall_us),
		  PacketQueue::Pushed::queued);
	EXPECT_EQ(stats.congestion.load(), 0.0f);
}

TEST(MuxQueue, PastTheThresholdVideoDropsToTheNextKeyframeAndAudioStays)
{
	QueueStats stats;
	PacketQueue q(QueueLimits{}, &stats);
	std::vector<Item> pushed;
	int tag = 0;
	auto push = [&](bool video, bool key, int64_t at) {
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
	EXPECT_EQ(keys, 3);
	EXPECT_EQ(stats.dropped_video.load(), 30 - video);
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
		if (!i.key)
			EXPECT_EQ(i.tag, last_kept + 2) << "a gap inside a group of pictures";
		last_kept = i.tag;
	}
	// Drained while video waits for a keyframe: the figure says so.
	EXPECT_EQ(q.size(), 0u);
	EXPECT_EQ(stats.congestion.load(), 1.0f) << "video is being dropped";
	// The next non-key frame still waits; the next keyframe passes.
	EXPECT_EQ(push(true, false, t), PacketQueue::Pushed::dropped);
	EXPECT_EQ(stats.congestion.load(), 1.0f);
	EXPECT_EQ(push(true, true, t + frame_us), PacketQueue::Pushed::queued);
	// Dropping has ended: the figure falls with media time, not at once.
	EXPECT_GT(stats.congestion.load(), 0.9f);
	q.try_pop();
	EXPECT_EQ(push(false, false, t + 2 * frame_us), PacketQueue::Pushed::queued);
	EXPECT_GT(stats.congestion.load(), 0.9f);
}

// A congested link as the host samples it: the queue fills, drops to the
// next keyframe, drains (audio alone) while video waits, and fills again.
// Whatever moment the host reads, the figure is above 0 while frames are
// dropped or the queue holds more than goes out.
TEST(MuxQueue, CongestionIsAboveZeroAtEveryMomentOfACongestedLink)
{
	QueueStats stats;
	PacketQueue q(QueueLimits{}, &stats);
	constexpr int64_t audio_us = 21333;
	int tag = 0;
	int64_t next_audio = 0;
	int readings = 0, zero_while_dropping = 0, zero_while_backlogged = 0;
	int last_dropped = 0;
	// 30 s at 30 fps, keyframe every 2 s; the writer takes out half of the
	// video (every other call), and all of the audio.
	bool take = false;
	for (int f = 0; f < 900; f++) {
		const int64_t t = f * frame_us;
		q.push(packet_of(5000, tag++), true, f % 60 == 0, t);
		for (; next_audio <= t; next_audio += audio_us)
			q.push(packet_of(300, tag++), false, false, next_audio);
		if (take) {
			q.try_pop();
			// Audio goes out as it comes.
			while (q.size() > 0 && q.span_us() == 0)
				q.try_pop();
		}
		take = !take;
		const int dropped = stats.dropped_video.load();
		const float congestion = stats.congestion.load();
		readings++;
		if (dropped > last_dropped && congestion <= 0.0f)
			zero_while_dropping++;
		if (q.span_us() > 0 && congestion <= 0.0f)
			zero_while_backlogged++;
		last_dropped = dropped;
	}
	EXPECT_GT(stats.dropped_video.load(), 0) << "half the rate must drop";
	EXPECT_EQ(zero_while_dropping, 0) << "of " << readings;
	EXPECT_EQ(zero_while_backlogged, 0) << "of " << readings;
}

TEST(MuxCongestionFigure, DroppingIsFullAndTheFillCountsAgainstTheThreshold)
{
	QueueMoment m;
	m.drop_after_us = 700000;
	EXPECT_EQ(instant_congestion(m), 0.0f);
	m.span_us = 350000;
	EXPECT_FLOAT_EQ(instant_congestion(m), 0.5f);
	m.span_us = 1400000;
	EXPECT_EQ(instant_congestion(m), 1.0f);
	m.span_us = 0;
	m.dropping = true;
	EXPECT_EQ(instant_congestion(m), 1.0f) << "an empty queue that drops video is congested";
	m.dropping = false;
	m.drop_after_us = 0;
	m.span_us = 5;
	EXPECT_EQ(instant_congestion(m), 0.0f);
}

TEST(MuxCongestionFigure, RisesAtOnceAndFallsWithMediaTime)
{
	CongestionFigure figure(1000000);
	QueueMoment m;
	m.drop_after_us = 700000;
	m.media_us = 10000000;
	m.dropping = true;
	EXPECT_EQ(figure.update(m), 1.0f);
	m.dropping = false;
	// No media time passed: held.
	EXPECT_EQ(figure.update(m), 1.0f);
	m.media_us += 250000;
	EXPECT_FLOAT_EQ(figure.update(m), 0.75f);
	// Time stepping back (an audio packet behind the video) changes nothing.
	m.media_us -= 100000;
	EXPECT_FLOAT_EQ(figure.update(m), 0.75f);
	m.media_us += 100000;
	// A fill above the fallen level takes over at once.
	m.span_us = 630000;
	EXPECT_FLOAT_EQ(figure.update(m), 0.9f);
	m.span_us = 0;
	m.media_us += 500000;
	EXPECT_FLOAT_EQ(figure.update(m), 0.4f);
	m.media_us += 400000;
	EXPECT_EQ(figure.update(m), 0.0f);
	m.media_us += 5000000;
	EXPECT_EQ(figure.update(m), 0.0f);
	m.dropping = true;
	EXPECT_EQ(figure.update(m), 1.0f);
	figure.reset();
	EXPECT_EQ(figure.value(), 0.0f);
	m.dropping = false;
	EXPECT_EQ(figure.update(m), 0.0f) << "after a reset, the first moment starts the clock";
}

TEST(MuxQueue, HardLimitStartsOverAndBoundsMemory)
{
	QueueStats stats;
	QueueLimits limits;
	limits.hard_limit_bytes = 100000;
	PacketQueue q(limits, &stats);
	// Audio alone past the time limit, then keyframes past the byte limit.
	for (int i = 0; i < 200; i++)
		q.push(packet_of(300, i), false, false, i * 21333);
	EXPECT_LE(q.span_us(), limits.hard_limit_us);
	for (int i = 0; i < 100; i++)
		q.push(packet_of(20000, 1000 + i), true, true, 200 * 21333 + i);
	EXPECT_LE(q.bytes(), limits.hard_limit_bytes);
	EXPECT_GT(stats.dropped_video.load(), 0);
	EXPECT_EQ(stats.congestion.load(), 1.0f) << "frames were dropped just now";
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

// The packet pipeline and the queue's gates on synthetic packets, against a
// real FLV or MPEG-TS container writing to memory: timestamps, the keyframe
// and SRT clean-start gates, parameter sets and delimiters, and one time
// line for video and audio per connection.

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <util/base.h>

#include "mux/connect-target.hpp"
#include "mux/connection.hpp"
#include "mux/hevc-units.hpp"
#include "mux/nal-units.hpp"
#include "mux/packet-buffers.hpp"
#include "mux/destination.hpp"
#include "mux/packet-pipeline.hpp"
#include "mux/video-codec.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes sps = {0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9, 0x40, 0x5a, 0x05, 0xbb, 0x01, 0x10};
const Bytes pps = {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};
const uint8_t aac_header[] = {0x11, 0x90};

Bytes avcc_header()
{
	Bytes h = {1, sps[1], sps[2], sps[3], 0xff, 0xe1, 0, static_cast<uint8_t>(sps.size())};
	h.insert(h.end(), sps.begin(), sps.end());
	h.insert(h.end(), {1, 0, static_cast<uint8_t>(pps.size())});
	h.insert(h.end(), pps.begin(), pps.end());
	return h;
}

Bytes annexb_units()
{
	Bytes h = {0, 0, 0, 1};
	h.insert(h.end(), sps.begin(), sps.end());
	h.insert(h.end(), {0, 0, 0, 1});
	h.insert(h.end(), pps.begin(), pps.end());
	return h;
}

const Bytes idr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xa0};
const Bytes non_idr = {0, 0, 0, 1, 0x41, 0x9a, 0x02, 0x04};

Bytes with_aud(const Bytes &b)
{
	Bytes out(aud_bytes, aud_bytes + 6);
	out.insert(out.end(), b.begin(), b.end());
	return out;
}

struct Queued {
	Bytes bytes;
	int64_t pts, dts, duration;
	int stream;
	bool key;
};

// One connection on a memory buffer instead of the network, with its queue
// drained by the test instead of a write thread.
class Pipeline {
public:
	Pipeline(bool srt, const Bytes &video_header, std::vector<size_t> tracks = {0},
		 VideoCodec codec = VideoCodec::h264)
	{
		header_ = video_header;
		ContainerParams params;
		params.video_codec = codec;
		params.video_header = header_.data();
		params.video_header_size = header_.size();
		params.width = 360;
		params.height = 640;
		for (size_t t : tracks) {
			params.audio_headers[t] = aac_header;
			params.audio_header_sizes[t] = sizeof(aac_header);
		}
		const char *error = nullptr;
		conn = Connection::create(params,
					  srt ? make_destination("srt://127.0.0.1:9?mode=caller", "")
					      : make_destination("rtmp://127.0.0.1/live", "key"),
					  &stopping_, nullptr, &error);
		EXPECT_TRUE(conn) << error;
		if (!conn)
			return;
		ctx_ = conn->context();
		EXPECT_GE(avio_open_dyn_buf(&ctx_->pb), 0);
		EXPECT_GE(avformat_write_header(ctx_, nullptr), 0);
	}

	~Pipeline()
	{
		if (!conn)
			return;
		drain();
		av_write_trailer(ctx_);
		uint8_t *buffer = nullptr;
		avio_close_dyn_buf(ctx_->pb, &buffer);
		ctx_->pb = nullptr;
		av_free(buffer);
	}

	static encoder_packet video_packet(const Bytes &b, int64_t pts, int64_t dts, bool key, int tb_den = 30,
					   int tb_num = 1)
	{
		encoder_packet packet = {};
		packet.type = OBS_ENCODER_VIDEO;
		packet.data = const_cast<uint8_t *>(b.data());
		packet.size = b.size();
		packet.pts = pts;
		packet.dts = dts;
		packet.timebase_num = tb_num;
		packet.timebase_den = tb_den;
		packet.keyframe = key;
		return packet;
	}
	static encoder_packet audio_packet(size_t track, int64_t pts, int tb_den = 48000)
	{
		static const uint8_t frame[] = {0x21, 0x10, 0x04, 0x60};
		encoder_packet packet = {};
		packet.type = OBS_ENCODER_AUDIO;
		packet.data = const_cast<uint8_t *>(frame);
		packet.size = sizeof(frame);
		packet.pts = pts;
		packet.dts = pts;
		packet.timebase_num = 1;
		packet.timebase_den = tb_den;
		packet.track_idx = track;
		return packet;
	}
	void video(const Bytes &b, int64_t pts, int64_t dts, bool key, int tb_den = 30, int tb_num = 1)
	{
		send_packet(*conn, path, video_packet(b, pts, dts, key, tb_den, tb_num));
	}
	void audio(size_t track, int64_t pts, int tb_den = 48000)
	{
		send_packet(*conn, path, audio_packet(track, pts, tb_den));
	}

	// What reached the queue since the last call, in order.
	std::vector<Queued> drain()
	{
		std::vector<Queued> out;
		while (AvPacketPtr p = conn->queue().try_pop()) {
			out.push_back({Bytes(p->data, p->data + p->size), p->pts, p->dts, p->duration, p->stream_index,
				       (p->flags & AV_PKT_FLAG_KEY) != 0});
			EXPECT_GE(av_interleaved_write_frame(ctx_, p.get()), 0);
		}
		return out;
	}

	std::unique_ptr<Connection> conn;
	PacketPath path;

private:
	std::atomic<bool> stopping_{false};
	Bytes header_;
	AVFormatContext *ctx_ = nullptr;
};

void quiet(int, const char *, va_list, void *) {}

class MuxPipeline : public ::testing::Test {
protected:
	static void SetUpTestSuite() { base_set_log_handler(quiet, nullptr); }
};

} // namespace

TEST_F(MuxPipeline, HostTicksAreOneOverTheDenominatorWhateverTheFrameLength)
{
	// The host's packets count 1/den ticks; num is one frame's length in
	// them: 30000/1001 steps 1001, a frame-rate divisor of 2 on 30/1 steps 2.
	struct Case {
		int num, den, step;
		int64_t want[3];
	};
	const Case cases[] = {
		{1, 30, 1, {0, 33, 67}},
		{2, 30, 2, {0, 67, 133}},
		{1001, 30000, 1001, {0, 33, 67}},
		{2002, 30000, 2002, {0, 67, 133}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
		Pipeline p(false, annexb_units());
		p.video(idr, 0, 0, true, c.den, c.num);
		p.video(non_idr, c.step, c.step, false, c.den, c.num);
		p.video(non_idr, 2 * c.step, 2 * c.step, false, c.den, c.num);
		auto q = p.drain();
		ASSERT_EQ(q.size(), 3u);
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(q[i].pts, c.want[i]);
			EXPECT_EQ(q[i].dts, c.want[i]);
		}
	}
}

TEST_F(MuxPipeline, RtmpTimestampsAndKeyframeGate)
{
	Pipeline p(false, annexb_units());
	// Before the first keyframe: dropped; audio too.
	p.video(non_idr, 0, 0, false);
	p.audio(0, 0);
	EXPECT_TRUE(p.drain().empty());
	EXPECT_FALSE(p.conn->gates.video_started);

	// 1/30 to 1/1000: 0, 33, 67, one frame's duration each; bytes unchanged.
	p.video(idr, 3, 3, true);
	p.video(non_idr, 4, 4, false);
	p.video(non_idr, 5, 5, false);
	auto q = p.drain();
	ASSERT_EQ(q.size(), 3u);
	EXPECT_EQ(q[0].bytes, idr) << "RTMP gets no delimiter and no parameter sets";
	EXPECT_TRUE(q[0].key);
	const int64_t want[] = {0, 33, 67};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(q[i].pts, want[i]);
		EXPECT_EQ(q[i].dts, want[i]);
		EXPECT_EQ(q[i].duration, 33);
	}
	// Equal decode times: +1, and a pts below it is raised.
	p.video(non_idr, 5, 5, false);
	q = p.drain();
	ASSERT_EQ(q.size(), 1u);
	EXPECT_EQ(q[0].dts, 68);
	EXPECT_EQ(q[0].pts, 68);
}

TEST_F(MuxPipeline, AudioSharesTheConnectionsTimeLine)
{
	Pipeline p(false, annexb_units(), {0, 2});
	// The keyframe comes 10 s into the encoders' time line, as after a reconnect.
	p.video(idr, 300, 300, true);
	p.audio(0, 10 * 48000 - 1024); // before the first picture: nothing to go with
	p.audio(0, 10 * 48000 + 480);  // 10 ms after it
	p.audio(2, 10 * 48000 + 960);
	p.audio(6, 10 * 48000 + 960); // no such track
	auto q = p.drain();
	ASSERT_EQ(q.size(), 3u);
	EXPECT_EQ(q[0].pts, 0);
	EXPECT_EQ(q[1].stream, 1);
	EXPECT_EQ(q[1].pts, 10) << "audio counts from the same origin as video";
	EXPECT_EQ(q[2].stream, 2);
	EXPECT_EQ(q[2].pts, 20);
}

TEST_F(MuxPipeline, MissingDecodeTimes)
{
	Pipeline p(false, annexb_units());
	p.video(idr, AV_NOPTS_VALUE, AV_NOPTS_VALUE, true);
	p.video(non_idr, AV_NOPTS_VALUE, AV_NOPTS_VALUE, false);
	auto q = p.drain();
	ASSERT_EQ(q.size(), 2u);
	EXPECT_EQ(q[0].dts, 0);
	EXPECT_EQ(q[0].pts, 0);
	EXPECT_EQ(q[1].dts, 33);
}

TEST_F(MuxPipeline, SrtCleanStartParameterSetsAndDelimiters)
{
	Pipeline p(true, avcc_header());
	// Audio before the clean start and a keyframe flag without an IDR: refused.
	p.audio(0, 0);
	p.video(non_idr, 27, 27, true);
	EXPECT_TRUE(p.drain().empty());
	EXPECT_FALSE(p.conn->gates.clean_start_armed);

	// The first IDR: AUD, SPS, PPS, IDR, counted from itself (900 ticks in).
	p.video(idr, 30, 30, true, 3000);
	auto q = p.drain();
	ASSERT_EQ(q.size(), 1u);
	EXPECT_TRUE(p.conn->gates.clean_start_armed);
	Bytes expected = with_aud(annexb_units());
	expected.insert(expected.end(), idr.begin(), idr.end());
	EXPECT_EQ(q[0].bytes, expected);
	EXPECT_EQ(q[0].pts, 0);
	EXPECT_EQ(q[0].dts, 0);

	// Later packets: shifted by the same 900, an AUD each, no second one.
	p.video(non_idr, 31, 31, false, 3000);
	p.video(with_aud(non_idr), 32, 32, false, 3000);
	p.video(idr, 33, 33, true, 3000);
	q = p.drain();
	ASSERT_EQ(q.size(), 3u);
	EXPECT_EQ(q[0].pts, 30);
	EXPECT_EQ(q[0].bytes, with_aud(non_idr));
	EXPECT_EQ(q[1].bytes, with_aud(non_idr));
	EXPECT_EQ(q[2].bytes, with_aud(idr)) << "parameter sets go in front of the first keyframe only";
	for (const auto &packet : q)
		EXPECT_EQ(packet.duration, 30) << "one encoder tick of 1/3000 in 1/90000";
}

TEST_F(MuxPipeline, SrtWithAnnexBHeaderInjectsOnlyWhatIsMissing)
{
	// A keyframe that carries its own SPS gets nothing more.
	{
		Pipeline p(true, annexb_units());
		Bytes full = annexb_units();
		full.insert(full.end(), idr.begin(), idr.end());
		p.video(full, 0, 0, true);
		auto q = p.drain();
		ASSERT_EQ(q.size(), 1u);
		EXPECT_EQ(q[0].bytes, with_aud(full));
	}
	// One without: the header's units go in front, after the AUD.
	{
		Pipeline p(true, annexb_units());
		p.video(idr, 0, 0, true);
		auto q = p.drain();
		ASSERT_EQ(q.size(), 1u);
		Bytes expected = with_aud(annexb_units());
		expected.insert(expected.end(), idr.begin(), idr.end());
		EXPECT_EQ(q[0].bytes, expected);
	}
}

TEST_F(MuxPipeline, SrtAvccPacketsPassTheFilter)
{
	Pipeline p(true, avcc_header());
	// Length-prefixed (AVCC) IDR: the filter makes it Annex B with parameter sets.
	Bytes avcc = {0, 0, 0, 5, 0x65, 0x88, 0x84, 0x21, 0xa0};
	p.video(avcc, 0, 0, true);
	auto q = p.drain();
	ASSERT_EQ(q.size(), 1u);
	EXPECT_TRUE(is_annexb(q[0].bytes.data(), q[0].bytes.size()));
	uint32_t types = nal_type_mask(q[0].bytes.data(), q[0].bytes.size());
	for (int t : {nal_type_aud, nal_type_sps, 8, nal_type_idr})
		EXPECT_TRUE(mask_has(types, t)) << t;
}

TEST_F(MuxPipeline, HeldPacketsGoOnAsTheirOwnCopy)
{
	// A keyframe and a sound packet held before the connection could be
	// built reach the queue as if sent at once, whatever the host does with
	// its buffer afterwards; the held copy is the one queued unless
	// something goes in front of it.
	Bytes own_units = with_aud(annexb_units());
	own_units.insert(own_units.end(), idr.begin(), idr.end());
	struct Case {
		const char *name;
		bool srt;
		Bytes bytes;
		Bytes want;
		bool same_buffer;
	};
	const Case cases[] = {
		{"rtmp", false, idr, idr, true},
		{"srt, delimiter and parameter sets of its own", true, own_units, own_units, true},
		{"srt, both put in front", true, idr, own_units, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		PacketBufferPool buffers;
		Bytes host = c.bytes;
		HeldPacket video, sound;
		ASSERT_TRUE(video.store(&buffers, Pipeline::video_packet(host, 3, 3, true)));
		ASSERT_TRUE(sound.store(&buffers, Pipeline::audio_packet(0, 10 * 480)));
		const uint8_t *held_bytes = video.packet().data;
		std::fill(host.begin(), host.end(), 0xee);

		Pipeline p(c.srt, annexb_units());
		p.path.buffers = &buffers;
		send_held_packet(*p.conn, p.path, video);
		send_held_packet(*p.conn, p.path, sound);
		EXPECT_FALSE(video.present());
		EXPECT_FALSE(sound.present());
		ASSERT_FALSE(p.path.failed) << p.path.error;

		AvPacketPtr first = p.conn->queue().try_pop();
		ASSERT_TRUE(first);
		EXPECT_EQ(Bytes(first->data, first->data + first->size), c.want);
		EXPECT_EQ(first->data == held_bytes, c.same_buffer);
		EXPECT_TRUE(first->flags & AV_PKT_FLAG_KEY);
		EXPECT_EQ(first->pts, 0);
		AvPacketPtr second = p.conn->queue().try_pop();
		ASSERT_TRUE(second);
		EXPECT_EQ(second->stream_index, 1);
		EXPECT_EQ(second->pts, 0) << "sound counts from the held keyframe";
		EXPECT_FALSE(p.conn->queue().try_pop());
	}
}

namespace {

// HEVC units behind a 4-byte start code.
Bytes hevc_unit(int type, Bytes payload = {0xAA, 0xBB})
{
	Bytes out = {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 0x01};
	out.insert(out.end(), payload.begin(), payload.end());
	return out;
}

Bytes hex(const char *text)
{
	Bytes out;
	for (const char *p = text; p[0] && p[1]; p += 2)
		out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
	return out;
}

// x265's parameter sets of a 128x256 picture: the FLV muxer reads them to
// write its hvcC record.
const Bytes hevc_vps = hex("40010c01ffff0408000003009e0800000300003c959809");
const Bytes hevc_sps = hex("4201010408000003009e0800000300003c9002040202cb2b349265780b702020004000000300400000078200");
const Bytes hevc_pps = hex("4401c172860c4224");
// SVT-AV1's sequence header OBU of the same picture.
const Bytes av1_sequence_header = hex("0a0b0200000559ffff8d5f3008");

Bytes joined(std::initializer_list<Bytes> parts)
{
	Bytes out;
	for (const Bytes &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

} // namespace

TEST_F(MuxPipeline, HevcSrtCleanStartTakesVpsSpsPpsAndItsOwnDelimiter)
{
	const Bytes start = {0, 0, 0, 1};
	const Bytes params = joined({start, hevc_vps, start, hevc_sps, start, hevc_pps});
	const Bytes idr = hevc_unit(19);
	const Bytes cra = hevc_unit(21);
	const Bytes trail = hevc_unit(1);
	const Bytes aud(hevc_aud_bytes, hevc_aud_bytes + sizeof(hevc_aud_bytes));
	Pipeline p(true, params, {0}, VideoCodec::hevc);
	ASSERT_TRUE(p.conn);
	EXPECT_EQ(p.conn->video_codec(), VideoCodec::hevc);

	// A picture that is no random access point never starts the stream,
	// flagged or not.
	p.video(trail, 0, 0, true);
	EXPECT_TRUE(p.drain().empty());
	EXPECT_FALSE(p.conn->gates.clean_start_armed);

	// The first IDR: HEVC's AUD, VPS, SPS, PPS, then the picture.
	p.video(idr, 1, 1, true);
	auto q = p.drain();
	ASSERT_EQ(q.size(), 1u);
	EXPECT_TRUE(p.conn->gates.clean_start_armed);
	EXPECT_TRUE(q[0].key);
	EXPECT_EQ(q[0].bytes, joined({aud, params, idr}));

	// Later: an AUD each, the parameter sets once; a CRA is a keyframe too.
	p.video(trail, 2, 2, false);
	p.video(cra, 3, 3, false);
	q = p.drain();
	ASSERT_EQ(q.size(), 2u);
	EXPECT_EQ(q[0].bytes, joined({aud, trail}));
	EXPECT_FALSE(q[0].key);
	EXPECT_EQ(q[1].bytes, joined({aud, cra}));
	EXPECT_TRUE(q[1].key) << "the queue drops to the next random access point, so it must know one";
}

TEST_F(MuxPipeline, HevcKeyframeGateOverRtmp)
{
	const Bytes start = {0, 0, 0, 1};
	const Bytes params = joined({start, hevc_vps, start, hevc_sps, start, hevc_pps});
	Pipeline p(false, params, {0}, VideoCodec::hevc);
	ASSERT_TRUE(p.conn);
	p.video(hevc_unit(1), 0, 0, false);
	EXPECT_TRUE(p.drain().empty()) << "nothing before the first keyframe";
	p.video(joined({params, hevc_unit(20)}), 1, 1, false);
	auto q = p.drain();
	ASSERT_EQ(q.size(), 1u);
	EXPECT_TRUE(q[0].key) << "an IDR the host did not flag is still one";
}

TEST_F(MuxPipeline, Av1GoesOverRtmpOnlyAndStartsAtAKeyFrame)
{
	// The sequence header OBU as the encoder's codec header.
	const Bytes seq = av1_sequence_header;
	const Bytes td = {0x12, 0x00};
	const Bytes key = {0x32, 0x03, 0x10, 0x42, 0x43};
	const Bytes inter = {0x32, 0x03, 0x30, 0x42, 0x43};
	{
		Pipeline p(false, seq, {0}, VideoCodec::av1);
		ASSERT_TRUE(p.conn);
		p.video(joined({td, inter}), 0, 0, false);
		EXPECT_TRUE(p.drain().empty());
		p.video(joined({td, seq, key}), 1, 1, false);
		p.video(joined({td, inter}), 2, 2, false);
		auto q = p.drain();
		ASSERT_EQ(q.size(), 2u);
		EXPECT_TRUE(q[0].key);
		EXPECT_EQ(q[0].bytes, joined({td, seq, key})) << "RTMP gets the encoder's OBUs as they are";
		EXPECT_FALSE(q[1].key);
	}
	// MPEG-TS has no AV1: no container is built.
	ContainerParams params;
	params.video_codec = VideoCodec::av1;
	params.video_header = seq.data();
	params.video_header_size = seq.size();
	params.width = 360;
	params.height = 640;
	std::atomic<bool> stopping{false};
	const char *error = nullptr;
	EXPECT_FALSE(Connection::create(params, make_destination("srt://127.0.0.1:9?mode=caller", ""), &stopping,
					nullptr, &error));
	EXPECT_STREQ(error, "the destination's container does not carry the video codec");
}

// The vertical mux output streaming MPEG-TS over SRT into a real SRT
// listener on loopback, fed by the real x264 and AAC encoders of the host.

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "media-probe.hpp"
#include "mux-rig.hpp"
#include "obs-host.hpp"
#include "process.hpp"
#include "srt-peer.hpp"
#include "stream-checks.hpp"

using namespace nbtest;
using namespace std::chrono_literals;

TEST(MuxSrt, StreamsMpegTsThatDecodesFromItsFirstByte)
{
	SrtPeer peer;
	ASSERT_TRUE(peer.start());
	MuxRigOptions options;
	options.server = peer.url() + "&latency=200000";
	options.key = "";
	MuxRig rig(options);
	ASSERT_TRUE(rig.ready());
	size_t mark = HostLog::mark();
	ASSERT_TRUE(rig.start()) << rig.last_error();
	ASSERT_TRUE(HostLog::wait_for("SRT clean start armed on keyframe", mark, 30000)) << peer.log();
	// The clean start is armed as the first keyframe is queued, which may be
	// before the connection is made.
	EXPECT_TRUE(HostLog::wait_for("mux opened: url=srt://127.0.0.1:" + std::to_string(peer.port()) +
					      " format=mpegts video_tb=1/90000",
				      mark, 30000));
	// Four seconds of frames for a check of 2.5 s: what is still queued at the
	// stop is discarded, and the receiver holds its latency.
	ASSERT_TRUE(rig.wait_frames(120, 30s));
	EXPECT_LT(rig.stop(), 1000ms);
	EXPECT_EQ(rig.stop_code(), 0);
	ASSERT_TRUE(peer.wait_for_bytes(50000, 30s));
	peer.stop();

	std::string file = peer.output_path();
	MediaInfo info = probe_media(file);
	ASSERT_TRUE(info.ok);
	EXPECT_EQ(info.format_name, "mpegts");
	const ProbedStream *v = info.first("video");
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(v->codec_name, "h264");
	EXPECT_EQ(v->width, 360);
	EXPECT_EQ(v->height, 640);
	EXPECT_NEAR(v->frame_rate, 30, 0.5);
	const ProbedStream *a = info.first("audio");
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->codec_name, "aac");
	EXPECT_EQ(a->sample_rate, 48000);
	EXPECT_GT(info.duration, 2.5);
	auto packets = probe_packets(file);
	std::string why;
	EXPECT_TRUE(timestamps_monotonic(packets, &why)) << why;
	StreamStarts starts = stream_starts(file);
	EXPECT_NEAR(starts.video, starts.audio, max_av_offset) << "video " << starts.video << " audio " << starts.audio;

	// A receiver can start from the first byte: AUD, SPS, PPS and IDR up front.
	auto types = first_video_nal_types(file);
	ASSERT_FALSE(types.empty());
	EXPECT_EQ(types.front(), 9);
	for (int t : {7, 8, 5})
		EXPECT_NE(std::find(types.begin(), types.end(), t), types.end()) << "NAL type " << t;
	EXPECT_EQ(decode_errors(file), "");
}

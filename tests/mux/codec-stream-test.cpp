// The vertical mux output on the host's AV1 encoder (SVT-AV1, by id): as
// Enhanced RTMP into FFmpeg's own RTMP listener, which writes what it
// receives, and refused before any connection where the destination's
// container cannot carry it (MPEG-TS over SRT).

#include <algorithm>

#include <gtest/gtest.h>

#include "media-probe.hpp"
#include "mux-rig.hpp"
#include "mux/video-codec.hpp"
#include "obs-host.hpp"
#include "process.hpp"

using namespace nbtest;
using namespace std::chrono_literals;

namespace {

MuxRigOptions av1_options()
{
	MuxRigOptions options;
	options.video_encoder_id = "ffmpeg_svt_av1";
	// The fastest presets but one: the test's picture is small and flat.
	options.video_preset = 12;
	options.keyint_sec = 1;
	options.key = "vertical";
	return options;
}

} // namespace

TEST(MuxCodecs, Av1StreamsAsEnhancedRtmpAndDecodesFromItsFirstKeyframe)
{
	TempDir dir;
	const int port = free_tcp_port();
	ASSERT_GT(port, 0);
	const std::string received = dir.file("received.mkv");
	ChildProcess listener;
	ASSERT_TRUE(listener.start({"ffmpeg", "-nostdin", "-v", "info", "-listen", "1", "-i",
				    "rtmp://127.0.0.1:" + std::to_string(port) + "/live/vertical", "-map", "0", "-c",
				    "copy", "-f", "matroska", received},
				   dir.file("ffmpeg.log")));
	// Listening, without connecting: ffmpeg takes the first connection as its client.
	ASSERT_TRUE(wait_until(
		[&] { return !run_command({"ss", "-Hltn", "sport", "=", ":" + std::to_string(port)}, 5s).empty(); },
		30s));

	MuxRigOptions options = av1_options();
	options.server = "rtmp://127.0.0.1:" + std::to_string(port) + "/live";
	MuxRig rig(options);
	ASSERT_TRUE(rig.ready()) << "the host registers ffmpeg_svt_av1";
	EXPECT_STREQ(obs_encoder_get_codec(rig.video_encoder()), "av1");
	const size_t mark = HostLog::mark();
	ASSERT_TRUE(rig.start()) << rig.last_error();
	ASSERT_TRUE(HostLog::wait_for("[nimbrel-obs-vertical] mux opened: url=rtmp://127.0.0.1:" +
					      std::to_string(port) + "/live/*** format=flv",
				      mark, 60000))
		<< read_file(dir.file("ffmpeg.log"));
	ASSERT_TRUE(HostLog::wait_for("first TS keyframe written", mark, 60000));
	// Three keyframe intervals of pictures reach the listener.
	ASSERT_TRUE(rig.wait_frames(90, 120s));
	rig.stop();
	// The listener ends with its client and finishes the file.
	EXPECT_TRUE(listener.wait_exit(60s)) << read_file(dir.file("ffmpeg.log"));
	listener.stop();

	const MediaInfo info = probe_media(received);
	ASSERT_TRUE(info.ok) << read_file(dir.file("ffmpeg.log"));
	const ProbedStream *video = info.first("video");
	ASSERT_NE(video, nullptr);
	EXPECT_EQ(video->codec_name, "av1");
	EXPECT_EQ(video->width, 360);
	EXPECT_EQ(video->height, 640);
	ASSERT_NE(info.first("audio"), nullptr);
	EXPECT_EQ(info.first("audio")->codec_name, "aac");

	// The file begins with a keyframe and decodes whole, from its first
	// packet, without a complaint of the decoder.
	const std::vector<ProbedPacket> packets = probe_packets(received);
	const auto first_video = std::find_if(packets.begin(), packets.end(),
					      [&](const ProbedPacket &p) { return p.stream_index == video->index; });
	ASSERT_NE(first_video, packets.end());
	EXPECT_TRUE(first_video->key);
	EXPECT_GE(keyframe_times(received).size(), 2u);
	EXPECT_EQ(decode_errors(received), "");
	std::string why;
	EXPECT_TRUE(timestamps_monotonic(packets, &why)) << why;
}

TEST(MuxCodecs, Av1OverSrtIsRefusedAtStart)
{
	MuxRigOptions options = av1_options();
	// Nobody needs to listen: nothing is opened.
	options.server = "srt://127.0.0.1:" + std::to_string(free_udp_port()) + "?mode=caller";
	MuxRig rig(options);
	ASSERT_TRUE(rig.ready());
	const size_t mark = HostLog::mark();
	EXPECT_FALSE(rig.start());
	const std::string refusal = codec_refusal(StreamProtocol::srt, VideoCodec::av1);
	EXPECT_EQ(rig.last_error(), refusal);
	EXPECT_TRUE(HostLog::contains("[nimbrel-obs-vertical] Vertical output refused: " + refusal, mark));
	EXPECT_FALSE(HostLog::contains("mux opened", mark));
	EXPECT_FALSE(rig.active());
}

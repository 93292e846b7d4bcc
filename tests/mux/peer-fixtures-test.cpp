// The loopback peers and the probe that the stream tests rely on, checked
// with ffmpeg as the sender.

#include <gtest/gtest.h>

#include "media-probe.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"
#include "srt-peer.hpp"

using namespace nbtest;

namespace {

// Two seconds of test picture and tone, sent at real-time pace because of -re. A keyframe interval
// of 30 at 30 frames per second puts keyframes at 0 s and 1 s, which the RTMP test measures.
std::vector<std::string> ffmpeg_sender(const std::string &format, const std::string &url)
{
	return {"ffmpeg",
		"-nostdin",
		"-v",
		"error",
		"-re",
		"-f",
		"lavfi",
		"-i",
		"testsrc2=size=320x240:rate=30:duration=2",
		"-f",
		"lavfi",
		"-i",
		"sine=frequency=440:sample_rate=48000:duration=2",
		"-c:v",
		"libx264",
		"-preset",
		"ultrafast",
		"-g",
		"30",
		"-c:a",
		"aac",
		"-f",
		format,
		url};
}

} // namespace

TEST(PeerFixtures, RtmpServerRecordsWhatIsPublished)
{
	RtmpServer server;
	ASSERT_TRUE(server.start());
	TempDir dir;
	// Starts at -1 so that a run that never sets it cannot pass for a clean exit.
	int status = -1;
	run_command(ffmpeg_sender("flv", server.url("fixture")), std::chrono::seconds(30), &status);
	EXPECT_EQ(status, 0);
	EXPECT_TRUE(server.wait_for_publish("fixture", std::chrono::seconds(5)));
	ASSERT_TRUE(server.wait_for_recording("fixture", 1000, std::chrono::seconds(5)));
	server.stop();
	auto files = server.recordings("fixture");
	// Asserted rather than expected, because files[0] is read from here on.
	ASSERT_EQ(files.size(), 1u);
	MediaInfo info = probe_media(files[0]);
	ASSERT_TRUE(info.ok);
	const ProbedStream *v = info.first("video");
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(v->codec_name, "h264");
	EXPECT_EQ(v->width, 320);
	EXPECT_EQ(v->height, 240);
	EXPECT_NEAR(v->frame_rate, 30, 0.5);
	const ProbedStream *a = info.first("audio");
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->codec_name, "aac");
	EXPECT_EQ(a->sample_rate, 48000);
	auto packets = probe_packets(files[0]);
	// Two seconds at 30 frames per second give about 60 video packets even before audio is
	// counted, so 50 leaves some slack.
	EXPECT_GT(packets.size(), 50u);
	std::string why;
	EXPECT_TRUE(timestamps_monotonic(packets, &why)) << why;
	auto keys = keyframe_times(files[0]);
	ASSERT_GE(keys.size(), 2u);
	// The distance is measured between the two keyframes, so a start offset in the recording does
	// not matter.
	EXPECT_NEAR(keys[1] - keys[0], 1.0, 0.05);
	RgbFrame frame = decode_frame_rgb(files[0]);
	// Three bytes per pixel with no row padding: 230400 bytes.
	EXPECT_EQ(frame.pixels.size(), 320u * 240u * 3u);
	EXPECT_EQ(decode_errors(files[0]), "");

	// A second run on the same port records a second file.
	ASSERT_TRUE(server.start());
	run_command(ffmpeg_sender("flv", server.url("fixture")), std::chrono::seconds(30), &status);
	// Waits for two recordings, as the first run's file is still there and would satisfy a wait
	// for one.
	EXPECT_TRUE(server.wait_for_recording("fixture", 1000, std::chrono::seconds(5), 2));
}

TEST(PeerFixtures, SrtPeerWritesTheBytesItReceives)
{
	SrtPeer peer;
	ASSERT_TRUE(peer.start());
	int status = -1;
	run_command(ffmpeg_sender("mpegts", peer.url()), std::chrono::seconds(30), &status);
	EXPECT_EQ(status, 0);
	ASSERT_TRUE(peer.wait_for_bytes(10000, std::chrono::seconds(5)));
	// The peer is stopped before its output file is examined, so the checks below all read the
	// same bytes.
	peer.stop();
	MediaInfo info = probe_media(peer.output_path());
	ASSERT_TRUE(info.ok) << peer.log();
	EXPECT_EQ(info.format_name, "mpegts");
	ASSERT_NE(info.first("video"), nullptr);
	ASSERT_NE(info.first("audio"), nullptr);
	auto types = first_video_nal_types(peer.output_path());
	// An empty list must end the test here, before types[0] is read.
	ASSERT_FALSE(types.empty());
	EXPECT_EQ(types[0], 9) << "libx264 in MPEG-TS begins with an AUD";
	EXPECT_EQ(decode_errors(peer.output_path()), "");
}

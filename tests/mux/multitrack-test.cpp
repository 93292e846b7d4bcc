// Which audio tracks reach the peer: one AAC stream per ready encoder, in
// track order, and what nginx-rtmp and ffmpeg's own RTMP listener make of
// the multitrack FLV.

#include <cstdio>

#include <gtest/gtest.h>

#include "media-probe.hpp"
#include "mux-rig.hpp"
#include "obs-host.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"
#include "srt-peer.hpp"

using namespace nbtest;
using namespace std::chrono_literals;

namespace {

// Prints the streams ffprobe-style, one "#index type/codec" entry per stream, and asserts nothing.
// What a peer made of the tracks thus stands in the log even where a test sets no expectation for
// it.
void describe(const char *what, const std::string &file)
{
	MediaInfo info = probe_media(file);
	printf("[multitrack] %s: %zu video, %zu audio streams:", what, info.count("video"), info.count("audio"));
	for (const auto &s : info.streams)
		printf(" #%d %s/%s", s.index, s.codec_type.c_str(), s.codec_name.c_str());
	printf("\n");
}

} // namespace

TEST(MuxMultitrack, OneAudioStreamPerReadyEncoder)
{
	struct Case {
		std::vector<size_t> tracks;
		size_t streams;
	};
	// Tracks 0 and 2 leave a gap at 1: two streams are expected, so the count follows the chosen
	// tracks and not the highest index plus one.
	const Case cases[] = {{{0, 2}, 2}, {{0, 1, 2, 3, 4, 5}, 6}};
	for (const auto &c : cases) {
		SrtPeer peer;
		ASSERT_TRUE(peer.start());
		MuxRigOptions options;
		options.server = peer.url();
		options.audio_tracks = c.tracks;
		MuxRig rig(options);
		// Marked before the start, so that the "audio_streams=" line of the previous case cannot
		// satisfy this wait.
		size_t mark = HostLog::mark();
		ASSERT_TRUE(rig.start());
		ASSERT_TRUE(HostLog::wait_for("audio_streams=" + std::to_string(c.streams), mark, 15000));
		ASSERT_TRUE(rig.wait_frames(60, 15s));
		rig.stop();
		ASSERT_TRUE(peer.wait_for_bytes(20000, 5s));
		// The peer is stopped before its file is probed, so nothing is still being written to it.
		peer.stop();
		// MPEG-TS carries every track: the receiver sees them all.
		MediaInfo info = probe_media(peer.output_path());
		EXPECT_EQ(info.count("audio"), c.streams);
		describe("SRT/MPEG-TS", peer.output_path());
	}
}

TEST(MuxMultitrack, WhatRtmpPeersAccept)
{
	// Both blocks share these options and change only the server, so each peer is offered the same
	// three tracks under the same key.
	MuxRigOptions options;
	options.audio_tracks = {0, 1, 2};
	options.key = "multi";

	// nginx-rtmp.
	{
		RtmpServer server;
		ASSERT_TRUE(server.start());
		options.server = server.server_url();
		MuxRig rig(options);
		size_t mark = HostLog::mark();
		ASSERT_TRUE(rig.start());
		bool opened = HostLog::wait_for("mux opened:", mark, 15000);
		bool published = server.wait_for_publish("multi", 10s);
		// Without an open and published stream the wait for frames would only use up its 15
		// seconds; the figures below are printed either way.
		if (opened && published)
			rig.wait_frames(60, 15s);
		rig.stop();
		server.stop();
		auto files = server.recordings("multi");
		printf("[multitrack] nginx-rtmp: opened=%d published=%d last error='%s'\n", opened, published,
		       rig.last_error().c_str());
		if (!files.empty())
			describe("nginx-rtmp recording", files.back());
		EXPECT_TRUE(opened);
	}
	// ffmpeg as the RTMP listener, writing what it receives.
	{
		TempDir dir;
		int port = free_tcp_port();
		std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/multi";
		ChildProcess listener;
		ASSERT_TRUE(listener.start({"ffmpeg", "-nostdin", "-v", "warning", "-listen", "1", "-i", url, "-map",
					    "0", "-c", "copy", "-f", "matroska", dir.file("received.mkv")},
					   dir.file("ffmpeg.log")));
		// Listening, without connecting: ffmpeg takes the first connection as its client.
		ASSERT_TRUE(wait_until(
			[&] {
				// With -H, ss prints no header line, so empty output means that nothing listens on
				// the port yet.
				return !run_command({"ss", "-Hltn", "sport", "=", ":" + std::to_string(port)}, 5s)
						.empty();
			},
			10s));
		options.server = "rtmp://127.0.0.1:" + std::to_string(port) + "/live";
		MuxRig rig(options);
		size_t mark = HostLog::mark();
		ASSERT_TRUE(rig.start());
		// For this peer the outcome is printed and not asserted: a refusal of the three tracks is
		// a finding and does not fail the test.
		bool opened = HostLog::wait_for("mux opened:", mark, 15000);
		if (opened)
			rig.wait_frames(60, 15s);
		rig.stop();
		// ffmpeg gets up to ten seconds to end by itself once its client has gone, so that it can
		// finish the Matroska file; stop() then covers a listener that is still running.
		listener.wait_exit(10s);
		listener.stop();
		printf("[multitrack] ffmpeg RTMP listener: opened=%d last error='%s'\n", opened,
		       rig.last_error().c_str());
		describe("ffmpeg listener output", dir.file("received.mkv"));
		std::string log = read_file(dir.file("ffmpeg.log"));
		printf("[multitrack] ffmpeg listener said: %s\n", log.substr(0, 600).c_str());
	}
}

// The vertical mux output streaming RTMP into a real nginx-rtmp on loopback,
// fed by the real x264 and AAC encoders of the host.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <obs.hpp>

#include "media-probe.hpp"
#include "mux-rig.hpp"
#include "mux/mux-output.hpp"
#include "mux/mux-state.hpp"
#include "obs-host.hpp"
#include "process.hpp"
#include "rtmp-server.hpp"
#include "stream-checks.hpp"

using namespace nbtest;
using namespace std::chrono_literals;

namespace {

// This process's socket connected to 127.0.0.1:port (the output's own: the
// server is another process); -1 when there is none.
int socket_connected_to(int port)
{
	int found = -1;
	DIR *dir = opendir("/proc/self/fd");
	if (!dir)
		return -1;
	while (dirent *entry = readdir(dir)) {
		if (entry->d_name[0] == '.')
			continue;
		// The link names what the descriptor is without touching it.
		char target[64] = {};
		const std::string link = std::string("/proc/self/fd/") + entry->d_name;
		if (readlink(link.c_str(), target, sizeof(target) - 1) <= 0 || strncmp(target, "socket:", 7) != 0)
			continue;
		const int fd = atoi(entry->d_name);
		sockaddr_in peer = {};
		socklen_t length = sizeof(peer);
		if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0 || peer.sin_family != AF_INET)
			continue;
		if (ntohs(peer.sin_port) == port && peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK))
			found = fd;
	}
	closedir(dir);
	return found;
}

} // namespace

TEST(MuxRtmp, StreamsH264AndAacIntoNginx)
{
	RtmpServer server;
	ASSERT_TRUE(server.start());
	MuxRigOptions options;
	options.server = server.server_url() + "//";
	options.key = " vertical ";
	MuxRig rig(options);
	ASSERT_TRUE(rig.ready());
	size_t mark = HostLog::mark();
	ASSERT_TRUE(rig.start()) << rig.last_error();
	ASSERT_TRUE(server.wait_for_publish("vertical", 30s)) << server.error_log();
	EXPECT_TRUE(HostLog::wait_for("[nimbrel-obs-vertical] mux opened: url=rtmp://127.0.0.1:" +
					      std::to_string(server.port()) + "/live/*** format=flv video_tb=1/1000",
				      mark, 30000));
	EXPECT_TRUE(HostLog::wait_for("first TS keyframe written", mark, 30000));
	ASSERT_TRUE(rig.wait_frames(90, 30s));
	auto stop_time = rig.stop();
	EXPECT_LT(stop_time, 1000ms);
	EXPECT_FALSE(rig.active());
	EXPECT_EQ(rig.stop_code(), 0);
	// The key itself never reaches the log.
	for (const auto &line : HostLog::lines_since(mark))
		EXPECT_EQ(line.find("vertical", line.find("url=")), std::string::npos) << line;

	ASSERT_TRUE(server.wait_for_recording("vertical", 10000, 30s));
	server.stop();
	std::string file = server.recordings("vertical").back();
	MediaInfo info = probe_media(file);
	ASSERT_TRUE(info.ok);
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
	EXPECT_EQ(a->channels, 2);
	EXPECT_GT(info.duration, 2.5);
	auto packets = probe_packets(file);
	std::string why;
	EXPECT_TRUE(timestamps_monotonic(packets, &why)) << why;
	StreamStarts starts = stream_starts(file);
	EXPECT_NEAR(starts.video, starts.audio, max_av_offset) << "video " << starts.video << " audio " << starts.audio;
	EXPECT_EQ(decode_errors(file), "");
	double r, g, b;
	RgbFrame frame = decode_frame_rgb(file, 10);
	ASSERT_FALSE(frame.pixels.empty());
	frame.mean(r, g, b);
	// The colour source is 0xFF2080E0 (ABGR): red 0xE0, green 0x80, blue 0x20.
	EXPECT_NEAR(r, 0xE0, 16);
	EXPECT_NEAR(g, 0x80, 16);
	EXPECT_NEAR(b, 0x20, 16);
}

// The RTMP connection sends without the Nagle delay (the handshake and the
// commands before the publish are small writes, each of which would wait for
// the acknowledgement of the last): the option reaches the socket, and only
// the output's setting turns it off.
TEST(MuxRtmp, ConnectsWithTcpNodelay)
{
	for (bool nodelay : {true, false}) {
		SCOPED_TRACE(nodelay ? "tcp_nodelay on (default)" : "tcp_nodelay off");
		RtmpServer server;
		ASSERT_TRUE(server.start());
		MuxRigOptions options;
		options.server = server.server_url();
		options.key = "nodelay";
		MuxRig rig(options);
		ASSERT_TRUE(rig.ready());
		if (!nodelay) {
			OBSDataAutoRelease settings = obs_data_create();
			obs_data_set_bool(settings, mux_tcp_nodelay_setting, false);
			obs_output_update(rig.output(), settings);
		}
		ASSERT_TRUE(rig.start()) << rig.last_error();
		ASSERT_TRUE(server.wait_for_publish("nodelay", 30s)) << server.error_log();
		// The connect thread made the socket before it recorded the open:
		// reading the record orders this thread after it.
		auto *state = static_cast<MuxState *>(obs_obj_get_data(rig.output()));
		ASSERT_TRUE(wait_until([&] { return state->counters.connect_time_ms.load() >= 0; }, 30s));
		const int fd = socket_connected_to(server.port());
		ASSERT_GE(fd, 0) << "no socket of this process is connected to the server";
		int value = -1;
		socklen_t length = sizeof(value);
		ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
		EXPECT_EQ(value != 0, nodelay);
		rig.stop();
	}
}

#pragma once

#include <cstddef>
#include <cstdint>

#include <obs.h>

class Connection;
class PacketBufferPool;

// What the packet path needs of its output beside the connection.
struct PacketPath {
	obs_output_t *output = nullptr;
	uint32_t fps_num = 30;
	uint32_t fps_den = 1;
	PacketBufferPool *buffers = nullptr;
	// A failure here has stopped the output (reported once).
	bool failed = false;
};

// Video and audio packets of the host on their way to the connection's queue:
// copied out of the host's buffer, put on the stream's time base and the
// connection's time line, and for SRT into the Annex B form a receiver can
// start from. On the host's packet thread with state_mutex held; no I/O; the
// data stays the host's. A failure sets the output's last error, raises its
// stop signal once and sets path.failed.
void send_video_packet(Connection &conn, PacketPath &path, const uint8_t *data, size_t size, int64_t pts, int64_t dts,
		       int32_t timebase_num, int32_t timebase_den, bool keyframe);
void send_audio_packet(Connection &conn, PacketPath &path, size_t track, const uint8_t *data, size_t size, int64_t pts,
		       int64_t dts, int32_t timebase_num, int32_t timebase_den);

#pragma once

#include <cstddef>
#include <cstdint>

struct MuxState;

// Video and audio packets of the host on their way to the queue: copied out
// of the host's buffer, put on the stream's time base and the connection's
// time line, and for SRT into the Annex B form a receiver can start from.
// With state_mutex held; the data stays the host's.
void send_video_packet(MuxState &state, const uint8_t *data, size_t size, int64_t pts, int64_t dts,
		       int32_t timebase_num, int32_t timebase_den, bool keyframe);
void send_audio_packet(MuxState &state, size_t track, const uint8_t *data, size_t size, int64_t pts, int64_t dts,
		       int32_t timebase_num, int32_t timebase_den);

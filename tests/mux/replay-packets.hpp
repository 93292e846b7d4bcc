#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <obs.h>

extern "C" {
#include <libavutil/rational.h>
}

namespace nbtest {

// A recorded H.264/AAC stream, as the host's encoders hand it out: Annex B
// video (the form obs_x264 gives) and raw AAC, with their codec headers.
struct Recorded {
	std::vector<uint8_t> video_header;
	std::vector<uint8_t> audio_header;
	struct Packet {
		std::vector<uint8_t> bytes;
		int64_t pts, dts;
		bool video, key;
	};
	std::vector<Packet> packets;
	AVRational video_tb{1, 1000}, audio_tb{1, 48000};
};

// `seconds` of testsrc2 at width x height, 30 fps, x264 ultrafast at
// `video_kbps` (keyframe every 2 s), and a 440 Hz sine as AAC, to a Matroska file.
bool make_recording(const std::string &path, int seconds, int width = 1080, int height = 1920, int video_kbps = 6000);
bool load_recording(const std::string &path, Recorded &out);

// Encoders "nb_bench_replay_h264" and "nb_bench_replay_aac" that hand out the
// recording's codec headers and encode nothing: the test delivers the
// recorded packets to the output itself. Registered once; `recording` is
// the one they answer for from then on.
void register_replay_encoders(Recorded *recording);

// The recording's packet `p` as the host would deliver it, `shift` added to
// its time stamps (in its own time base).
encoder_packet replay_packet(Recorded &recording, Recorded::Packet &p, int64_t shift);

} // namespace nbtest

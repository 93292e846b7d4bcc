#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nbtest {

// What ffprobe reports of one stream of a file or URL.
struct ProbedStream {
	int index = -1;
	std::string codec_type; // "video", "audio"
	std::string codec_name; // "h264", "aac"
	std::string profile;
	int width = 0;
	int height = 0;
	double frame_rate = 0;     // avg_frame_rate, or r_frame_rate when that is unknown
	std::string r_frame_rate;  // as ffprobe prints it, "30/1"
	int64_t bit_rate = 0;      // 0 when unknown
	bool has_b_frames = false; // has_b_frames > 0
	int sample_rate = 0;
	int channels = 0;
	double start_time = 0;
	double duration = 0; // 0 when unknown
};

struct ProbedPacket {
	int stream_index = -1;
	double pts = 0; // seconds; NaN when absent
	double dts = 0;
	bool key = false;
	int size = 0;
};

struct MediaInfo {
	bool ok = false;
	std::string format_name;
	double duration = 0;
	std::vector<ProbedStream> streams;

	const ProbedStream *first(const std::string &codec_type) const;
	size_t count(const std::string &codec_type) const;
};

// ffprobe -show_format -show_streams.
MediaInfo probe_media(const std::string &path_or_url);

// Every packet of the file, in file order (ffprobe -show_packets).
std::vector<ProbedPacket> probe_packets(const std::string &path);

// Times (seconds) of the keyframes of the first video stream.
std::vector<double> keyframe_times(const std::string &path);

// True when every stream's dts only grows (strictly for video).
bool timestamps_monotonic(const std::vector<ProbedPacket> &packets, std::string *why = nullptr);

// Decodes the whole file with ffmpeg; the decoder's complaints, empty when clean.
std::string decode_errors(const std::string &path);

// One decoded video frame (the `index`-th) as packed RGB24, width*height*3 bytes.
struct RgbFrame {
	int width = 0;
	int height = 0;
	std::vector<uint8_t> pixels;
	// Mean of each channel over the frame.
	void mean(double &r, double &g, double &b) const;
};
RgbFrame decode_frame_rgb(const std::string &path, int index = 0);

// The bytes of the first video packet of the file, as the demuxer gives them.
std::vector<uint8_t> first_video_packet_bytes(const std::string &path);
// The NAL unit types of the first video packet of an MPEG-TS/H.264 file, in order.
std::vector<int> first_video_nal_types(const std::string &path);

} // namespace nbtest

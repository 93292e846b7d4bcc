#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/defaults.hpp"
#include "mux/av-handles.hpp"
#include "mux/destination.hpp"
#include "mux/video-codec.hpp"

// What one connection's container is built from.
struct ContainerParams {
	// Filled in by Connection::create from the destination: its protocol
	// and the URL libavformat opens (without secrets).
	StreamProtocol protocol = StreamProtocol::none;
	std::string url;
	// What the video encoder gives; its codec header as it gave it.
	VideoCodec video_codec = VideoCodec::h264;
	const uint8_t *video_header = nullptr;
	size_t video_header_size = 0;
	int width = 0;
	int height = 0;
	uint32_t fps_num = 30;
	uint32_t fps_den = 1;
	int sample_rate = 48000;
	// RTMP: the socket send buffer to ask for (0 leaves the system's).
	int send_buffer_bytes = 0;
	// RTMP: the socket sends at once (TCP_NODELAY) instead of waiting for
	// the peer's acknowledgement of the last small write: the handshake and
	// the commands before the publish are many small writes.
	bool tcp_nodelay = true;
	// A track without header gets no stream.
	std::array<const uint8_t *, audio_track_count> audio_headers{};
	std::array<size_t, audio_track_count> audio_header_sizes{};
};

// The container of one connection, before its I/O is opened: the video as
// stream 0, one AAC stream per track with a header in track order, and for
// SRT the codec's Annex B filter. A codec the protocol's container does not
// carry is refused (codec_refusal).
struct Container {
	AvOutputContextPtr ctx;
	AVStream *video = nullptr;
	std::array<AVStream *, audio_track_count> audio{};
	size_t audio_count = 0;
	AvBsfPtr bsf;
};

// False with *error set to the last error text for the output.
bool create_container(const ContainerParams &params, Container &out, const char **error);

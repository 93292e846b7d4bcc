#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <obs.h>

#include "mux/packet-buffers.hpp"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

constexpr size_t mux_audio_tracks = 6;

// A copy of a host packet kept while the muxer cannot be opened yet.
struct PendingPacket {
	uint8_t *data = nullptr; // bmemdup'd
	size_t size = 0;
	int64_t pts = 0;
	int64_t dts = 0;
	uint32_t timebase_num = 0;
	uint32_t timebase_den = 0;
	bool keyframe = false;
	bool present = false;

	PendingPacket() = default;
	PendingPacket(const PendingPacket &) = delete;
	PendingPacket &operator=(const PendingPacket &) = delete;
	~PendingPacket() { clear(); }

	void store(const encoder_packet &packet, bool keep_keyframe);
	void clear();
};

// The private state of one output of the vertical mux type. Everything but
// the queue group is guarded by state_mutex.
struct MuxState {
	obs_output_t *output = nullptr;

	std::string server;
	std::string key;
	std::string url;
	std::string tc_url;
	uint32_t fps_num = 30;
	uint32_t fps_den = 1;
	bool active = false;

	std::mutex state_mutex;

	// Queue group: guarded by queue_mutex, taken inside state_mutex only.
	std::deque<AVPacket *> queue;
	std::mutex queue_mutex;
	std::condition_variable queue_cv;
	std::thread writer;
	bool writer_running = false;

	// Payloads of the packets copied out of the host's buffers.
	PacketBufferPool buffers;

	AVFormatContext *fmt_ctx = nullptr;
	AVStream *video_stream = nullptr;
	std::array<AVStream *, mux_audio_tracks> audio_streams{};
	AVBSFContext *bsf = nullptr;

	// Timing of the open connection, in the streams' time bases. The video
	// keyframe that starts a connection is its time origin for every stream.
	int64_t last_video_dts = AV_NOPTS_VALUE;
	std::array<int64_t, mux_audio_tracks> last_audio_dts;
	int64_t first_video_pts = AV_NOPTS_VALUE;
	int64_t first_video_dts = AV_NOPTS_VALUE;
	// The connection's origin (dts) and its start (pts) in each track's time base.
	std::array<int64_t, mux_audio_tracks> first_audio_pts;
	std::array<int64_t, mux_audio_tracks> first_audio_dts;

	bool video_started = false;
	bool keyframe_seen = false;
	bool clean_start_armed = false;
	// Write errors that lost a packet on this connection, logged once.
	bool packet_loss_logged = false;

	PendingPacket pending_video;
	std::array<PendingPacket, mux_audio_tracks> pending_audio;

	bool reconnecting = false;
	uint64_t next_retry_ns = 0;
	uint32_t retry_count = 0;

	// Raised by stop and destroy before they take state_mutex; every blocking
	// libavformat call of this output gives up while it is set.
	std::atomic<bool> stopping{false};
	// Raised while a connection known to be dead is closed, so that its
	// trailer and close give up at once instead of waiting for the peer.
	std::atomic<bool> abandon_io{false};

	MuxState();
	MuxState(const MuxState &) = delete;
	MuxState &operator=(const MuxState &) = delete;

	void clear_pending();
	void reset_timing();
};

// Rebuilds url and tc_url from server and key.
void build_url(MuxState &state);

// The interrupt callback given to libavformat: non-zero once the output stops.
int mux_interrupt_callback(void *opaque);

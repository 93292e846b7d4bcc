#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mux/av-handles.hpp"
#include "mux/connect-target.hpp"
#include "mux/container.hpp"
#include "mux/packet-queue.hpp"

// The name of every connection's write thread (at most 15 characters).
extern const char *const write_thread_name;

// What the host reads about an output; they outlive its connections. Written
// by the packet path, the connect thread and the write thread, read by the
// host's statistics on any thread.
struct OutputCounters {
	QueueStats queue;
	std::atomic<uint64_t> total_bytes{0};
	std::atomic<int> connect_time_ms{-1};
	// No connection while reconnect mode waits: congestion is reported as 1.
	std::atomic<bool> link_down{false};

	void reset()
	{
		queue.dropped_video.store(0);
		queue.congestion.store(0.0f);
		total_bytes.store(0);
		connect_time_ms.store(-1);
		link_down.store(false);
	}
};

// What the packet path needs of a stream; copied when the container is built,
// so that it never reads the muxer's own objects while another thread opens
// or writes them.
struct StreamInfo {
	bool present = false;
	int index = -1;
	AVRational time_base{1, 1000};
	int sample_rate = 0;
};

// The time line of one connection, in the streams' time bases. The video
// keyframe that starts a connection is its time origin for every stream.
struct Timeline {
	int64_t last_video_dts = AV_NOPTS_VALUE;
	std::array<int64_t, audio_track_count> last_audio_dts;
	int64_t first_video_pts = AV_NOPTS_VALUE;
	int64_t first_video_dts = AV_NOPTS_VALUE;
	// The connection's origin (dts) and its start (pts) in each track's time base.
	std::array<int64_t, audio_track_count> first_audio_pts;
	std::array<int64_t, audio_track_count> first_audio_dts;

	Timeline()
	{
		last_audio_dts.fill(AV_NOPTS_VALUE);
		first_audio_pts.fill(AV_NOPTS_VALUE);
		first_audio_dts.fill(AV_NOPTS_VALUE);
	}
};

// The gates every packet of a connection passes before it is queued.
struct StartGates {
	// The first video keyframe has passed; audio is accepted from then on.
	bool video_started = false;
	// The queue has accepted its first video keyframe.
	bool keyframe_seen = false;
	// The stream may begin: at once for RTMP, for SRT on a clean keyframe.
	bool clean_start_armed = false;
};

// One connection to the destination and everything it owns: the output
// context with its streams and I/O, the Annex B filter (SRT), the queue and
// the write thread. Whether the destination is SRT is decided once, here.
//
// Threads: the host's packet thread builds it and feeds it (gates, time line,
// filter, enqueue), with the output's state_mutex held; the connect thread
// opens its I/O and starts the write thread without any lock; the write
// thread writes without any lock. It is destroyed by the connect thread or by
// start, stop or destroy, never with state_mutex held and never on its own
// write thread: the destructor closes the queue, joins the write thread,
// writes the trailer and closes the I/O.
class Connection {
public:
	// Builds the container (no I/O yet) for the destination's protocol. Null with *error set when it cannot.
	// `stopping` is the output's interrupt flag.
	static std::unique_ptr<Connection> create(const ContainerParams &params, const Destination &destination,
						  const std::atomic<bool> *stopping, OutputCounters *counters,
						  const char **error);
	~Connection();
	Connection(const Connection &) = delete;
	Connection &operator=(const Connection &) = delete;

	bool srt() const { return srt_; }
	VideoCodec video_codec() const { return video_codec_; }
	const StreamInfo &video() const { return video_; }
	const StreamInfo &audio(size_t track) const { return audio_[track]; }
	size_t audio_count() const { return audio_count_; }
	// The video stream's codec header, as the encoder gave it.
	const std::vector<uint8_t> &video_header() const { return video_header_; }
	AVBSFContext *bsf() const { return bsf_.get(); }
	// What libavformat opens: the URL without secrets and their options.
	const ConnectTarget &target() const { return target_; }

	// For the log line of an opened connection: the destination without its
	// secrets and what the container was built from.
	struct Label {
		std::string destination;
		uint32_t fps_num = 30;
		uint32_t fps_den = 1;
		int sample_rate = 48000;
	} label;

	// Packet path only.
	Timeline timeline;
	StartGates gates;

	// Packet path: the gates, then `packet` into the queue (freed when a
	// gate refuses it). 0 queued, AVERROR(EAGAIN) refused by a gate or
	// dropped by the queue's bounds.
	int enqueue(AvPacketPtr packet, bool video);

	// Connect thread: opens the connection and writes the header. 0, or a
	// negative AVERROR with *stage naming the step that failed.
	int open_io(const char **stage);
	// Connect thread, after open_io: the write thread. `on_lost` runs on it
	// once when the peer is gone, holding no lock, and the thread ends.
	bool start_writer(std::function<void(int)> on_lost);
	// Every blocking call of this connection gives up from now on.
	void abandon() { abandoned_.store(true, std::memory_order_release); }

	PacketQueue &queue() { return queue_; }
	// The muxer (tests drive it without a network).
	AVFormatContext *context() { return container_.ctx.get(); }

private:
	Connection(Container container, ConnectTarget target, bool srt, const std::atomic<bool> *stopping,
		   OutputCounters *counters);
	static int interrupt(void *opaque);
	void write_loop();
	void count_bytes();

	Container container_;
	AvBsfPtr bsf_;
	const ConnectTarget target_;
	const bool srt_;
	VideoCodec video_codec_ = VideoCodec::h264;
	StreamInfo video_;
	std::array<StreamInfo, audio_track_count> audio_;
	size_t audio_count_ = 0;
	std::vector<uint8_t> video_header_;
	const std::atomic<bool> *const stopping_;
	std::atomic<bool> abandoned_{false};
	OutputCounters *const counters_;
	PacketQueue queue_;
	std::thread writer_;
	std::function<void(int)> on_lost_;
	int send_buffer_bytes_ = 0;
	bool tcp_nodelay_ = true;
	bool header_written_ = false;
	// Write thread only (after the header: the connect thread).
	int64_t bytes_counted_ = 0;
	bool packet_loss_logged_ = false;
	// Packet path only.
	int drop_episodes_logged_ = 0;
};

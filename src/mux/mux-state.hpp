#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <obs.h>

#include "mux/connection.hpp"
#include "mux/destination.hpp"
#include "mux/packet-buffers.hpp"
#include "mux/packet-pipeline.hpp"

// The output's settings, as the host last gave them.
struct OutputSettings {
	std::string server;
	std::string key;
	// What server and key lead to; made when either is set, nowhere else.
	Destination destination;
	// RTMP connections send without the Nagle delay (the setting's default);
	// off only to compare the two.
	bool tcp_nodelay = true;
	uint32_t fps_num = 30;
	uint32_t fps_den = 1;
	// The video encoder's codec as the controller wrote it; empty: the
	// encoder's own.
	std::string video_codec;
};

// Reconnect mode: a connection broke (or an attempt failed) after the first
// connection was made.
struct ReconnectState {
	bool reconnecting = false;
	uint64_t next_retry_ns = 0; // host clock
	uint32_t retry_count = 0;   // failed connections since the last success

	void reset() { *this = ReconnectState(); }
};

// The private state of one output of the vertical mux type.
//
// Threads: the host calls create, update, start, stop and destroy (the UI
// thread through the controller) and encoded_packet (its packet thread); the
// output's connect thread opens connections; each connection has a write
// thread. Lock order: state_mutex, then a connection's queue lock (inside
// PacketQueue). state_mutex is never held across network I/O, a join or a
// wait for another thread: the host's packet thread only ever waits for
// short, CPU-only sections. The write thread takes state_mutex only in its
// failure report, after releasing the queue lock.
struct MuxState {
	obs_output_t *output = nullptr;

	std::mutex state_mutex;

	// Guarded by state_mutex.
	OutputSettings settings;
	bool active = false;
	ReconnectState reconnect;
	// Packets kept while the encoders' codec headers are not ready yet (no
	// connection can be built): the first video keyframe, the first packet
	// of each audio track.
	HeldPacket pending_video;
	std::array<HeldPacket, audio_track_count> pending_audio;
	PacketPath path;

	// The connection packets go to, connecting or streaming; null while none
	// is wanted or the next attempt waits. Shared with the connect thread
	// while it opens it.
	std::shared_ptr<Connection> connection;
	// The connection waits for the connect thread to open it.
	bool connect_requested = false;
	// Broken or failed connections for the connect thread to close.
	std::vector<std::shared_ptr<Connection>> retired;
	// The connect thread of the current run and what it waits on.
	std::thread connect_thread;
	std::condition_variable connect_cv;
	bool connect_quit = false;
	// A first connection failed: the stop code the connect thread raises.
	int fatal_stop_code = 0;
	// Reconnect mode scheduled its next attempt or ended with a new
	// connection: the connect thread tells the host (its "reconnect" and
	// "reconnect_success" signals), never holding state_mutex while it does.
	bool reconnect_signal_pending = false;

	// An outage the host knows of. A lost connection is reported to the host
	// as OBS_OUTPUT_DISCONNECTED, which ends its capture and begins its own
	// reconnect loop: the host reports the output reconnecting (to OBS's
	// tools and obs-websocket), waits the first wait and starts the output
	// again. From then on the connect thread makes the attempts, at the
	// waits of reconnect mode, and begins the capture again with the new
	// connection, which ends the host's reconnect loop as a success.
	bool outage = false;
	// The loss is still to be reported to the host (by the connect thread).
	bool outage_report_pending = false;
	// The host has been told of a loss in this run and has not begun the
	// capture again since: its capture has ended (or is ending), its stop
	// code says OBS_OUTPUT_DISCONNECTED and its reconnect loop may run. The
	// report can reach the host inside its own stop, before that stop has
	// called ours, so the host's stop state says nothing of it; this does.
	bool loss_reported = false;
	// The host has started the output again inside its reconnect loop:
	// attempts may be made.
	bool outage_resumed = false;
	// The connect thread begins the capture of a new connection, without
	// state_mutex.
	bool capture_beginning = false;
	// The host's encoders are ready again for the outage's attempts (the
	// host ends their last run on a thread of its own, which may outlast
	// its first wait); how often the connect thread found them not yet.
	bool encoders_ready = false;
	uint32_t encoder_waits = 0;
	// Held by the connect thread while it reports a loss to the host, and
	// by stop while it reads the state: a stop either comes before the
	// report (which then never happens) or finds loss_reported set, the
	// host's call returned. Lock order: report_mutex, then state_mutex.
	std::mutex report_mutex;
	// A stop ends the host's reconnect loop (the host then calls stop once
	// more, on the same thread, which returns at once). That thread only.
	bool ending_host_loop = false;

	// Raised by stop and destroy before anything else: every blocking
	// libavformat call of this output gives up while it is set.
	std::atomic<bool> stopping{false};
	// What the host reads through the output's callbacks.
	OutputCounters counters;
	// Payloads of the packets copied out of the host's buffers.
	PacketBufferPool buffers;

	MuxState();
	MuxState(const MuxState &) = delete;
	MuxState &operator=(const MuxState &) = delete;

	void clear_pending();
};

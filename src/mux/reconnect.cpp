#include "mux/reconnect.hpp"

#include <chrono>
#include <thread>

#include <obs.h>
#include <util/platform.h>

#include "mux/backoff.hpp"
#include "mux/mux-state.hpp"
#include "mux/muxer-open.hpp"
#include "mux/packet-queue.hpp"
#include "mux/write-errors.hpp"
#include "plugin/module-log.hpp"

extern "C" {
#include <libavutil/error.h>
}

namespace {

bool writer_still_running(MuxState &state)
{
	std::lock_guard<std::mutex> lock(state.queue_mutex);
	return state.writer_running;
}

// close_muxer joins this thread while it holds state_mutex: waiting for that
// lock here would deadlock, so the thread only tries it, and gives up as
// soon as a close has cleared the run flag.
bool lock_state_unless_closing(MuxState &state, std::unique_lock<std::mutex> &lock)
{
	while (!lock.try_lock()) {
		if (!writer_still_running(state) || state.stopping.load(std::memory_order_acquire))
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	if (!writer_still_running(state) || state.stopping.load(std::memory_order_acquire)) {
		lock.unlock();
		return false;
	}
	return true;
}

} // namespace

void on_write_failure(MuxState &state, int error)
{
	std::unique_lock<std::mutex> lock(state.state_mutex, std::defer_lock);
	if (!lock_state_unless_closing(state, lock))
		return;

	char text[256];
	av_strerror(error, text, sizeof(text));
	std::string reason = std::string("write thread ") + write_error_name(error);
	nb_log(LOG_WARNING, "entering reconnect mode: %s (%s, code=%d)", reason.c_str(), text, error);

	// The peer is gone: the trailer and the close must not wait for it.
	state.abandon_io.store(true, std::memory_order_release);
	close_muxer(state);
	state.abandon_io.store(false, std::memory_order_release);
	state.clear_pending();

	state.reconnecting = true;
	state.retry_count++;
	state.next_retry_ns = retry_time_ns(os_gettime_ns(), reconnect_wait_ns(state.retry_count));
	obs_output_set_last_error(state.output, "RTMP/SRT disconnected, reconnecting...");
}

void on_packet_lost(MuxState &state, int error)
{
	// The write thread alone touches this flag while the connection is open.
	if (state.packet_loss_logged)
		return;
	state.packet_loss_logged = true;
	char text[256];
	av_strerror(error, text, sizeof(text));
	nb_log(LOG_WARNING, "write refused a packet, stream goes on: %s (code=%d)", text, error);
}

void reconnect_step(MuxState &state, const encoder_packet &packet)
{
	uint64_t now = os_gettime_ns();
	if (now < state.next_retry_ns)
		return;
	if (packet.type != OBS_ENCODER_VIDEO || !packet.keyframe)
		return;

	nb_log(LOG_INFO, "attempting reconnect on keyframe");
	int result = open_muxer(state);
	if (state.stopping.load(std::memory_order_acquire)) {
		// An attempt cut short by stop is no failure: stop ends reconnect mode.
		return;
	}
	switch (result) {
	case open_muxer_opened:
		state.reconnecting = false;
		state.retry_count = 0;
		state.clear_pending();
		nb_log(LOG_INFO, "reconnect succeeded");
		break;
	case open_muxer_not_ready:
		state.next_retry_ns = retry_time_ns(os_gettime_ns(), reconnect_not_ready_wait_ns);
		break;
	default:
		state.retry_count++;
		state.next_retry_ns = retry_time_ns(os_gettime_ns(), reconnect_wait_ns(state.retry_count));
		nb_log(LOG_WARNING, "reconnect failed, will retry");
		break;
	}
}

#include "mux/reconnect.hpp"

#include <algorithm>
#include <chrono>

#include <obs.h>
#include <util/platform.h>
#include <util/threading.h>

#include "mux/backoff.hpp"
#include "mux/connection.hpp"
#include "mux/destination.hpp"
#include "mux/mux-state.hpp"
#include "mux/muxer-open.hpp"
#include "mux/packet-pipeline.hpp"
#include "mux/srt-library.hpp"
#include "mux/write-errors.hpp"
#include "base/module-log.hpp"

extern "C" {
#include <libavutil/error.h>
}

namespace {

// The connect thread looks at an outage's clock at least this often.
constexpr uint64_t longest_attempt_wait_ns = 60ULL * 1000000000ULL;
// Encoders that are still not ready after this many looks, a second apart,
// end the output.
constexpr uint32_t longest_encoder_waits = 30;

void hold_packet(MuxState &state, const encoder_packet &packet)
{
	if (packet.type == OBS_ENCODER_VIDEO) {
		if (packet.keyframe && !state.pending_video.present())
			state.pending_video.store(&state.buffers, packet);
	} else if (packet.type == OBS_ENCODER_AUDIO && packet.track_idx < audio_track_count) {
		HeldPacket &slot = state.pending_audio[packet.track_idx];
		if (!slot.present())
			slot.store(&state.buffers, packet);
	}
}

// What waited for the encoders' headers goes first; sound only once the
// keyframe has started the connection.
void flush_pending(MuxState &state, Connection &conn)
{
	send_held_packet(conn, state.path, state.pending_video);
	for (HeldPacket &held : state.pending_audio)
		send_held_packet(conn, state.path, held);
}

void schedule_retry(MuxState &state)
{
	ReconnectState &r = state.reconnect;
	r.retry_count++;
	r.next_retry_ns = retry_time_ns(os_gettime_ns(), reconnect_wait_ns(r.retry_count));
	nb_log(LOG_WARNING, "reconnect failed, will retry");
	state.reconnect_signal_pending = true;
	state.connect_cv.notify_all();
}

// A connection could not be made (state_mutex held). In reconnect mode the
// next attempt is scheduled; a first connection ends the output: the connect
// thread raises the host's stop signal, once, with the cause's code.
void attempt_failed_locked(MuxState &state, ConnectCause cause, const char *text)
{
	obs_output_set_last_error(state.output, text);
	if (state.reconnect.reconnecting) {
		schedule_retry(state);
		return;
	}
	nb_log(LOG_ERROR, "open_muxer fatal — stopping output");
	state.active = false;
	state.clear_pending();
	state.fatal_stop_code = stop_code_for(cause);
	state.connect_cv.notify_all();
}

// The settings refused a connection before any was tried (state_mutex
// held): said as a failed connection of that cause.
void refused_before_connecting_locked(MuxState &state, ConnectCause cause, const char *text)
{
	const int code = AVERROR(EINVAL);
	char error[256];
	av_strerror(code, error, sizeof(error));
	nb_log(LOG_ERROR, "connect failed: %s (%s, code=%d)", connect_cause_name(cause), error, code);
	attempt_failed_locked(state, cause, text);
}

// libavformat reports an SRT listener that refuses and one that is missing
// alike, after its whole connect time-out; a second, short attempt of our own
// learns libsrt's reason (a missing listener costs this much more).
constexpr int srt_reason_timeout_ms = 500;

bool worth_asking_srt(const Connection &conn, int rc, const MuxState &state)
{
	return conn.srt() && (rc == AVERROR(EIO) || rc == AVERROR_UNKNOWN) &&
	       !state.stopping.load(std::memory_order_acquire);
}

long long elapsed_ms(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// On a write thread: the peer is gone. Holds no lock when it is called.
void on_connection_lost(MuxState &state, Connection *conn, int error)
{
	// lock order: state_mutex alone (the write thread has released the queue's lock).
	std::lock_guard<std::mutex> lock(state.state_mutex);
	if (!state.active || state.connection.get() != conn || state.stopping.load(std::memory_order_acquire))
		return; // a stop or another failure got there first
	char text[256];
	av_strerror(error, text, sizeof(text));
	std::string reason = std::string("write thread ") + write_error_name(error);
	nb_log(LOG_WARNING, "entering reconnect mode: %s (%s, code=%d)", reason.c_str(), text, error);

	// The peer is gone: the trailer and the close must not wait for it.
	conn->abandon();
	state.retired.push_back(std::move(state.connection));
	state.connection.reset();
	state.connect_requested = false;
	state.clear_pending();

	// The host hears of the loss from the connect thread: it ends its
	// capture, says the output is reconnecting and, after the first wait,
	// starts it again; the attempts are the connect thread's.
	ReconnectState &r = state.reconnect;
	r.reconnecting = true;
	r.retry_count++;
	r.next_retry_ns = retry_time_ns(os_gettime_ns(), reconnect_wait_ns(r.retry_count));
	state.outage = true;
	state.outage_report_pending = true;
	state.outage_resumed = false;
	obs_output_set_last_error(state.output, lost_connection_error);
	state.counters.link_down.store(true);
	state.connect_cv.notify_all();
}

// The connect thread, state_mutex held, after open_io gave `rc` for `conn`.
void connect_done_locked(MuxState &state, const std::shared_ptr<Connection> &conn, int rc, const char *stage,
			 long long took_ms, const std::string &peer_message)
{
	if (rc >= 0) {
		AVFormatContext *ctx = conn->context();
		nb_log(LOG_INFO,
		       "mux opened: url=%s format=%s video_tb=%d/%d audio_streams=%zu fps=%u/%u sample_rate=%d",
		       conn->label.destination.c_str(), ctx->oformat->name, ctx->streams[0]->time_base.num,
		       ctx->streams[0]->time_base.den, conn->audio_count(), conn->label.fps_num, conn->label.fps_den,
		       conn->label.sample_rate);
		MuxState *s = &state;
		Connection *raw = conn.get();
		if (conn->start_writer([s, raw](int error) { on_connection_lost(*s, raw, error); })) {
			state.counters.connect_time_ms.store(static_cast<int>(took_ms));
			state.counters.link_down.store(false);
			if (state.reconnect.reconnecting) {
				state.reconnect.reset();
				nb_log(LOG_INFO, "reconnect succeeded");
				if (state.outage) {
					// The capture begins again with this connection,
					// which ends the host's reconnect loop.
					state.outage = false;
					state.outage_resumed = false;
					state.capture_beginning = true;
				} else {
					state.reconnect_signal_pending = true;
				}
			}
			return;
		}
		state.retired.push_back(std::move(state.connection));
		state.connection.reset();
		attempt_failed_locked(state, ConnectCause::other, "Could not start the write thread");
		return;
	}

	char text[256];
	av_strerror(rc, text, sizeof(text));
	const bool header = stage && std::string(stage) == "avformat_write_header";
	if (header)
		nb_log(LOG_ERROR, "avformat_write_header failed: %s (code %d)", text, rc);
	else
		nb_log(LOG_ERROR, "avio_open2 failed: %s (code %d)", text, rc);
	// libavformat's own messages (an RTMP server's error status, libsrt's
	// reject reason) go to its log callback, which belongs to the whole
	// process and is not ours to replace: the cause is read from the code,
	// and for SRT from what libsrt itself says when asked again.
	ConnectCause cause = classify_connect_failure(rc, conn->srt(), peer_message);
	if (!peer_message.empty())
		nb_log(LOG_ERROR, "connect failed: %s (%s, code=%d): %s", connect_cause_name(cause), text, rc,
		       peer_message.c_str());
	else
		nb_log(LOG_ERROR, "connect failed: %s (%s, code=%d)", connect_cause_name(cause), text, rc);
	state.retired.push_back(std::move(state.connection));
	state.connection.reset();
	const char *message = connect_cause_text(cause);
	if (cause == ConnectCause::other && header)
		message = "Stream rejected — write header failed";
	attempt_failed_locked(state, cause, message);
}

// The connect thread, without state_mutex: the host's reconnect signals, as
// its own reconnect loop raises them ("reconnect" with the seconds until the
// next attempt, plus the attempt's number; "reconnect_success"), so that
// whoever watches the output learns of the outage. `signalled`: whether the
// last signal raised was "reconnect".
void raise_reconnect_signal(obs_output_t *output, const ReconnectState &r, bool &signalled)
{
	signal_handler_t *signals = obs_output_get_signal_handler(output);
	if (!signals)
		return;
	calldata_t cd;
	calldata_init(&cd);
	calldata_set_ptr(&cd, "output", output);
	if (r.reconnecting) {
		const uint64_t now = os_gettime_ns();
		const uint64_t wait_ns = r.next_retry_ns > now ? r.next_retry_ns - now : 0;
		calldata_set_int(&cd, "timeout_sec", static_cast<long long>((wait_ns + 999999999ULL) / 1000000000ULL));
		calldata_set_int(&cd, "attempt", r.retry_count);
		signal_handler_signal(signals, "reconnect", &cd);
		signalled = true;
	} else if (signalled) {
		signal_handler_signal(signals, "reconnect_success", &cd);
		signalled = false;
	}
	calldata_free(&cd);
}

// An attempt of an outage is due once the host has started the output
// again and the wait is over (state_mutex held).
bool outage_attempt_due(const MuxState &state, uint64_t now)
{
	return state.outage && state.outage_resumed && !state.connection && !state.capture_beginning &&
	       state.fatal_stop_code == 0 && !state.connect_quit && now >= state.reconnect.next_retry_ns;
}

// The connect thread, state_mutex held: the next connection of an outage,
// for the connect thread to open.
void begin_outage_attempt_locked(MuxState &state)
{
	std::unique_ptr<Connection> conn;
	ConnectCause cause = ConnectCause::other;
	const char *text = nullptr;
	switch (prepare_connection(state, conn, &cause, &text)) {
	case Prepared::not_ready:
		// Encoders that give their headers only with their packets: the
		// capture begins again now and the attempt comes on a keyframe.
		nb_log(LOG_INFO, "encoder headers not ready — reconnecting on a keyframe");
		state.outage = false;
		state.outage_resumed = false;
		state.capture_beginning = true;
		state.reconnect.next_retry_ns = os_gettime_ns();
		return;
	case Prepared::failed:
		refused_before_connecting_locked(state, cause, text);
		return;
	case Prepared::ready:
		break;
	}
	nb_log(LOG_INFO, "attempting reconnect");
	state.connection = std::move(conn);
	state.connect_requested = true;
}

// The connect thread, state_mutex held, after it asked the host to make the
// encoders ready for an outage's attempts: on to the attempt, or a second
// later once more while the host still ends their last run, or the end of
// the output when they never become ready.
void encoders_not_ready_locked(MuxState &state, bool ready)
{
	if (ready) {
		state.encoders_ready = true;
		state.encoder_waits = 0;
		return;
	}
	if (++state.encoder_waits >= longest_encoder_waits) {
		nb_log(LOG_ERROR, "obs_output_initialize_encoders failed — stopping output");
		state.active = false;
		state.fatal_stop_code = OBS_OUTPUT_ENCODE_ERROR;
		return;
	}
	nb_log(LOG_INFO, "encoders not ready for the reconnect yet — next try in 1 s");
	state.reconnect.next_retry_ns = retry_time_ns(os_gettime_ns(), reconnect_not_ready_wait_ns);
}

// The connect thread, without state_mutex: tells the host of a lost
// connection, unless a stop came first.
void report_loss(MuxState &state)
{
	// lock order: report_mutex, then state_mutex (released before the host is called).
	std::lock_guard<std::mutex> report(state.report_mutex);
	{
		std::lock_guard<std::mutex> lock(state.state_mutex);
		if (!state.outage_report_pending)
			return;
		state.outage_report_pending = false;
		if (!state.active || state.stopping.load(std::memory_order_acquire))
			return;
		state.loss_reported = true;
	}
	obs_output_signal_stop(state.output, OBS_OUTPUT_DISCONNECTED);
}

} // namespace

// The host's reconnect callback: its loop runs only for the loss the connect
// thread reports; every other stop ends the output, also during an outage.
bool host_may_reconnect(void *, obs_output_t *, int code)
{
	return code == OBS_OUTPUT_DISCONNECTED;
}

void configure_host_reconnect(obs_output_t *output)
{
	// One cycle per outage, started after the first wait of reconnect mode;
	// the attempts after it are the connect thread's.
	obs_output_set_reconnect_settings(output, 1, static_cast<int>(reconnect_wait_ns(1) / reconnect_step_ns));
	obs_output_set_reconnect_callback(output, host_may_reconnect, nullptr);
}

int stop_code_for(ConnectCause cause)
{
	switch (cause) {
	case ConnectCause::refused:
	case ConnectCause::timed_out:
		return OBS_OUTPUT_CONNECT_FAILED;
	case ConnectCause::host_not_found:
	case ConnectCause::unsupported:
		return OBS_OUTPUT_BAD_PATH;
	case ConnectCause::rejected:
	case ConnectCause::srt_passphrase:
	case ConnectCause::srt_passphrase_length:
		return OBS_OUTPUT_INVALID_STREAM;
	case ConnectCause::lost:
	case ConnectCause::other:
		break;
	}
	return OBS_OUTPUT_ERROR;
}

bool begin_connection(MuxState &state, const encoder_packet &packet)
{
	ReconnectState &r = state.reconnect;
	if (state.outage)
		return false; // the host ends the capture; the connect thread makes the attempts
	if (r.reconnecting) {
		if (os_gettime_ns() < r.next_retry_ns)
			return false;
		if (packet.type != OBS_ENCODER_VIDEO || !packet.keyframe)
			return false;
		nb_log(LOG_INFO, "attempting reconnect on keyframe");
	}

	std::unique_ptr<Connection> conn;
	ConnectCause cause = ConnectCause::other;
	const char *text = nullptr;
	switch (prepare_connection(state, conn, &cause, &text)) {
	case Prepared::not_ready:
		if (r.reconnecting)
			r.next_retry_ns = retry_time_ns(os_gettime_ns(), reconnect_not_ready_wait_ns);
		else
			hold_packet(state, packet);
		return false;
	case Prepared::failed:
		refused_before_connecting_locked(state, cause, text);
		return false;
	case Prepared::ready:
		break;
	}
	state.connection = std::move(conn);
	state.connect_requested = true;
	state.connect_cv.notify_all();
	// What waited for the encoders' headers goes first.
	flush_pending(state, *state.connection);
	return true;
}

const char *const connect_thread_name = "nb-mux-connect";

void connect_loop(MuxState *state)
{
	os_set_thread_name(connect_thread_name);
	// lock order: state_mutex alone, released for every network call, every
	// close and every call into the host; report_loss takes report_mutex
	// without it.
	std::unique_lock<std::mutex> lock(state->state_mutex);
	bool reconnect_signalled = false;
	auto ready = [state] {
		return state->connect_quit || state->fatal_stop_code != 0 || !state->retired.empty() ||
		       state->connect_requested || state->reconnect_signal_pending || state->outage_report_pending ||
		       state->capture_beginning || outage_attempt_due(*state, os_gettime_ns());
	};
	for (;;) {
		if (state->outage && state->outage_resumed && !state->connection) {
			// The next attempt of an outage: at its time, or sooner.
			const uint64_t now = os_gettime_ns();
			const uint64_t at = state->reconnect.next_retry_ns;
			const uint64_t wait_ns = std::min<uint64_t>(at > now ? at - now : 0, longest_attempt_wait_ns);
			state->connect_cv.wait_for(lock, std::chrono::nanoseconds(wait_ns), ready);
		} else {
			state->connect_cv.wait(lock, ready);
		}
		if (state->reconnect_signal_pending && !state->connect_quit) {
			// The latest state only: changes in between are folded into one.
			state->reconnect_signal_pending = false;
			const ReconnectState r = state->reconnect;
			lock.unlock();
			raise_reconnect_signal(state->output, r, reconnect_signalled);
			lock.lock();
			continue;
		}
		if (state->outage_report_pending) {
			lock.unlock();
			report_loss(*state);
			lock.lock();
			continue;
		}
		if (state->capture_beginning) {
			const bool stopping = state->stopping.load(std::memory_order_acquire);
			bool began = false;
			if (!stopping) {
				lock.unlock();
				// The host says "reconnect_success" and feeds the
				// new connection from its encoders' next packets.
				began = obs_output_begin_data_capture(state->output, 0);
				lock.lock();
			}
			state->capture_beginning = false;
			if (began)
				state->loss_reported = false; // the host's loop ended with it
			reconnect_signalled = false;
			if (!began && !stopping && state->active) {
				nb_log(LOG_ERROR, "the host did not begin the capture again — stopping output");
				obs_output_set_last_error(state->output, lost_connection_error);
				state->active = false;
				state->fatal_stop_code = OBS_OUTPUT_ERROR;
			}
			continue;
		}
		if (state->fatal_stop_code != 0) {
			// Once, with the cause's code; the host ends the capture.
			int code = state->fatal_stop_code;
			state->fatal_stop_code = 0;
			std::vector<std::shared_ptr<Connection>> closing;
			closing.swap(state->retired);
			lock.unlock();
			closing.clear();
			obs_output_signal_stop(state->output, code);
			lock.lock();
			continue;
		}
		if (!state->retired.empty()) {
			std::vector<std::shared_ptr<Connection>> closing;
			closing.swap(state->retired);
			lock.unlock();
			closing.clear(); // joins their write threads, closes their I/O
			lock.lock();
			continue;
		}
		if (state->connect_quit)
			return;
		if (outage_attempt_due(*state, os_gettime_ns())) {
			if (!state->encoders_ready) {
				lock.unlock();
				const bool ready = obs_output_initialize_encoders(state->output,
										  OBS_OUTPUT_VIDEO | OBS_OUTPUT_AUDIO);
				lock.lock();
				if (!state->outage || state->connect_quit || !state->active)
					continue;
				encoders_not_ready_locked(*state, ready);
				continue;
			}
			begin_outage_attempt_locked(*state);
			continue;
		}
		if (!state->connect_requested)
			continue;
		state->connect_requested = false;
		std::shared_ptr<Connection> conn = state->connection;
		if (!conn)
			continue;
		lock.unlock();
		auto t0 = std::chrono::steady_clock::now();
		const char *stage = nullptr;
		int rc = conn->open_io(&stage);
		long long took = elapsed_ms(t0);
		std::string peer_message;
		if (worth_asking_srt(*conn, rc, *state))
			peer_message = srt_reject_reason(conn->target(), srt_reason_timeout_ms);
		lock.lock();
		if (state->connect_quit || state->connection != conn ||
		    state->stopping.load(std::memory_order_acquire)) {
			// A stop took the connection away; its close is the stop's.
			lock.unlock();
			conn.reset();
			lock.lock();
			continue;
		}
		connect_done_locked(*state, conn, rc, stage, took, peer_message);
		// Never the last owner of a connection while holding the lock.
		lock.unlock();
		conn.reset();
		lock.lock();
	}
}

void end_connect_thread_locked(MuxState &state, std::thread &thread,
			       std::vector<std::shared_ptr<Connection>> &connections)
{
	state.connect_quit = true;
	state.connect_requested = false;
	if (state.connection)
		connections.push_back(std::move(state.connection));
	state.connection.reset();
	for (auto &c : state.retired)
		connections.push_back(std::move(c));
	state.retired.clear();
	thread = std::move(state.connect_thread);
	state.connect_cv.notify_all();
}

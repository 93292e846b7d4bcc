#include "mux/mux-output.hpp"

#include <system_error>

#include <obs-module.h>

#include "mux/destination.hpp"
#include "mux/muxer-open.hpp"
#include "mux/mux-state.hpp"
#include "mux/packet-pipeline.hpp"
#include "mux/reconnect.hpp"
#include "base/module-log.hpp"

namespace {

constexpr uint32_t capture_flags = OBS_OUTPUT_VIDEO | OBS_OUTPUT_AUDIO;

using ConnectionList = std::vector<std::shared_ptr<Connection>>;

std::string read_setting(obs_data_t *settings, const char *name, bool *present)
{
	const char *value = obs_data_get_string(settings, name);
	*present = value != nullptr;
	return value ? trim_copy(value) : std::string();
}

// create and update: the settings into the state (state_mutex held or not yet shared).
void apply_settings(OutputSettings &s, obs_data_t *settings, bool keep_missing)
{
	bool present = false;
	std::string server = read_setting(settings, mux_server_setting, &present);
	if (present || !keep_missing)
		s.server = server;
	std::string key = read_setting(settings, mux_key_setting, &present);
	if (present || !keep_missing)
		s.key = key;
	long long fps_num = obs_data_get_int(settings, mux_fps_num_setting);
	long long fps_den = obs_data_get_int(settings, mux_fps_den_setting);
	if (fps_num > 0)
		s.fps_num = static_cast<uint32_t>(fps_num);
	if (fps_den > 0)
		s.fps_den = static_cast<uint32_t>(fps_den);
	std::string codec = read_setting(settings, mux_video_codec_setting, &present);
	if (present || !keep_missing)
		s.video_codec = codec;
	if (obs_data_has_user_value(settings, mux_tcp_nodelay_setting))
		s.tcp_nodelay = obs_data_get_bool(settings, mux_tcp_nodelay_setting);
	else if (!keep_missing)
		s.tcp_nodelay = true;
	s.destination = make_destination(s.server, s.key);
}

// Ends the connect thread and closes every connection of the last run; the
// output's interrupt flag is raised, so none of this waits for a peer.
// Without state_mutex.
void end_run(MuxState &state)
{
	std::thread thread;
	ConnectionList connections;
	{
		std::lock_guard<std::mutex> lock(state.state_mutex);
		end_connect_thread_locked(state, thread, connections);
	}
	if (thread.joinable())
		thread.join();
	// After the join: the connect thread may have held them too.
	connections.clear();
}

// start, from the host's reconnect loop after a lost connection (see
// MuxState): the run goes on; its connect thread makes the attempts.
bool resume_after_loss(MuxState &state)
{
	bool resumed = false;
	bool stop_under_way = false;
	{
		std::lock_guard<std::mutex> lock(state.state_mutex);
		stop_under_way = state.stopping.load(std::memory_order_acquire);
		resumed = state.active && state.outage && !stop_under_way;
	}
	if (stop_under_way) {
		// A stop or destroy of this run has begun and has not ended the
		// host's loop yet: it does, with the one "stop" of the run. The
		// host leaves the output reconnecting, which tells it so.
		nb_log(LOG_INFO, "the host's reconnect loop met a stop under way");
		return false;
	}
	if (!resumed) {
		// The run ended by itself between the report and the host's
		// start: the loop ends here.
		obs_output_signal_stop(state.output, OBS_OUTPUT_SUCCESS);
		return false;
	}
	// The connect thread makes the encoders ready again (the host may
	// still be ending their last run) and the attempts.
	std::lock_guard<std::mutex> lock(state.state_mutex);
	if (!state.active || !state.outage)
		return true; // stopped meanwhile; the stop ends the host's loop
	obs_output_set_last_error(state.output, lost_connection_error);
	state.outage_resumed = true;
	state.encoders_ready = false;
	state.encoder_waits = 0;
	state.connect_cv.notify_all();
	return true;
}

const char *mux_get_name(void *)
{
	return "Vertical RTMP Mux (multitrack v2)";
}

void *mux_create(obs_data_t *settings, obs_output_t *output)
{
	auto *state = new MuxState();
	state->output = output;
	apply_settings(state->settings, settings, true);
	configure_host_reconnect(output);
	return state;
}

void mux_destroy(void *data)
{
	auto *state = static_cast<MuxState *>(data);
	if (!state)
		return;
	state->stopping.store(true, std::memory_order_release);
	end_run(*state);
	// The host destroys an output it reports reconnecting without stopping
	// its reconnect loop first, which would then start what is gone.
	if (obs_output_reconnecting(state->output))
		obs_output_force_stop(state->output);
	{
		std::lock_guard<std::mutex> lock(state->state_mutex);
		state->clear_pending();
	}
	delete state;
}

bool mux_start(void *data)
{
	nb_log(LOG_INFO, "nb_mux_start called");
	auto *state = static_cast<MuxState *>(data);
	if (!state)
		return false;
	if (obs_output_reconnecting(state->output))
		return resume_after_loss(*state);
	{
		std::lock_guard<std::mutex> lock(state->state_mutex);
		state->reconnect.reset();
		if (state->settings.destination.url.empty()) {
			obs_output_set_last_error(state->output, "Missing RTMP server/key");
			return false;
		}
		// A codec the destination's container cannot carry never starts.
		const std::string refusal = video_codec_refusal(state->settings, state->output);
		if (!refusal.empty()) {
			nb_log(LOG_ERROR, "Vertical output refused: %s", refusal.c_str());
			obs_output_set_last_error(state->output, refusal.c_str());
			return false;
		}
	}
	// Whatever an earlier run left (a run that ended by its own failure is
	// never stopped by the host) ends here, cut short by the raised flag.
	state->stopping.store(true, std::memory_order_release);
	end_run(*state);
	// Only now may blocking calls of this run go on.
	state->stopping.store(false, std::memory_order_release);
	{
		std::lock_guard<std::mutex> lock(state->state_mutex);
		state->active = true;
		state->connect_quit = false;
		state->reconnect_signal_pending = false;
		state->outage = false;
		state->outage_report_pending = false;
		state->loss_reported = false;
		state->outage_resumed = false;
		state->capture_beginning = false;
		state->fatal_stop_code = 0;
		state->clear_pending();
		state->path.failed = false;
		state->path.error = nullptr;
		state->counters.reset();
		try {
			state->connect_thread = std::thread(connect_loop, state);
		} catch (const std::system_error &e) {
			nb_log(LOG_ERROR, "connect thread could not be started: %s", e.what());
			obs_output_set_last_error(state->output, "Could not start the connect thread");
			state->active = false;
			return false;
		}
	}

	// Without state_mutex: the host takes its own output and encoder locks
	// here, and holds them while it hands packets to encoded_packet.
	const char *error = nullptr;
	if (!obs_output_can_begin_data_capture(state->output, capture_flags))
		error = "obs_output_can_begin_data_capture failed";
	else if (!obs_output_initialize_encoders(state->output, capture_flags))
		error = "obs_output_initialize_encoders failed";
	if (error) {
		{
			std::lock_guard<std::mutex> lock(state->state_mutex);
			obs_output_set_last_error(state->output, error);
			state->active = false;
		}
		end_run(*state);
		return false;
	}
	obs_output_begin_data_capture(state->output, capture_flags);
	return true;
}

void mux_stop(void *data, uint64_t)
{
	auto *state = static_cast<MuxState *>(data);
	if (!state)
		return;
	// The host's stop of its reconnect loop, called from this stop below:
	// that stop ends the run.
	if (state->ending_host_loop)
		return;
	// Raised first: a connect or write in progress gives up now.
	state->stopping.store(true, std::memory_order_release);
	bool was_active;
	bool host_took_loss;
	{
		// lock order: report_mutex, then state_mutex. Once both are let go,
		// the connect thread reports no loss to the host any more, and one
		// it reported has reached the host.
		std::lock_guard<std::mutex> report(state->report_mutex);
		std::lock_guard<std::mutex> lock(state->state_mutex);
		state->reconnect.reset();
		was_active = state->active;
		state->active = false;
		host_took_loss = state->loss_reported;
		state->loss_reported = false;
		state->outage = false;
		state->outage_report_pending = false;
		state->outage_resumed = false;
	}
	if (was_active && host_took_loss) {
		// The host has taken a loss of this run: it has ended its capture
		// (or still ends it), holds OBS_OUTPUT_DISCONNECTED as its stop code
		// and may run its reconnect loop. The report may have come before
		// the host's stop, or inside it, before it called this one: then
		// the host has not ended its loop, nor reset its code. The connect
		// thread ends first, so that it begins no capture after this.
		end_run(*state);
		// The host's loop, if it still runs, ends here (the host calls this
		// stop once more, which finds nothing left to do). Its reconnect
		// thread takes none of our locks.
		if (obs_output_reconnecting(state->output)) {
			state->ending_host_loop = true;
			obs_output_force_stop(state->output);
			state->ending_host_loop = false;
		}
		// A stop by the user, said once and as such, whatever the host's
		// capture end has reached: the code is set before the host raises
		// "stop", and a capture the connect thread began again ends too.
		obs_output_signal_stop(state->output, OBS_OUTPUT_SUCCESS);
		return;
	}
	if (was_active)
		obs_output_end_data_capture(state->output);
	// A failure report of the connect thread, if one is pending, is raised
	// before it ends. The flag stays raised: the trailer and the close must
	// not block either.
	end_run(*state);
	// A run that ended by its own failure: the host found the output still
	// active, and its capture ended before this stop reset the event the
	// host's destroy and next start wait on. Only an end of the capture
	// raises it again (with one more "stop").
	if (!was_active && !obs_output_active(state->output))
		obs_output_end_data_capture(state->output);
}

// The host's packet thread, in every state: copies and queues, or holds, or
// drops, and returns. No network call, join or wait happens here.
void mux_encoded_packet(void *data, encoder_packet *packet)
{
	auto *state = static_cast<MuxState *>(data);
	if (!state)
		return;
	if (!packet) {
		obs_output_signal_stop(state->output, OBS_OUTPUT_ENCODE_ERROR);
		return;
	}
	{
		// lock order: state_mutex, then the connection's queue lock inside enqueue.
		std::lock_guard<std::mutex> lock(state->state_mutex);
		if (!state->active)
			return;
		if (!state->connection && !begin_connection(*state, *packet))
			return;
		send_packet(*state->connection, state->path, *packet);
		if (!state->path.failed)
			return;
		// The pipeline has failed: the connect thread closes the
		// connection, the host hears of it below, once. The last error
		// is set under the lock, as everywhere else in the output: the
		// host keeps that text without a lock of its own.
		obs_output_set_last_error(state->output, state->path.error);
		state->active = false;
		state->retired.push_back(std::move(state->connection));
		state->connection.reset();
		state->connect_requested = false;
		state->connect_cv.notify_all();
	}
	// Without state_mutex: the host takes its own locks to end the capture.
	obs_output_signal_stop(state->output, OBS_OUTPUT_ERROR);
}

void mux_update(void *data, obs_data_t *settings)
{
	auto *state = static_cast<MuxState *>(data);
	if (!state)
		return;
	std::lock_guard<std::mutex> lock(state->state_mutex);
	apply_settings(state->settings, settings, false);
}

void mux_get_defaults(obs_data_t *settings)
{
	obs_data_set_default_string(settings, mux_server_setting, "");
	obs_data_set_default_string(settings, mux_key_setting, "");
}

obs_properties_t *mux_get_properties(void *)
{
	obs_properties_t *props = obs_properties_create();
	obs_properties_add_text(props, mux_server_setting, "RTMP Server", OBS_TEXT_DEFAULT);
	obs_properties_add_text(props, mux_key_setting, "Stream Key", OBS_TEXT_PASSWORD);
	return props;
}

// The host's statistics, from any thread: atomics only.
uint64_t mux_get_total_bytes(void *data)
{
	auto *state = static_cast<MuxState *>(data);
	return state ? state->counters.total_bytes.load(std::memory_order_relaxed) : 0;
}

int mux_get_dropped_frames(void *data)
{
	auto *state = static_cast<MuxState *>(data);
	// Acquire: a congestion read after this sees the figure of these drops.
	return state ? state->counters.queue.dropped_video.load(std::memory_order_acquire) : 0;
}

float mux_get_congestion(void *data)
{
	auto *state = static_cast<MuxState *>(data);
	if (!state)
		return 0.0f;
	if (state->counters.link_down.load(std::memory_order_relaxed))
		return 1.0f;
	return state->counters.queue.congestion.load(std::memory_order_relaxed);
}

int mux_get_connect_time_ms(void *data)
{
	auto *state = static_cast<MuxState *>(data);
	return state ? state->counters.connect_time_ms.load(std::memory_order_relaxed) : -1;
}

obs_output_info make_output_info()
{
	obs_output_info info = {};
	info.id = vertical_mux_output_id;
	info.flags = OBS_OUTPUT_VIDEO | OBS_OUTPUT_AUDIO | OBS_OUTPUT_ENCODED | OBS_OUTPUT_MULTI_TRACK;
	info.get_name = mux_get_name;
	info.create = mux_create;
	info.destroy = mux_destroy;
	info.start = mux_start;
	info.stop = mux_stop;
	info.encoded_packet = mux_encoded_packet;
	info.update = mux_update;
	info.get_defaults = mux_get_defaults;
	info.get_properties = mux_get_properties;
	info.get_total_bytes = mux_get_total_bytes;
	info.get_dropped_frames = mux_get_dropped_frames;
	info.get_congestion = mux_get_congestion;
	info.get_connect_time_ms = mux_get_connect_time_ms;
	return info;
}

const obs_output_info vertical_mux_output_info_record = make_output_info();

} // namespace

const obs_output_info &vertical_mux_output_info()
{
	return vertical_mux_output_info_record;
}

void register_vertical_mux_output()
{
	obs_register_output_s(&vertical_mux_output_info_record, sizeof(vertical_mux_output_info_record));
}

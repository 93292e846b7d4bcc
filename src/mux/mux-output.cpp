#include "mux/mux-output.hpp"

#include <obs-module.h>

#include "mux/destination.hpp"
#include "mux/mux-state.hpp"
#include "mux/muxer-open.hpp"
#include "mux/packet-pipeline.hpp"
#include "mux/packet-queue.hpp"
#include "mux/reconnect.hpp"
#include "plugin/module-log.hpp"

const char *const vertical_mux_output_id = "nb_vertical_mux_rtmp";

namespace {

constexpr uint32_t capture_flags = OBS_OUTPUT_VIDEO | OBS_OUTPUT_AUDIO;

std::string read_setting(obs_data_t *settings, const char *name, bool *present)
{
	const char *value = obs_data_get_string(settings, name);
	*present = value != nullptr;
	return value ? trim_copy(value) : std::string();
}

// create and update: the settings into the state (state_mutex held or not yet shared).
void apply_settings(MuxState &state, obs_data_t *settings, bool keep_missing)
{
	bool present = false;
	std::string server = read_setting(settings, "server", &present);
	if (present || !keep_missing)
		state.server = server;
	std::string key = read_setting(settings, "key", &present);
	if (present || !keep_missing)
		state.key = key;
	long long fps_num = obs_data_get_int(settings, "fps_num");
	long long fps_den = obs_data_get_int(settings, "fps_den");
	if (fps_num > 0)
		state.fps_num = static_cast<uint32_t>(fps_num);
	if (fps_den > 0)
		state.fps_den = static_cast<uint32_t>(fps_den);
	build_url(state);
}

const char *mux_get_name(void *)
{
	return "Vertical RTMP Mux (multitrack v2)";
}

void *mux_create(obs_data_t *settings, obs_output_t *output)
{
	auto *state = new MuxState();
	state->output = output;
	apply_settings(*state, settings, true);
	return state;
}

void mux_destroy(void *data)
{
	auto *state = static_cast<MuxState *>(data);
	if (!state)
		return;
	state->stopping.store(true, std::memory_order_release);
	{
		std::lock_guard<std::mutex> lock(state->state_mutex);
		close_muxer(*state);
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
	{
		std::lock_guard<std::mutex> lock(state->state_mutex);
		state->reconnecting = false;
		state->next_retry_ns = 0;
		state->retry_count = 0;
		if (state->url.empty()) {
			obs_output_set_last_error(state->output, "Missing RTMP server/key");
			return false;
		}
		state->active = true;
		state->clean_start_armed = false;
		close_muxer(*state);
		// Only now may blocking calls of this run go on.
		state->stopping.store(false, std::memory_order_release);
		state->clear_pending();
		state->audio_streams.fill(nullptr);
		state->reset_timing();
		state->keyframe_seen = false;
		state->video_started = false;
	}

	// Without state_mutex: the host takes its own output and encoder locks
	// here, and holds them while it hands packets to encoded_packet.
	const char *error = nullptr;
	if (!obs_output_can_begin_data_capture(state->output, capture_flags))
		error = "obs_output_can_begin_data_capture failed";
	else if (!obs_output_initialize_encoders(state->output, capture_flags))
		error = "obs_output_initialize_encoders failed";
	if (error) {
		std::lock_guard<std::mutex> lock(state->state_mutex);
		obs_output_set_last_error(state->output, error);
		state->active = false;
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
	// Raised before the lock: a connect or write holding it gives up now.
	state->stopping.store(true, std::memory_order_release);
	bool was_active;
	{
		std::lock_guard<std::mutex> lock(state->state_mutex);
		state->reconnecting = false;
		was_active = state->active;
		state->active = false;
		state->next_retry_ns = 0;
		state->retry_count = 0;
	}
	if (!was_active)
		return;
	obs_output_end_data_capture(state->output);
	// The flag stays raised: the trailer and the close must not block either.
	std::lock_guard<std::mutex> lock(state->state_mutex);
	close_muxer(*state);
}

void flush_pending(MuxState &state)
{
	if (state.pending_video.present) {
		const PendingPacket &p = state.pending_video;
		send_video_packet(state, p.data, p.size, p.pts, p.dts, static_cast<int32_t>(p.timebase_num),
				  static_cast<int32_t>(p.timebase_den), p.keyframe);
		state.pending_video.clear();
	}
	for (size_t track = 0; track < mux_audio_tracks; track++) {
		PendingPacket &p = state.pending_audio[track];
		if (!p.present)
			continue;
		if (state.video_started)
			send_audio_packet(state, track, p.data, p.size, p.pts, p.dts,
					  static_cast<int32_t>(p.timebase_num), static_cast<int32_t>(p.timebase_den));
		p.clear();
	}
}

void hold_packet(MuxState &state, const encoder_packet &packet)
{
	if (packet.type == OBS_ENCODER_VIDEO) {
		if (packet.keyframe && !state.pending_video.present)
			state.pending_video.store(packet, true);
	} else if (packet.type == OBS_ENCODER_AUDIO && packet.track_idx < mux_audio_tracks) {
		PendingPacket &slot = state.pending_audio[packet.track_idx];
		if (!slot.present)
			slot.store(packet, false);
	}
}

void send_packet(MuxState &state, const encoder_packet &packet)
{
	if (packet.type == OBS_ENCODER_VIDEO)
		send_video_packet(state, packet.data, packet.size, packet.pts, packet.dts, packet.timebase_num,
				  packet.timebase_den, packet.keyframe);
	else if (packet.type == OBS_ENCODER_AUDIO && packet.track_idx < mux_audio_tracks)
		send_audio_packet(state, packet.track_idx, packet.data, packet.size, packet.pts, packet.dts,
				  packet.timebase_num, packet.timebase_den);
}

void mux_encoded_packet(void *data, encoder_packet *packet)
{
	auto *state = static_cast<MuxState *>(data);
	if (!state)
		return;
	if (!packet) {
		obs_output_signal_stop(state->output, OBS_OUTPUT_ENCODE_ERROR);
		return;
	}
	std::lock_guard<std::mutex> lock(state->state_mutex);
	if (!state->active)
		return;
	if (state->reconnecting) {
		reconnect_step(*state, *packet);
		return;
	}
	if (!state->fmt_ctx) {
		switch (open_muxer(*state)) {
		case open_muxer_opened:
			flush_pending(*state);
			break;
		case open_muxer_not_ready:
			hold_packet(*state, *packet);
			return;
		default:
			if (state->stopping.load(std::memory_order_acquire))
				return; // cut short by stop: nothing to report
			nb_log(LOG_ERROR, "open_muxer fatal — stopping output");
			state->active = false;
			state->clear_pending();
			obs_output_end_data_capture(state->output);
			obs_output_signal_stop(state->output, OBS_OUTPUT_ERROR);
			return;
		}
	}
	send_packet(*state, *packet);
}

void mux_update(void *data, obs_data_t *settings)
{
	auto *state = static_cast<MuxState *>(data);
	if (!state)
		return;
	std::lock_guard<std::mutex> lock(state->state_mutex);
	apply_settings(*state, settings, false);
}

void mux_get_defaults(obs_data_t *settings)
{
	obs_data_set_default_string(settings, "server", "");
	obs_data_set_default_string(settings, "key", "");
}

obs_properties_t *mux_get_properties(void *)
{
	obs_properties_t *props = obs_properties_create();
	obs_properties_add_text(props, "server", "RTMP Server", OBS_TEXT_DEFAULT);
	obs_properties_add_text(props, "key", "Stream Key", OBS_TEXT_PASSWORD);
	return props;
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

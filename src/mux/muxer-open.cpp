/*
 * Turns the output's settings and its encoders' current state into a Connection object ready to be
 * opened, or into a reason why not. Checks run from cheap to costly: destination, codec, encoder
 * headers, then picture size and rates, with the connection created last from the gathered
 * parameters. A separate query applies the same codec lookup to explain a refusal in words. The
 * chosen frame rate is also written back to the shared state, where the packet path reads it.
 */
#include "mux/muxer-open.hpp"

#include <algorithm>

#include <obs.h>
#include <obs.hpp>

#include "mux/connection.hpp"
#include "mux/destination.hpp"
#include "mux/mux-state.hpp"
#include "base/module-log.hpp"

const char *const unsupported_destination_error =
	"Unsupported destination — use an rtmp://, rtmps:// or srt:// server URL";

namespace {

// The kernel's send buffer holds about this much of the stream (it doubles
// what is asked for), within these bounds.
constexpr int64_t send_buffer_ms = 250;
constexpr int64_t send_buffer_min = 32 * 1024;
constexpr int64_t send_buffer_max = 1024 * 1024;
constexpr int64_t default_video_kbps = 6000;

// Fills both outputs together, so a failed result carries its cause and text; the not_ready
// returns bypass this and leave them untouched.
Prepared fail(ConnectCause *cause, const char **text, ConnectCause why, const char *message)
{
	*cause = why;
	*text = message;
	return Prepared::failed;
}

// Hands out the encoder's own pointer without copying the bytes. On failure data and size keep
// their earlier values.
bool get_header(obs_encoder_t *encoder, const uint8_t *&data, size_t &size)
{
	uint8_t *header = nullptr;
	size_t header_size = 0;
	if (!obs_encoder_get_extra_data(encoder, &header, &header_size) || !header || header_size == 0)
		return false;
	data = header;
	size = header_size;
	return true;
}

int send_buffer_bytes(obs_encoder_t *video_encoder)
{
	int64_t kbps = 0;
	if (OBSDataAutoRelease settings = obs_encoder_get_settings(video_encoder))
		kbps = obs_data_get_int(settings, "bitrate");
	// A missing bitrate setting reads as 0, so encoders without one get the default.
	if (kbps <= 0)
		kbps = default_video_kbps;
	// At 6000 kbps this is 750000 bytes a second, so 187500 bytes for 250 ms. Below about 1049
	// kbps the lower bound applies, above about 33554 kbps the upper one.
	int64_t bytes = kbps * 1000 / 8 * send_buffer_ms / 1000;
	return static_cast<int>(std::clamp(bytes, send_buffer_min, send_buffer_max));
}

// The codec of the output's video: the settings' name, or else the encoder's.
std::string codec_name_of(const OutputSettings &settings, obs_encoder_t *video_encoder)
{
	if (!settings.video_codec.empty())
		return settings.video_codec;
	const char *codec = video_encoder ? obs_encoder_get_codec(video_encoder) : nullptr;
	return codec ? codec : "";
}

} // namespace

// With no video encoder there is no codec to judge, so the result is empty; prepare_connection
// reports that case itself.
std::string video_codec_refusal(const OutputSettings &settings, obs_output_t *output)
{
	obs_encoder_t *video_encoder = obs_output_get_video_encoder(output);
	if (!video_encoder)
		return "";
	const std::string name = codec_name_of(settings, video_encoder);
	VideoCodec codec = VideoCodec::h264;
	if (!video_codec_from_name(name, &codec))
		return "the video codec '" + name + "' is not one this output sends (H.264, HEVC, AV1)";
	return codec_refusal(settings.destination.protocol, codec);
}

Prepared prepare_connection(MuxState &state, std::unique_ptr<Connection> &out, ConnectCause *cause, const char **text)
{
	const OutputSettings &settings = state.settings;
	const Destination &destination = settings.destination;
	// Tested before the protocol so that an empty URL gets its own message.
	if (destination.url.empty())
		return fail(cause, text, ConnectCause::other, "Missing RTMP server/key");
	if (destination.protocol == StreamProtocol::none)
		return fail(cause, text, ConnectCause::unsupported, unsupported_destination_error);
	const bool srt = destination.srt();
	if (srt && !srt_passphrase_length_ok(destination.url))
		return fail(cause, text, ConnectCause::srt_passphrase_length,
			    connect_cause_text(ConnectCause::srt_passphrase_length));

	obs_encoder_t *video_encoder = obs_output_get_video_encoder(state.output);
	if (!video_encoder)
		return fail(cause, text, ConnectCause::other, "No video encoder attached");

	ContainerParams params;
	if (!video_codec_from_name(codec_name_of(settings, video_encoder), &params.video_codec) ||
	    !protocol_carries(destination.protocol, params.video_codec))
		return fail(cause, text, ConnectCause::unsupported, "The destination does not carry the video codec");
	if (!get_header(video_encoder, params.video_header, params.video_header_size))
		return Prepared::not_ready;

	size_t ready_tracks = 0;
	for (size_t track = 0; track < audio_track_count; track++) {
		obs_encoder_t *audio_encoder = obs_output_get_audio_encoder(state.output, track);
		if (!audio_encoder)
			continue;
		// A late track is left out of this connection instead of holding it up: with tracks 0 and
		// 2 attached and only 0 ready, the connection is built with track 0.
		if (!get_header(audio_encoder, params.audio_headers[track], params.audio_header_sizes[track])) {
			nb_log(LOG_WARNING, "track %zu extradata not ready, skipping", track);
			params.audio_headers[track] = nullptr;
			params.audio_header_sizes[track] = 0;
			continue;
		}
		ready_tracks++;
	}
	// Also reached when no audio encoder is attached, so at least one track with a header is
	// required.
	if (ready_tracks == 0)
		return Prepared::not_ready;

	video_t *video = obs_output_video(state.output);
	if (!video)
		return fail(cause, text, ConnectCause::other, "No video output attached");
	params.width = static_cast<int>(video_output_get_width(video));
	params.height = static_cast<int>(video_output_get_height(video));
	if (params.width == 0 || params.height == 0)
		return fail(cause, text, ConnectCause::other, "Invalid video dimensions");

	obs_audio_info audio_info = {};
	params.sample_rate = obs_get_audio_info(&audio_info) ? static_cast<int>(audio_info.samples_per_sec) : 48000;
	// Numerator and denominator fall back separately, which keeps zero out of both.
	params.fps_num = settings.fps_num ? settings.fps_num : 30;
	params.fps_den = settings.fps_den ? settings.fps_den : 1;
	params.send_buffer_bytes = srt ? 0 : send_buffer_bytes(video_encoder);
	params.tcp_nodelay = settings.tcp_nodelay;

	const char *error = nullptr;
	out = Connection::create(params, destination, &state.stopping, &state.counters, &error);
	if (!out)
		return fail(cause, text, ConnectCause::other, error);
	out->label.destination = masked_destination(destination);
	out->label.fps_num = params.fps_num;
	out->label.fps_den = params.fps_den;
	out->label.sample_rate = params.sample_rate;
	// Stored only once creation has succeeded; the packet path derives its fallback frame duration
	// from this rate.
	state.path.fps_num = params.fps_num;
	state.path.fps_den = params.fps_den;
	return Prepared::ready;
}

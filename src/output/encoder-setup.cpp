/*
 * Makes the encoders of one start attempt: a video encoder for a given candidate id, and for each
 * audio track a borrowed encoder where one fits or a new one where none does. Results go into an
 * EncoderSet that holds one reference per encoder, so letting go of a borrowed one does not take
 * it from its other users. A failed video attempt leaves the set as it was, so the next id can be
 * tried; a failed audio attempt leaves the set without audio encoders.
 */
#include "output/encoder-setup.hpp"

#include <numeric>

#include <media-io/audio-io.h>

#include "output/encoder-candidates.hpp"
#include "output/unique-name.hpp"
#include "base/module-log.hpp"

// Assigning null drops the reference, so a second call finds nothing left to do.
void EncoderSet::release()
{
	for (auto &slot : audio_encoders)
		slot = nullptr;
	audio_shared = {};
	audio_encoder_count = 0;
	video_encoder = nullptr;
}

void fill_video_encoder_settings(obs_data_t *settings, const std::string &id, const OutputConfig &config)
{
	obs_data_set_int(settings, "bitrate", config.bitrate);
	obs_data_set_string(settings, "rate_control", video_rate_control);
	obs_data_set_int(settings, "keyint_sec", keyframe_interval_sec);
	// The x264 options make x264 write a delimiter before each access unit and repeat SPS and PPS
	// at each keyframe. Other encoders get only the three settings above.
	if (is_x264_encoder(id)) {
		obs_data_set_string(settings, "preset", config.preset.c_str());
		obs_data_set_string(settings, "profile", x264_profile);
		obs_data_set_string(settings, "x264opts", x264_options);
		obs_data_set_string(settings, "tune", x264_tune);
	}
}

// 60000/1001 with divisor 2 becomes 60000/2002, and after division by the common factor 2,
// 30000/1001.
StreamRate stream_rate(const CanvasConfig &canvas)
{
	uint64_t num = canvas.fps_num;
	// The product of two 32-bit values fits in 64 bits, so it cannot overflow. A divisor of 0
	// counts as 1.
	uint64_t den = static_cast<uint64_t>(canvas.fps_den) * std::max<uint32_t>(canvas.frame_rate_divisor, 1);
	if (num == 0 || den == 0)
		return {canvas.fps_num, canvas.fps_den};
	const uint64_t common = std::gcd(num, den);
	num /= common;
	den /= common;
	// Only the denominator can outgrow 32 bits, since the numerator never grows. The canvas's own
	// rate is then returned, without the divisor.
	if (den > UINT32_MAX)
		return {canvas.fps_num, canvas.fps_den};
	return {static_cast<uint32_t>(num), static_cast<uint32_t>(den)};
}

bool create_video_encoder(EncoderSet &set, const std::string &id, const OutputConfig &config, video_t *video,
			  uint32_t frame_rate_divisor)
{
	OBSDataAutoRelease settings = obs_data_create();
	if (!settings)
		return false;
	fill_video_encoder_settings(settings, id, config);

	const std::string name = make_unique_name("nb_video_enc");
	OBSEncoderAutoRelease encoder = obs_video_encoder_create(id.c_str(), name.c_str(), settings, nullptr);
	settings = nullptr;
	if (!encoder) {
		nb_log(LOG_WARNING, "Failed to create video encoder candidate: %s", id.c_str());
		return false;
	}

	obs_encoder_set_video(encoder, video);
	// On refusal the local reference goes out of scope and releases the new encoder; the set has
	// not been touched yet.
	if (frame_rate_divisor > 1 && !obs_encoder_set_frame_rate_divisor(encoder, frame_rate_divisor)) {
		nb_log(LOG_WARNING, "Video encoder %s refused frame-rate divisor %u", id.c_str(), frame_rate_divisor);
		return false;
	}
	set.video_encoder = std::move(encoder);
	return true;
}

size_t audio_track_count_of(AudioTracks tracks)
{
	return tracks == AudioTracks::first ? 1 : audio_track_count;
}

int audio_bitrate_of(AudioTracks tracks)
{
	return static_cast<int>(audio_track_count_of(tracks)) * audio_bitrate_kbps;
}

size_t audio_mixer_of_slot(AudioTracks tracks, bool scene_audio, size_t slot)
{
	// Only a single track is redirected. With all tracks, slot i stays on mixer i even when scene
	// audio is on.
	return tracks == AudioTracks::first && scene_audio ? active_scene_audio_mixer_index : slot;
}

bool audio_encoder_fits(const AudioEncoderFacts &offered, const AudioEncoderFacts &wanted)
{
	// A sample rate of 0 never fits, not even another 0: two unknown rates prove nothing about
	// equal packets.
	return offered.mixer == wanted.mixer && offered.codec == wanted.codec && offered.bitrate == wanted.bitrate &&
	       offered.sample_rate != 0 && offered.sample_rate == wanted.sample_rate;
}

AudioEncoderFacts own_audio_encoder_facts(size_t mixer, uint32_t sample_rate)
{
	return {mixer, audio_encoder_codec, audio_bitrate_kbps, sample_rate};
}

OBSEncoderAutoRelease find_shared_audio_encoder(obs_output_t *main_output, size_t mixer, audio_t *audio)
{
	if (!main_output || !audio)
		return nullptr;
	const AudioEncoderFacts wanted = own_audio_encoder_facts(mixer, audio_output_get_sample_rate(audio));
	for (size_t track = 0; track < MAX_OUTPUT_AUDIO_ENCODERS; track++) {
		obs_encoder_t *encoder = obs_output_get_audio_encoder(main_output, track);
		// The same mixer index on another audio output is a different sound, so the audio_t itself
		// has to match too.
		if (!encoder || obs_encoder_get_type(encoder) != OBS_ENCODER_AUDIO ||
		    obs_encoder_audio(encoder) != audio)
			continue;
		OBSDataAutoRelease settings = obs_encoder_get_settings(encoder);
		const char *codec = obs_encoder_get_codec(encoder);
		// Missing codec or settings become "" and 0, which cannot equal the wanted "aac" and 160.
		const AudioEncoderFacts offered = {obs_encoder_get_mixer_index(encoder), codec ? codec : "",
						   settings ? obs_data_get_int(settings, "bitrate") : 0,
						   obs_encoder_get_sample_rate(encoder)};
		// The output only lends its pointer, so a reference is taken for the caller to release. If
		// none can be had, the result is null and the caller makes its own encoder.
		if (audio_encoder_fits(offered, wanted))
			return obs_encoder_get_ref(encoder);
	}
	return nullptr;
}

bool create_audio_encoders(EncoderSet &set, audio_t *audio, AudioTracks tracks, obs_output_t *main_output,
			   bool scene_audio, const ExistingAudioEncoder &existing)
{
	for (auto &slot : set.audio_encoders)
		slot = nullptr;
	set.audio_shared = {};
	set.audio_encoder_count = 0;

	const size_t count = audio_track_count_of(tracks);
	for (size_t i = 0; i < count; i++) {
		const size_t mixer = audio_mixer_of_slot(tracks, scene_audio, i);
		if (mixer != i)
			nb_log(LOG_INFO, "Audio track %zu carries the active vertical scene's audio (host track %zu)",
			       i + 1, mixer + 1);
		// An empty std::function throws when called, hence the test first. An encoder already used
		// by another output of ours goes before the main stream's.
		if (OBSEncoderAutoRelease ours = existing ? existing(mixer) : nullptr) {
			nb_log(LOG_INFO, "Audio track %zu uses the encoder of host track %zu already in use", i + 1,
			       mixer + 1);
			set.audio_encoders[i] = std::move(ours);
			// A borrowed encoder is already bound to its audio, so obs_encoder_set_audio is left
			// out for it.
			set.audio_shared[i] = true;
			set.audio_encoder_count++;
			continue;
		}
		if (OBSEncoderAutoRelease main = find_shared_audio_encoder(main_output, mixer, audio)) {
			nb_log(LOG_INFO, "Audio track %zu uses the main stream's encoder '%s'", i + 1,
			       obs_encoder_get_name(main));
			set.audio_encoders[i] = std::move(main);
			set.audio_shared[i] = true;
			set.audio_encoder_count++;
			continue;
		}

		OBSDataAutoRelease settings = obs_data_create();
		if (!settings) {
			nb_log(LOG_ERROR, "Failed to create audio settings for track %zu", i);
			// Slots are filled in order, so those from i on are still null and only the earlier
			// ones need dropping.
			for (size_t j = 0; j < i; j++)
				set.audio_encoders[j] = nullptr;
			set.audio_shared = {};
			set.audio_encoder_count = 0;
			return false;
		}
		obs_data_set_int(settings, "bitrate", audio_bitrate_kbps);

		const std::string name = make_unique_name("nb_audio_enc_" + std::to_string(i));
		// The name follows the slot but the encoder reads `mixer`, which differs from i when the
		// single track carries the scene's audio.
		OBSEncoderAutoRelease encoder =
			obs_audio_encoder_create(audio_encoder_id, name.c_str(), settings, mixer, nullptr);
		settings = nullptr;
		if (!encoder) {
			nb_log(LOG_ERROR, "Failed to create ffmpeg_aac encoder for track %zu", i);
			for (size_t j = 0; j < i; j++)
				set.audio_encoders[j] = nullptr;
			set.audio_shared = {};
			set.audio_encoder_count = 0;
			return false;
		}

		obs_encoder_set_audio(encoder, audio);
		set.audio_encoders[i] = std::move(encoder);
		set.audio_encoder_count++;
	}

	// The count includes borrowed encoders, so on this path it equals `count`.
	nb_log(LOG_INFO, "Created %zu audio encoders for output tracks 0..%zu", set.audio_encoder_count,
	       count ? count - 1 : 0);
	return true;
}

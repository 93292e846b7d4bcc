#include "output/shared-encoders.hpp"

#include <algorithm>

#include "output/encoder-candidates.hpp"
#include "base/module-log.hpp"

SharedEncoders::~SharedEncoders()
{
	if (set.video_encoder)
		nb_log(LOG_INFO, "Vertical encoders released (%s): no output uses them", video_id.c_str());
	for (auto &other : other_audio)
		other.second.release();
	set.release();
}

const EncoderSet *SharedEncoders::audio_of(AudioTracks tracks) const
{
	if (tracks == audio_tracks)
		return &set;
	for (const auto &other : other_audio)
		if (other.first == tracks)
			return &other.second;
	return nullptr;
}

OBSEncoderAutoRelease SharedEncoders::audio_encoder_of(size_t mixer) const
{
	auto in = [mixer](const EncoderSet &held) -> OBSEncoderAutoRelease {
		for (size_t i = 0; i < held.audio_encoder_count; i++)
			if (held.audio_encoders[i] && obs_encoder_get_mixer_index(held.audio_encoders[i]) == mixer)
				return obs_encoder_get_ref(held.audio_encoders[i]);
		return nullptr;
	};
	if (OBSEncoderAutoRelease found = in(set))
		return found;
	for (const auto &other : other_audio)
		if (OBSEncoderAutoRelease found = in(other.second))
			return found;
	return nullptr;
}

bool SharedEncoders::prepare_audio(AudioTracks tracks)
{
	if (audio_of(tracks))
		return true;
	EncoderSet made;
	if (!create_audio_encoders(made, audio, tracks, nullptr, scene_audio,
				   [this](size_t mixer) { return audio_encoder_of(mixer); })) {
		made.release();
		return false;
	}
	other_audio.emplace_back(tracks, std::move(made));
	return true;
}

std::shared_ptr<SharedEncoders> EncoderPool::find(const VerticalCanvas &canvas, uint32_t bitrate)
{
	std::vector<std::shared_ptr<SharedEncoders>> held;
	{
		std::lock_guard<std::mutex> lock(mutex);
		for (const std::weak_ptr<SharedEncoders> &each : sets)
			if (std::shared_ptr<SharedEncoders> encoders = each.lock())
				held.push_back(std::move(encoders));
	}
	video_t *video = canvas.video();
	for (std::shared_ptr<SharedEncoders> &encoders : held)
		if (encoders->set.video_encoder && video && obs_encoder_video(encoders->set.video_encoder) == video &&
		    encoders->video_bitrate == bitrate)
			return std::move(encoders);
	return nullptr;
}

void EncoderPool::keep(const std::shared_ptr<SharedEncoders> &encoders)
{
	std::lock_guard<std::mutex> lock(mutex);
	sets.erase(std::remove_if(sets.begin(), sets.end(),
				  [&](const std::weak_ptr<SharedEncoders> &each) {
					  const std::shared_ptr<SharedEncoders> held = each.lock();
					  return !held || held->video_bitrate == encoders->video_bitrate;
				  }),
		   sets.end());
	sets.push_back(encoders);
}

OBSEncoderAutoRelease EncoderPool::audio_encoder_of(size_t mixer)
{
	std::vector<std::shared_ptr<SharedEncoders>> held;
	{
		std::lock_guard<std::mutex> lock(mutex);
		for (const std::weak_ptr<SharedEncoders> &each : sets)
			if (std::shared_ptr<SharedEncoders> encoders = each.lock())
				held.push_back(std::move(encoders));
	}
	for (const std::shared_ptr<SharedEncoders> &encoders : held)
		if (OBSEncoderAutoRelease found = encoders->audio_encoder_of(mixer))
			return found;
	return nullptr;
}

StartProblem start_on_shared_encoders(EncoderPool &pool, VerticalCanvas &canvas, const OutputConfig &config,
				      obs_output_t *main_output, const OutputStarter &start)
{
	if (std::shared_ptr<SharedEncoders> running = pool.find(canvas, config.bitrate)) {
		nb_log(LOG_INFO, "Vertical output joins the encoders in use (%s)", running->video_id.c_str());
		if (!running->prepare_audio(config.audio_tracks))
			return StartProblem::no_encoder;
		const std::string id = running->video_id;
		return start(running, id) ? StartProblem::none : StartProblem::no_encoder;
	}

	// The mix is there while something uses it; between a host video reset
	// and the canvas's new mix there is none.
	VerticalCanvas::VideoUse use = canvas.use_video();
	if (!use.video())
		return StartProblem::no_video;
	auto fresh = std::make_shared<SharedEncoders>(std::move(use));
	video_t *video = fresh->video_use.video();
	for (const std::string &id : encoder_candidates(config.preferred_encoder)) {
		fresh->set.release();
		fresh->video_id.clear();
		nb_log(LOG_INFO, "Trying vertical output encoder: %s", id.c_str());
		if (!create_video_encoder(fresh->set, id, config, video, canvas.config().frame_rate_divisor))
			continue;
		// The mixes another set of the pool already encodes are not
		// encoded again.
		if (!create_audio_encoders(fresh->set, canvas.audio(), config.audio_tracks, main_output,
					   canvas.config().use_active_scene_audio,
					   [&pool](size_t mixer) { return pool.audio_encoder_of(mixer); })) {
			fresh->set.release();
			continue;
		}
		fresh->video_id = id;
		fresh->video_bitrate = config.bitrate;
		fresh->audio_tracks = config.audio_tracks;
		fresh->scene_audio = canvas.config().use_active_scene_audio;
		fresh->audio = canvas.audio();
		if (start(fresh, id)) {
			pool.keep(fresh);
			return StartProblem::none;
		}
	}
	fresh->set.release();
	return StartProblem::no_encoder;
}

#include "output/shared-encoders.hpp"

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

bool SharedEncoders::prepare_audio(AudioTracks tracks)
{
	if (audio_of(tracks))
		return true;
	// The encoders already here, by the mix each encodes.
	auto existing = [this](size_t mixer) -> OBSEncoderAutoRelease {
		for (const EncoderSet *held : {&set}) {
			for (size_t i = 0; i < held->audio_encoder_count; i++)
				if (held->audio_encoders[i] &&
				    obs_encoder_get_mixer_index(held->audio_encoders[i]) == mixer)
					return obs_encoder_get_ref(held->audio_encoders[i]);
		}
		for (const auto &other : other_audio)
			for (size_t i = 0; i < other.second.audio_encoder_count; i++)
				if (other.second.audio_encoders[i] &&
				    obs_encoder_get_mixer_index(other.second.audio_encoders[i]) == mixer)
					return obs_encoder_get_ref(other.second.audio_encoders[i]);
		return nullptr;
	};
	EncoderSet made;
	if (!create_audio_encoders(made, audio, tracks, nullptr, scene_audio, existing)) {
		made.release();
		return false;
	}
	other_audio.emplace_back(tracks, std::move(made));
	return true;
}

std::shared_ptr<SharedEncoders> EncoderPool::find(const VerticalCanvas &canvas)
{
	std::shared_ptr<SharedEncoders> encoders;
	{
		std::lock_guard<std::mutex> lock(mutex);
		encoders = current.lock();
	}
	video_t *video = canvas.video();
	if (!encoders || !encoders->set.video_encoder || !video ||
	    obs_encoder_video(encoders->set.video_encoder) != video)
		return nullptr;
	return encoders;
}

void EncoderPool::keep(const std::shared_ptr<SharedEncoders> &encoders)
{
	std::lock_guard<std::mutex> lock(mutex);
	current = encoders;
}

StartProblem start_on_shared_encoders(EncoderPool &pool, VerticalCanvas &canvas, const OutputConfig &config,
				      obs_output_t *main_output, const OutputStarter &start)
{
	if (std::shared_ptr<SharedEncoders> running = pool.find(canvas)) {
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
		if (!create_audio_encoders(fresh->set, canvas.audio(), config.audio_tracks, main_output,
					   canvas.config().use_active_scene_audio)) {
			fresh->set.release();
			continue;
		}
		fresh->video_id = id;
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

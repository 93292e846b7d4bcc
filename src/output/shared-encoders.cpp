#include "output/shared-encoders.hpp"

#include "output/encoder-candidates.hpp"
#include "base/module-log.hpp"

SharedEncoders::~SharedEncoders()
{
	if (set.video_encoder)
		nb_log(LOG_INFO, "Vertical encoders released (%s): no output uses them", video_id.c_str());
	set.release();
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
		if (start(fresh, id)) {
			pool.keep(fresh);
			return StartProblem::none;
		}
	}
	fresh->set.release();
	return StartProblem::no_encoder;
}

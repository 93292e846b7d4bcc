#include "output/shared-encoders.hpp"

#include "output/encoder-candidates.hpp"
#include "base/module-log.hpp"

namespace {

// The encoder a new set runs on, once per set; a software encoder not asked
// for, after hardware ones that failed (or with none registered), as the
// fall-back it is.
void log_encoder_choice(const std::string &id, const std::string &preferred,
			const std::vector<std::string> &hardware_failed)
{
	const char *name = obs_encoder_get_display_name(id.c_str());
	nb_log(LOG_INFO, "Vertical stream encodes with %s (%s)", name && *name ? name : id.c_str(), id.c_str());
	// A software encoder asked for is the choice, not a fall-back.
	if (!is_software_encoder(id) || id == preferred || (preferred == "x264" && is_x264_encoder(id)))
		return;
	if (hardware_failed.empty()) {
		nb_log(LOG_INFO, "Vertical stream falls back to software encoding: no hardware H.264 encoder is "
				 "registered");
		return;
	}
	std::string tried;
	for (const std::string &failed : hardware_failed)
		tried += (tried.empty() ? "" : ", ") + failed;
	nb_log(LOG_WARNING, "Vertical stream falls back to software encoding: no hardware H.264 encoder started (%s)",
	       tried.c_str());
}

} // namespace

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
				      obs_output_t *main_output, const OutputStarter &start, const CodecCheck &check)
{
	auto refused = [&](const std::string &id, const char *codec) {
		const StartProblem problem = check ? check(codec ? codec : "") : StartProblem::none;
		if (problem != StartProblem::none)
			nb_log(LOG_WARNING, "Vertical output cannot send the %s video of encoder %s to this server",
			       codec && *codec ? codec : "unknown", id.c_str());
		return problem;
	};
	if (std::shared_ptr<SharedEncoders> running = pool.find(canvas)) {
		if (const StartProblem problem =
			    refused(running->video_id, obs_encoder_get_codec(running->set.video_encoder));
		    problem != StartProblem::none)
			return problem;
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
	const std::vector<std::string> candidates = encoder_candidates(registered_encoders(), config.preferred_encoder);
	if (candidates.empty())
		nb_log(LOG_WARNING, "The host registers no H.264 video encoder the vertical stream can use");
	std::vector<std::string> hardware_failed;
	for (const std::string &id : candidates) {
		if (const StartProblem problem = refused(id, obs_get_encoder_codec(id.c_str()));
		    problem != StartProblem::none)
			return problem;
		fresh->set.release();
		fresh->video_id.clear();
		nb_log(LOG_INFO, "Trying vertical output encoder: %s", id.c_str());
		bool started = false;
		if (create_video_encoder(fresh->set, id, config, video, canvas.config().frame_rate_divisor)) {
			if (create_audio_encoders(fresh->set, canvas.audio(), config.audio_tracks, main_output,
						  canvas.config().use_active_scene_audio)) {
				fresh->video_id = id;
				started = start(fresh, id);
			} else {
				fresh->set.release();
			}
		}
		if (started) {
			log_encoder_choice(id, config.preferred_encoder, hardware_failed);
			pool.keep(fresh);
			return StartProblem::none;
		}
		if (!is_software_encoder(id))
			hardware_failed.push_back(id);
	}
	fresh->set.release();
	return StartProblem::no_encoder;
}

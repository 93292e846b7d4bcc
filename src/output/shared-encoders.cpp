/*
 * Gives the outputs of one canvas a common set of encoders, and makes a new set when none fits.
 * start_on_shared_encoders() first asks the pool for a set with the same mix and bitrate and joins
 * it; otherwise it walks the encoder candidates until one both gets created and starts the output.
 * Only a set that started goes into the pool, which holds weak references, so the outputs alone
 * decide how long a set lives. Audio encoders are looked up by host mix across the sets, so that a
 * mix can be reused even where the video bitrates differ.
 */
#include "output/shared-encoders.hpp"

#include <algorithm>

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
	// Builds a comma-separated list: failed ids "a" and "b" give "a, b".
	std::string tried;
	for (const std::string &failed : hardware_failed)
		tried += (tried.empty() ? "" : ", ") + failed;
	nb_log(LOG_WARNING, "Vertical stream falls back to software encoding: no hardware H.264 encoder started (%s)",
	       tried.c_str());
}

} // namespace

// The body runs before the members are destroyed, so the encoders are let go while video_use still
// keeps the mix they are bound to.
SharedEncoders::~SharedEncoders()
{
	if (set.video_encoder)
		nb_log(LOG_INFO, "Vertical encoders released (%s): no output uses them", video_id.c_str());
	for (auto &other : other_audio)
		other.second.release();
	set.release();
}

// The pointer leads into this object, and for other tracks into the other_audio vector. A later
// prepare_audio() can grow that vector and leave the pointer dangling, so use it at once and don't
// store it.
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
	// No main output is passed here, so reuse comes only from this set's own encoders through the
	// lookup. The host audio and the scene setting are those stored when the set was first
	// started, not the canvas's present ones.
	if (!create_audio_encoders(made, audio, tracks, nullptr, scene_audio,
				   [this](size_t mixer) { return audio_encoder_of(mixer); })) {
		// A failure part way can leave some encoders made; they are released and other_audio stays
		// as it was.
		made.release();
		return false;
	}
	other_audio.emplace_back(tracks, std::move(made));
	return true;
}

std::shared_ptr<SharedEncoders> EncoderPool::find(const VerticalCanvas &canvas, uint32_t bitrate)
{
	// Strong references are gathered under the lock and compared after it. As the vector is
	// declared outside the locked block, a set whose last reference ends here is destroyed with
	// the mutex free.
	std::vector<std::shared_ptr<SharedEncoders>> held;
	{
		std::lock_guard<std::mutex> lock(mutex);
		for (const std::weak_ptr<SharedEncoders> &each : sets)
			if (std::shared_ptr<SharedEncoders> encoders = each.lock())
				held.push_back(std::move(encoders));
	}
	video_t *video = canvas.video();
	// The bitrate alone is not enough: after the canvas gets a new mix, an encoder still bound to
	// the old one must not be joined. With no mix at all nothing matches.
	for (std::shared_ptr<SharedEncoders> &encoders : held)
		if (encoders->set.video_encoder && video && obs_encoder_video(encoders->set.video_encoder) == video &&
		    encoders->video_bitrate == bitrate)
			return std::move(encoders);
	return nullptr;
}

void EncoderPool::keep(const std::shared_ptr<SharedEncoders> &encoders)
{
	std::lock_guard<std::mutex> lock(mutex);
	// Drops dead entries and the one this set replaces. With sets at 6000 and 2500 held, keeping a
	// new one at 6000 leaves 2500 and the new set. Outputs on the replaced set keep it alive
	// through their own references.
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
	// Neither bitrate nor video mix is compared, since only the host audio mix matters here. The
	// result has its own reference and stays valid after `held` goes.
	for (const std::shared_ptr<SharedEncoders> &encoders : held)
		if (OBSEncoderAutoRelease found = encoders->audio_encoder_of(mixer))
			return found;
	return nullptr;
}

StartProblem start_on_shared_encoders(EncoderPool &pool, VerticalCanvas &canvas, const OutputConfig &config,
				      obs_output_t *main_output, const OutputStarter &start, const CodecCheck &check)
{
	// An empty check accepts every codec; an encoder whose codec the host doesn't name is checked
	// as an empty string.
	auto refused = [&](const std::string &id, const char *codec) {
		const StartProblem problem = check ? check(codec ? codec : "") : StartProblem::none;
		if (problem != StartProblem::none)
			nb_log(LOG_WARNING, "Vertical output cannot send the %s video of encoder %s to this server",
			       codec && *codec ? codec : "unknown", id.c_str());
		return problem;
	};
	if (std::shared_ptr<SharedEncoders> running = pool.find(canvas, config.bitrate)) {
		if (const StartProblem problem =
			    refused(running->video_id, obs_encoder_get_codec(running->set.video_encoder));
		    problem != StartProblem::none)
			return problem;
		nb_log(LOG_INFO, "Vertical output joins the encoders in use (%s)", running->video_id.c_str());
		// The audio for these tracks has to exist before the starter runs, because the output
		// looks it up when it takes the encoders.
		if (!running->prepare_audio(config.audio_tracks))
			return StartProblem::no_encoder;
		const std::string id = running->video_id;
		// A failed start on the running set ends the attempt; no other candidate is tried.
		return start(running, id) ? StartProblem::none : StartProblem::no_encoder;
	}

	// The mix is there while something uses it; between a host video reset
	// and the canvas's new mix there is none.
	VerticalCanvas::VideoUse use = canvas.use_video();
	if (!use.video())
		return StartProblem::no_video;
	// The set takes over the use of the mix, so the mix stays in use across all candidates and for
	// as long as the set lives.
	auto fresh = std::make_shared<SharedEncoders>(std::move(use));
	video_t *video = fresh->video_use.video();
	const std::vector<std::string> candidates = encoder_candidates(registered_encoders(), config.preferred_encoder);
	if (candidates.empty())
		nb_log(LOG_WARNING, "The host registers no H.264 video encoder the vertical stream can use");
	std::vector<std::string> hardware_failed;
	for (const std::string &id : candidates) {
		// A refused codec ends the whole start instead of moving on to the next candidate.
		if (const StartProblem problem = refused(id, obs_get_encoder_codec(id.c_str()));
		    problem != StartProblem::none)
			return problem;
		// The same set object serves each candidate in turn, so what a failed start left in it
		// goes first.
		fresh->set.release();
		fresh->video_id.clear();
		nb_log(LOG_INFO, "Trying vertical output encoder: %s", id.c_str());
		bool started = false;
		if (create_video_encoder(fresh->set, id, config, video, canvas.config().frame_rate_divisor)) {
			// The mixes another set of the pool already encodes are not
			// encoded again.
			if (create_audio_encoders(fresh->set, canvas.audio(), config.audio_tracks, main_output,
						  canvas.config().use_active_scene_audio,
						  [&pool](size_t mixer) { return pool.audio_encoder_of(mixer); })) {
				// Filled in before the starter is called: it receives this set, and audio_of() can
				// match the tracks only once audio_tracks is stored.
				fresh->video_id = id;
				fresh->video_bitrate = config.bitrate;
				fresh->audio_tracks = config.audio_tracks;
				fresh->scene_audio = canvas.config().use_active_scene_audio;
				fresh->audio = canvas.audio();
				started = start(fresh, id);
			} else {
				fresh->set.release();
			}
		}
		if (started) {
			log_encoder_choice(id, config.preferred_encoder, hardware_failed);
			// Kept only after success, so another output can't find a set whose start failed.
			pool.keep(fresh);
			return StartProblem::none;
		}
		if (!is_software_encoder(id))
			hardware_failed.push_back(id);
	}
	// Reached when the candidates ran out or there were none; the last one tried may still have
	// encoders here.
	fresh->set.release();
	return StartProblem::no_encoder;
}

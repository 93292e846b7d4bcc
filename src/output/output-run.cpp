/*
 * Carries one host output from start to release. start_on_encoders() finds or makes encoders and
 * passes them to the starter; hold() has to come before take_output(), which reads the held
 * encoders, and take_output() before connect(), which needs the output's signal handler. When the
 * host ends the output, the signal handlers only pass a weak reference to the end look, and
 * release() then takes the run apart in a fixed order. Status fields have their own mutex, so they
 * can be read while the rest changes.
 */
#include "output/output-run.hpp"

#include <util/platform.h>

OutputRun::OutputRun(EndLook end_look_) : end_look(std::move(end_look_)), pool(std::make_shared<EncoderPool>()) {}

OutputRun::~OutputRun()
{
	// The signals go before the output they point to.
	connections.clear();
}

void OutputRun::set_encoder_pool(std::shared_ptr<EncoderPool> pool_)
{
	if (pool_)
		pool = std::move(pool_);
}

void OutputRun::set_main_output_lookup(MainOutputLookup lookup)
{
	main_output_lookup = std::move(lookup);
}

StartProblem OutputRun::start_on_encoders(VerticalCanvas &canvas, const OutputConfig &config,
					  const OutputStarter &start, const CodecCheck &check)
{
	// Only for this start: the encoders it lends are held by references of their own.
	OBSOutputAutoRelease main_output = main_output_lookup ? main_output_lookup() : nullptr;
	// Remembered before the starter can run, because take_output() picks the audio set by these
	// tracks.
	audio_tracks_ = config.audio_tracks;
	return start_on_shared_encoders(*pool, canvas, config, main_output, start, check);
}

void OutputRun::hold(std::shared_ptr<SharedEncoders> encoders)
{
	encoders_ = std::move(encoders);
}

void OutputRun::take_output(OBSOutputAutoRelease created)
{
	obs_output_set_video_encoder(created, encoders_->set.video_encoder);
	const EncoderSet *audio = encoders_->audio_of(audio_tracks_);
	// When no set was made for these tracks, the output falls back to the audio encoders made
	// along with the video encoder.
	const EncoderSet &set = audio ? *audio : encoders_->set;
	for (size_t i = 0; i < audio_track_count; i++) {
		if (set.audio_encoders[i])
			obs_output_set_audio_encoder(created, set.audio_encoders[i], i);
	}
	output_ = std::move(created);
	stop_requested = false;
	host_stopped_ = false;
}

void OutputRun::connect(const char *signal, signal_callback_t callback, void *data)
{
	connections.emplace_back(obs_output_get_signal_handler(output_), signal, callback, data);
}

void OutputRun::connect_end_signals()
{
	connect("deactivate", on_output_deactivate, this);
	connect("stop", on_output_stop, this);
}

void OutputRun::on_output_deactivate(void *data, calldata_t *cd)
{
	auto *self = static_cast<OutputRun *>(data);
	auto *ended = static_cast<obs_output_t *>(calldata_ptr(cd, "output"));
	self->end_look(std::make_shared<OBSWeakOutputAutoRelease>(obs_output_get_weak_output(ended)));
}

void OutputRun::on_output_stop(void *data, calldata_t *cd)
{
	// The flag is set before the look is queued, so the look already finds host_stopped() true.
	static_cast<OutputRun *>(data)->host_stopped_ = true;
	on_output_deactivate(data, cd);
}

bool OutputRun::active() const
{
	return output_ && obs_output_active(output_);
}

bool OutputRun::running() const
{
	// After request_stop() this is false even while active() is still true, as the host may take
	// time to finish.
	return active() && !stop_requested;
}

OBSOutputAutoRelease OutputRun::host_output() const
{
	return output_ ? obs_output_get_ref(output_) : nullptr;
}

bool OutputRun::request_stop()
{
	if (!active())
		return false;
	obs_output_stop(output_);
	stop_requested = true;
	return true;
}

void OutputRun::release()
{
	// The host counts an output in its reconnect loop as active: it is
	// stopped too, or the host would start it again after it is gone.
	if (active())
		obs_output_stop(output_);
	// The signals go before the output they point to.
	for (OBSSignal &connection : connections)
		connection.Disconnect();
	connections.clear();
	// Status readers lose the raw pointer under the lock before the reference behind it is
	// dropped. The error text stays, and host_stopped_ keeps its value until the next
	// take_output().
	set_status_output(nullptr);
	output_ = nullptr;
	encoders_.reset();
	stop_requested = false;
}

void OutputRun::set_status_output(obs_output_t *current)
{
	std::lock_guard<std::mutex> lock(status_mutex);
	status_.output = current;
	status_.started_ns = current ? os_gettime_ns() : 0;
	if (current)
		status_.error.clear();
	else
		started_automatically_ = false;
}

void OutputRun::set_status_error(const std::string &text)
{
	std::lock_guard<std::mutex> lock(status_mutex);
	status_.error = text;
}

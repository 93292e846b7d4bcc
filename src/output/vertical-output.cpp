/*
 * Runs one vertical stream at a time: start() checks the settings, lets the run offer encoders to
 * start_output() and keeps the first output the host accepts. stop() only asks; the output and its
 * hold on the encoders go in release_if_ended(), once the host has ended the run, or at the next
 * start. Operations on the run hold `mutex`, while the host's signal handlers and status() do
 * without it and share atomics and the run's status lock. The counters of an ended run are copied
 * before its output goes, so reading() can still report them.
 */
#include "output/vertical-output.hpp"

#include <util/platform.h>

#include "canvas/vertical-canvas.hpp"
#include "mux/destination.hpp"
#include "mux/mux-output.hpp"
#include "output/output-end.hpp"
#include "output/stream-error-box.hpp"
#include "output/unique-name.hpp"
#include "base/module-log.hpp"

namespace {

// The pointer is the string's own buffer, good only while the argument lives unchanged. Both
// callers pass active_encoder with `mutex` held.
const char *or_unknown(const std::string &text)
{
	return text.empty() ? "unknown" : text.c_str();
}

} // namespace

VerticalOutput::VerticalOutput(VerticalCanvas *canvas_, const OutputConfig &config_)
	: canvas(canvas_), config(config_), run([this](const EndedOutput &ended) {
		  // Members are built in order, `run` before `alive_token`. That works because the lambda
		  // reads the token only when the run calls it, after construction. The 0 is the number of
		  // looks made so far.
		  post_end_look(alive_token, &VerticalOutput::release_if_ended, ended, 0);
	  }),
	  alive(std::make_shared<VerticalOutput *>(this)), alive_token(alive)
{
}

VerticalOutput::~VerticalOutput()
{
	// A release queued by the host's stop runs no more.
	alive.reset();
	std::lock_guard<std::mutex> lock(mutex);
	// Without init() no start gets through, so there is no run to let go of.
	if (!initialised)
		return;
	// Done here and not left to the members' destructors: those go in reverse order, so the
	// atomics that the signal handlers write would be gone before `run` is.
	release_all();
	initialised = false;
	nb_log(LOG_INFO, "VerticalOutput destroyed");
}

// May be called again: a second call changes nothing and returns true, and a call that failed
// because the canvas was not ready can be repeated later.
bool VerticalOutput::init()
{
	std::lock_guard<std::mutex> lock(mutex);
	if (initialised) {
		nb_log(LOG_WARNING, "VerticalOutput already initialised");
		return true;
	}
	if (canvas && canvas->initialised()) {
		initialised = true;
		nb_log(LOG_INFO, "VerticalOutput initialised (runtime encoder fallback enabled)");
		return true;
	}
	nb_log(LOG_ERROR, "VerticalOutput::init — canvas not ready");
	return false;
}

// True means that a stream is running, not that this call started it. With one already running,
// the request is ignored: an automatic start during a user's stream leaves it marked as the
// user's.
bool VerticalOutput::start(StartRequest request)
{
	std::lock_guard<std::mutex> lock(mutex);
	if (!initialised) {
		nb_log(LOG_ERROR, "VerticalOutput::start — not initialised");
		return false;
	}
	// A stream whose stop was asked for stays active until the host has
	// stopped its encoders; a start then builds the next one (release_all
	// waits for that stop) instead of taking the old one for live.
	if (run.running()) {
		nb_log(LOG_WARNING, "VerticalOutput::start — already active (%s)", or_unknown(active_encoder));
		return true;
	}
	// Checked before anything is released, so a start refused here leaves a run that is still
	// stopping as it is.
	if (const StartProblem problem = check_stream_settings(config); problem != StartProblem::none) {
		report_start_problem(problem, request);
		return false;
	}
	// The mix stays in use while the last run's output and encoders give
	// way to the next ones.
	VerticalCanvas::VideoUse keep_mix = canvas->use_video();
	if (const StartProblem problem = start_with_fallback(); problem != StartProblem::none) {
		release_all();
		report_start_problem(problem, request);
		return false;
	}
	last_problem = StartProblem::none;
	// Set at each successful start, to false as well, so the mark of an earlier automatic run does
	// not carry over to a user's stream.
	run.set_started_automatically(request == StartRequest::automatic);
	return true;
}

// Needs `mutex` held. The problem is kept twice: last_problem for start_problem() and reading(),
// and the status error for status(), which does not take `mutex`.
void VerticalOutput::report_start_problem(StartProblem problem, StartRequest request)
{
	nb_log(LOG_ERROR, "%s", start_problem_log_text(problem));
	last_problem = problem;
	run.set_status_error(start_problem_text(problem));
	// Only the box is left out: the status error is already set, so status() reports the phase as
	// failed here too.
	if (request == StartRequest::automatic && problem == StartProblem::no_server)
		return;
	post_stream_error_box(start_problem_text(problem));
}

void VerticalOutput::set_main_output_lookup(MainOutputLookup lookup)
{
	std::lock_guard<std::mutex> lock(mutex);
	run.set_main_output_lookup(std::move(lookup));
}

std::string VerticalOutput::start_problem()
{
	std::lock_guard<std::mutex> lock(mutex);
	return start_problem_text(last_problem);
}

void VerticalOutput::set_encoder_pool(std::shared_ptr<EncoderPool> pool_)
{
	std::lock_guard<std::mutex> lock(mutex);
	run.set_encoder_pool(std::move(pool_));
}

OBSOutputAutoRelease VerticalOutput::host_output()
{
	std::lock_guard<std::mutex> lock(mutex);
	return run.host_output();
}

StartProblem VerticalOutput::start_with_fallback()
{
	// A run whose stop was asked for goes now, with this controller's hold
	// of its encoders: only another output's hold keeps them for this start.
	release_encoders();
	// The run calls start_output() for one set of encoders at a time, and a false from it moves on
	// to the next candidate. The codec check is passed along because the codec is known only once
	// a candidate is picked.
	return run.start_on_encoders(
		*canvas, config,
		[this](const std::shared_ptr<SharedEncoders> &shared, const std::string &id) {
			return start_output(shared, id);
		},
		[this](const std::string &codec) { return check_stream_codec(config, codec); });
}

// One attempt with one set of encoders. Each false return has released the output and the hold
// first, so the next candidate begins with nothing left over.
bool VerticalOutput::start_output(const std::shared_ptr<SharedEncoders> &shared, const std::string &id)
{
	// Held before create_output(), which reads the frame rate and the codec from the run's
	// encoders.
	run.hold(shared);
	if (!create_output()) {
		release_encoders();
		return false;
	}
	obs_output_t *output = run.output();
	const SharedEncoders *encoders = run.encoders();
	video_t *video = encoders->video_use.video();
	nb_log(LOG_INFO,
	       "pre-start: encoder=%s video_t=%p audio_t=%p video_enc=%p audio_enc0=%p audio_tracks=%zu output=%p",
	       id.c_str(), static_cast<void *>(video), static_cast<void *>(canvas->audio()),
	       static_cast<void *>(encoders->set.video_encoder.Get()),
	       static_cast<void *>(encoders->set.audio_encoders[0].Get()), encoders->set.audio_encoder_count,
	       static_cast<void *>(output));
	if (video)
		nb_log(LOG_INFO, "video_output: width=%u height=%u", video_output_get_width(video),
		       video_output_get_height(video));
	nb_log(LOG_INFO, "Vertical output starting: %s", masked_url(config.url).c_str());

	// Before the start: its signals may come at once.
	run.set_status_output(output);
	// True means that the host accepted the start, not that a connection exists: status() says
	// connecting until the output reports a connect time.
	if (obs_output_start(output)) {
		active_encoder = id;
		nb_log(LOG_INFO, "Vertical output started with encoder: %s", id.c_str());
		return true;
	}

	// The text belongs to the output, so it is logged before release_encoders() lets go of that
	// output.
	const char *last_error = obs_output_get_last_error(output);
	nb_log(LOG_WARNING, "Encoder %s failed to start output: %s", id.c_str(),
	       last_error && *last_error ? last_error : "unknown");
	release_encoders();
	return false;
}

// Needs the encoders held by the run. A false return comes before the counters are reset, so
// reading() goes on reporting the last run until a new output exists.
bool VerticalOutput::create_output()
{
	OBSDataAutoRelease settings = obs_data_create();
	if (!settings)
		return false;
	obs_data_set_string(settings, mux_server_setting, config.url.c_str());
	obs_data_set_string(settings, mux_key_setting, config.key.c_str());
	// The rate the mix really runs at (it follows the host's video resets),
	// over the encoder's divisor.
	CanvasConfig produced = canvas->config();
	video_t *video = run.encoders() ? run.encoders()->video_use.video() : nullptr;
	const video_output_info *mix = video ? video_output_get_info(video) : nullptr;
	// A missing mix or a zero in its rate keeps the canvas's configured rate. With 60/1 configured
	// and a mix running at 30000/1001, the output is told 30000/1001, before the divisor.
	if (mix && mix->fps_num && mix->fps_den) {
		produced.fps_num = mix->fps_num;
		produced.fps_den = mix->fps_den;
	}
	const StreamRate rate = stream_rate(produced);
	obs_data_set_int(settings, mux_fps_num_setting, rate.num);
	obs_data_set_int(settings, mux_fps_den_setting, rate.den);
	// The container and the bitstream rules follow the encoder's codec.
	const char *codec = run.encoders() ? obs_encoder_get_codec(run.encoders()->set.video_encoder) : nullptr;
	obs_data_set_string(settings, mux_video_codec_setting, codec ? codec : "");

	const std::string name = make_unique_name("nb_mux_output");
	OBSOutputAutoRelease created = obs_output_create(vertical_mux_output_id, name.c_str(), settings, nullptr);
	// Gives up our reference to the settings, which contain the stream key, as soon as the output
	// is made or refused.
	settings = nullptr;
	if (!created) {
		nb_log(LOG_ERROR, "obs_output_create(%s) failed", vertical_mux_output_id);
		return false;
	}

	run.take_output(std::move(created));
	// Handlers are connected and counters zeroed before obs_output_start(): a signal raised during
	// the start is then neither missed nor wiped out by a late reset.
	run.connect("stop", on_output_stop, this);
	run.connect("reconnect", on_output_reconnect, this);
	run.connect("reconnect_success", on_output_reconnect_success, this);
	reconnecting = false;
	reconnects = 0;
	reconnect_attempt = 0;
	reconnect_retry_ns = 0;
	ended_run = OutputReading();
	run.connect_end_signals();
	// Null when the encoders have no separate audio set for these tracks; the count then comes
	// from the shared set itself.
	const EncoderSet *audio = run.encoders()->audio_of(config.audio_tracks);
	nb_log(LOG_INFO, "Output created with %zu attached audio tracks",
	       (audio ? audio : &run.encoders()->set)->audio_encoder_count);
	return true;
}

void VerticalOutput::release_encoders()
{
	run.release();
	active_encoder.clear();
}

void VerticalOutput::release_all()
{
	// The mix goes with the last reference to the encoders, after them.
	release_encoders();
}

// Runs from the UI queue. While the output is still active, output_has_ended() queues another look
// and returns false, so nothing below happens yet.
void VerticalOutput::release_if_ended(const EndedOutput &ended, int looks)
{
	std::lock_guard<std::mutex> lock(mutex);
	// An outage deactivates the output without a "stop": the run goes on.
	if (!run.host_stopped())
		return;
	// Its encoders may be another output's too: they go only with it.
	obs_output_t *output = run.output();
	if (!output_has_ended(output, alive_token, &VerticalOutput::release_if_ended, ended, looks))
		return;
	nb_log(LOG_INFO, "Vertical output ended — releasing its encoders");
	// Read before the release, after which there is no output to ask. The reconnect count needs no
	// copy: its atomic keeps its value until the next output is created.
	ended_run.total_bytes = obs_output_get_total_bytes(output);
	ended_run.dropped_frames = obs_output_get_frames_dropped(output);
	ended_run.total_frames = obs_output_get_total_frames(output);
	ended_run.connect_time_ms = obs_output_get_connect_time_ms(output);
	release_all();
}

void VerticalOutput::stop()
{
	std::lock_guard<std::mutex> lock(mutex);
	if (!run.output())
		return;
	if (run.request_stop()) {
		nb_log(LOG_INFO, "Vertical output stop requested (%s)", or_unknown(active_encoder));
	} else {
		nb_log(LOG_INFO, "VerticalOutput::stop — not active, nothing to do");
	}
}

bool VerticalOutput::active()
{
	std::lock_guard<std::mutex> lock(mutex);
	return run.active();
}

bool VerticalOutput::stopping()
{
	std::lock_guard<std::mutex> lock(mutex);
	// A run whose stop was asked for no longer counts as running but stays active until the host
	// has ended it; the difference is this state.
	return run.active() && !run.running();
}

// A running stream keeps the server and key its output was created with; the new ones count from
// the next start. Clearing the status error turns a failed phase back into stopped.
void VerticalOutput::update_config(const OutputConfig &config_)
{
	std::lock_guard<std::mutex> lock(mutex);
	config = config_;
	last_problem = StartProblem::none;
	run.set_status_error(std::string());
	nb_log(LOG_INFO, "VerticalOutput config updated (url: %s, preferred_encoder: %s)",
	       masked_url(config.url).c_str(), config.preferred_encoder.c_str());
}

// Comes on a host thread and must not take `mutex`: its holder may be letting go of this output
// and waiting for the signal to finish, which would deadlock.
void VerticalOutput::on_output_stop(void *data, calldata_t *cd)
{
	auto *self = static_cast<VerticalOutput *>(data);
	long long code = 0;
	calldata_get_int(cd, "code", &code);
	// A stop can come in the middle of an outage, with no "reconnect_success" to clear the flag.
	self->reconnecting = false;
	if (!is_stream_error_code(code))
		return;
	auto *stopped = static_cast<obs_output_t *>(calldata_ptr(cd, "output"));
	const std::string text = stream_error_text(stopped ? obs_output_get_last_error(stopped) : nullptr);
	self->run.set_status_error(text);
	post_stream_error_box(text);
}

// Raised when a connection is lost and again for each attempt that fails,
// with the seconds until the next one and its number.
void VerticalOutput::on_output_reconnect(void *data, calldata_t *cd)
{
	auto *self = static_cast<VerticalOutput *>(data);
	long long timeout_sec = 0;
	long long attempt = 0;
	calldata_get_int(cd, "timeout_sec", &timeout_sec);
	calldata_get_int(cd, "attempt", &attempt);
	// Counts an outage once. A lost connection followed by three failed attempts raises this four
	// times, but only the first finds the flag false, so reconnects goes up by 1.
	if (!self->reconnecting.exchange(true))
		self->reconnects++;
	self->reconnect_attempt = static_cast<uint32_t>(attempt > 0 ? attempt : 1);
	// With the clock at 5 s and a timeout of 10, the retry time is 15000000000 ns. A missing or
	// negative timeout means now.
	self->reconnect_retry_ns =
		os_gettime_ns() + static_cast<uint64_t>(timeout_sec > 0 ? timeout_sec : 0) * 1000000000ULL;
}

StreamStatus VerticalOutput::status()
{
	return run.with_status([this](const RunStatus &current) {
		StreamStatus s;
		s.error = current.error;
		s.reconnects = reconnects.load();
		// The host counts a reconnecting output as active, so an outage does not end here. The
		// error and the reconnect count are filled in before this because they apply to an ended
		// stream too.
		if (!current.output || !obs_output_active(current.output)) {
			s.phase = s.error.empty() ? StreamPhase::stopped : StreamPhase::failed;
			return s;
		}
		// The host's getters call the output's own callbacks, which read atomics.
		s.started_ns = current.started_ns;
		s.total_bytes = obs_output_get_total_bytes(current.output);
		s.dropped_frames = obs_output_get_frames_dropped(current.output);
		// Asked before the connect time, which stays set after the first connection: the other way
		// round, an outage would show as live.
		if (reconnecting.load()) {
			s.phase = StreamPhase::reconnecting;
			s.reconnect_attempt = reconnect_attempt.load();
			s.next_retry_ns = reconnect_retry_ns.load();
		} else if (obs_output_get_connect_time_ms(current.output) >= 0) {
			s.phase = StreamPhase::live;
		} else {
			s.phase = StreamPhase::connecting;
		}
		return s;
	});
}

void VerticalOutput::on_output_reconnect_success(void *data, calldata_t *)
{
	// The attempt number and retry time keep their old values; status() reads them only while this
	// flag is set.
	static_cast<VerticalOutput *>(data)->reconnecting = false;
}

OutputReading VerticalOutput::reading()
{
	std::lock_guard<std::mutex> lock(mutex);
	OutputReading reading;
	// A server text that gives no usable destination is still shown, masked, so that the log tells
	// a wrong address from a missing one.
	const Destination destination = make_destination(config.url, config.key);
	if (!destination.url.empty())
		reading.destination = masked_destination(destination);
	else if (!trim_copy(config.url).empty())
		reading.destination = masked_url(trim_copy(config.url));
	reading.problem = start_problem_text(last_problem);
	obs_output_t *output = run.output();
	if (!output) {
		// The run that ended and was let go of, as it stood at its end.
		reading.reconnects = reconnects.load();
		reading.total_bytes = ended_run.total_bytes;
		reading.dropped_frames = ended_run.dropped_frames;
		reading.total_frames = ended_run.total_frames;
		reading.connect_time_ms = ended_run.connect_time_ms;
		return reading;
	}
	reading.active = obs_output_active(output);
	// Either source is enough: our flag follows the signals, the host's getter its own state, and
	// the two need not change at the same moment.
	reading.reconnecting = reading.active && (reconnecting.load() || obs_output_reconnecting(output));
	reading.reconnects = reconnects.load();
	reading.total_bytes = obs_output_get_total_bytes(output);
	reading.dropped_frames = obs_output_get_frames_dropped(output);
	reading.total_frames = obs_output_get_total_frames(output);
	reading.congestion = obs_output_get_congestion(output);
	reading.connect_time_ms = obs_output_get_connect_time_ms(output);
	return reading;
}

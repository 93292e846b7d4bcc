/*
 * Records the vertical canvas to a file or keeps a replay buffer of it; `kind_` decides the output
 * type, its settings and the wording. start() goes through start_locked(), which picks the folder
 * and file name, to start_output(), called for one encoder candidate after another. A run can be
 * reported as failed by the host's "stop" signal or by the file watch, and the status lock lets
 * only the first of them speak. Operations hold `mutex`; signal handlers do not, and hand work
 * that needs it to the UI queue. What status() shows, such as the last file, is written under the
 * status lock.
 */
#include "output/vertical-recording.hpp"

#include <cstring>

#include <util/bmem.h>
#include <util/platform.h>

#include "base/module-log.hpp"
#include "base/module-text.hpp"
#include "output/output-end.hpp"
#include "output/stream-error-box.hpp"
#include "output/unique-name.hpp"

namespace {

constexpr const char *replay_output_id = "replay_buffer";

// Takes over a string from the host's allocator and frees it; null gives an empty string. Not for
// borrowed text such as an output's last error, which the host still owns.
std::string take_host_string(char *text)
{
	std::string copy = text ? text : "";
	bfree(text);
	return copy;
}

// The enumeration returns false past the last type, which ends the loop. The answer holds for the
// types registered at the moment of the call.
bool output_type_registered(const char *id)
{
	const char *type = nullptr;
	for (size_t i = 0; obs_enum_output_types(i, &type); i++)
		if (type && strcmp(type, id) == 0)
			return true;
	return false;
}

// Replaces the first "%1" only: "Stopped: %1" with "no access" gives "Stopped: no access". A text
// without the mark comes back unchanged and the argument is dropped. The inserted text is not
// searched again, so a "%1" inside it stays.
std::string with_argument(const char *text, const std::string &argument)
{
	std::string result = text;
	const size_t at = result.find("%1");
	if (at != std::string::npos)
		result.replace(at, 2, argument);
	return result;
}

} // namespace

const char *recording_phase_name(RecordingPhase phase, RecordingKind kind)
{
	switch (phase) {
	case RecordingPhase::stopped:
		return "stopped";
	case RecordingPhase::active:
		return kind == RecordingKind::replay_buffer ? "buffering" : "recording";
	case RecordingPhase::stopping:
		return "stopping";
	case RecordingPhase::failed:
		return "failed";
	}
	// Reached only by a value outside the enum.
	return "stopped";
}

// `host_error` counts for two problems only, no_encoder and refused; the others have a fixed text.
std::string recording_problem_text(RecordingProblem problem, const std::string &host_error)
{
	switch (problem) {
	case RecordingProblem::none:
		return {};
	case RecordingProblem::no_folder:
		return module_text("Recording.NoFolder");
	case RecordingProblem::no_container:
		return module_text("Recording.NoContainer");
	case RecordingProblem::no_video:
		return module_text("Recording.NoVideo");
	case RecordingProblem::no_encoder:
		// When the host refused a candidate with a reason, that reason tells the user more than
		// the general text about encoders.
		if (!host_error.empty())
			return with_argument(module_text("Recording.Refused"), host_error);
		return module_text("Recording.NoEncoder");
	case RecordingProblem::refused:
		return with_argument(module_text("Recording.Refused"),
				     host_error.empty() ? module_text("Recording.SeeLog") : host_error);
	}
	return {};
}

// A full disk has its own text even when the host gives an error, while other failures prefer the
// host's words. Code -1 without an error text becomes the StoppedCode text with "-1" in it.
std::string recording_stop_text(long long code, const char *last_error)
{
	const bool has_error = last_error && *last_error;
	switch (code) {
	case OBS_OUTPUT_SUCCESS:
		return {};
	case OBS_OUTPUT_NO_SPACE:
		return module_text("Recording.DiskFull");
	case OBS_OUTPUT_ENCODE_ERROR:
		return has_error ? with_argument(module_text("Recording.StoppedBecause"), last_error)
				 : module_text("Recording.EncoderFailed");
	default:
		return has_error ? with_argument(module_text("Recording.StoppedBecause"), last_error)
				 : with_argument(module_text("Recording.StoppedCode"), std::to_string(code));
	}
}

std::string recording_loss_text(FileLoss loss)
{
	switch (loss) {
	case FileLoss::folder_removed:
		return module_text("Recording.FolderRemoved");
	case FileLoss::file_removed:
		return module_text("Recording.FileRemoved");
	// Leaves the switch for the return below, which also serves a value outside the enum.
	case FileLoss::disk_full:
		break;
	}
	return module_text("Recording.DiskFull");
}

VerticalRecording::VerticalRecording(VerticalCanvas *canvas_, RecordingKind kind, const OutputConfig &encoding_,
				     const RecordingConfig &config_)
	: canvas(canvas_), kind_(kind), encoding(encoding_), config(config_), run([this](const EndedOutput &ended) {
		  post_end_look(alive_token, &VerticalRecording::release_if_ended, ended, 0);
	  }),
	  alive(std::make_shared<VerticalRecording *>(this)), alive_token(alive)
{
}

VerticalRecording::~VerticalRecording()
{
	// Queued tasks (a look at the end, a lost file, a saved replay) carry only the weak token;
	// with this gone they find nothing to lock and do nothing.
	alive.reset();
	std::lock_guard<std::mutex> lock(mutex);
	if (!initialised)
		return;
	release_encoders();
	initialised = false;
	nb_log(LOG_INFO, "Vertical %s controller destroyed", noun());
}

// For log lines only, hence fixed English; what the user reads comes from module_text().
const char *VerticalRecording::noun() const
{
	return kind_ == RecordingKind::replay_buffer ? "replay buffer" : "recording";
}

const char *VerticalRecording::error_title() const
{
	return module_text(kind_ == RecordingKind::replay_buffer ? "Replay.ErrorTitle" : "Recording.ErrorTitle");
}

bool VerticalRecording::init()
{
	std::lock_guard<std::mutex> lock(mutex);
	if (initialised)
		return true;
	if (!canvas || !canvas->initialised()) {
		nb_log(LOG_ERROR, "Vertical %s: canvas not ready", noun());
		return false;
	}
	initialised = true;
	return true;
}

void VerticalRecording::set_encoder_pool(std::shared_ptr<EncoderPool> pool_)
{
	std::lock_guard<std::mutex> lock(mutex);
	run.set_encoder_pool(std::move(pool_));
}

void VerticalRecording::set_main_output_lookup(VerticalOutput::MainOutputLookup lookup)
{
	std::lock_guard<std::mutex> lock(mutex);
	run.set_main_output_lookup(std::move(lookup));
}

// Once set, the source is asked at each start and its answer replaces `config`. It is called with
// `mutex` held, so it must not call back into this object.
void VerticalRecording::set_config_source(ConfigSource source)
{
	std::lock_guard<std::mutex> lock(mutex);
	config_source = std::move(source);
}

bool VerticalRecording::hybrid_mp4_available()
{
	return output_type_registered(container_output_id(RecordingContainer::hybrid_mp4));
}

// True also when a run is already going; the request is then ignored and the run keeps its
// automatic or manual mark.
bool VerticalRecording::start(StartRequest request)
{
	std::lock_guard<std::mutex> lock(mutex);
	if (!initialised) {
		nb_log(LOG_ERROR, "Vertical %s start — not initialised", noun());
		return false;
	}
	// A run whose stop was asked for may still be active: a start then
	// builds the next one.
	if (run.running()) {
		nb_log(LOG_WARNING, "Vertical %s start — already active", noun());
		return true;
	}
	const RecordingProblem problem = start_locked();
	if (problem != RecordingProblem::none) {
		// Releasing leaves host_error alone, so report_problem() can still put the host's reason
		// into the text.
		release_encoders();
		report_problem(problem, request);
		return false;
	}
	last_problem = RecordingProblem::none;
	last_problem_text.clear();
	run.set_started_automatically(request == StartRequest::automatic);
	return true;
}

// Needs `mutex` held. Returns the problem without reporting or cleaning up: start() does both, in
// one place for all the early returns.
RecordingProblem VerticalRecording::start_locked()
{
	if (config_source)
		config = config_source();
	if (config.folder.empty())
		return RecordingProblem::no_folder;
	// Asked for recordings only: a replay buffer set to this container gets plain MP4 in
	// create_output(), so it can start without the type.
	if (kind_ == RecordingKind::recording && config.container == RecordingContainer::hybrid_mp4 &&
	    !hybrid_mp4_available())
		return RecordingProblem::no_container;

	// The mix stays in use while the last run gives way to the next.
	VerticalCanvas::VideoUse keep_mix = canvas->use_video();
	release_encoders();
	// Otherwise a reason left from an earlier start could be shown for a problem that has nothing
	// to do with it.
	host_error.clear();
	if (kind_ == RecordingKind::recording) {
		// Chosen once per start and not per candidate: when the first encoder is refused, the next
		// one writes to the same path. A replay buffer has no path here, because the host names
		// its files at each save.
		path = next_file_path();
		if (path.empty()) {
			host_error = module_text("Recording.NoFreeName");
			return RecordingProblem::refused;
		}
	} else {
		path.clear();
	}

	const StartProblem problem = run.start_on_encoders(
		*canvas, encoding, [this](const std::shared_ptr<SharedEncoders> &shared, const std::string &id) {
			return start_output(shared, id);
		});
	// Anything but a missing video mix is told as an encoder problem; host_error still holds the
	// reason of the last refused candidate, if it gave one.
	switch (problem) {
	case StartProblem::none:
		return RecordingProblem::none;
	case StartProblem::no_video:
		return RecordingProblem::no_video;
	default:
		return RecordingProblem::no_encoder;
	}
}

// Builds the name from the pattern and the container's extension, makes it fit for a file name,
// then looks for a path in the folder that does not exist yet. An empty result means there is no
// name to use, and the start is refused.
std::string VerticalRecording::next_file_path() const
{
	const std::string pattern = config.pattern.empty() ? vertical_file_pattern("") : config.pattern;
	const char *extension = container_extension(config.container);
	const std::string name =
		safe_file_name(take_host_string(os_generate_formatted_filename(extension, true, pattern.c_str())));
	if (name.empty())
		return {};
	return collision_free_path(config.folder, name,
				   [](const std::string &candidate) { return os_file_exists(candidate.c_str()); });
}

// One attempt with one encoder candidate; on false the output and the hold are released again.
// Needs `path` chosen already, because create_output() puts it into the settings.
bool VerticalRecording::start_output(const std::shared_ptr<SharedEncoders> &shared, const std::string &id)
{
	run.hold(shared);
	if (!create_output()) {
		release_encoders();
		return false;
	}
	obs_output_t *output = run.output();
	// `path` belongs to `mutex`, which status() does not take, so it gets a copy under the status
	// lock. Set before the output is, so that a new run does not show with the old path.
	run.with_status([this](RunStatus &) { status_path = path; });
	run.set_status_output(output);
	// Reset before the start, because the host may raise "stop" at once and its handler reads
	// loss_reported.
	stopping = false;
	loss_reported = false;
	if (obs_output_start(output)) {
		if (kind_ == RecordingKind::recording) {
			nb_log(LOG_INFO, "Vertical recording started (%s, %s): %s", id.c_str(),
			       container_name(config.container), path.c_str());
			// The host's muxer does not always notice a file it cannot
			// write any more: its folder removed, the disk full.
			const std::weak_ptr<VerticalRecording *> token = alive_token;
			// The watch's callback works on copies and touches nothing of this object. The path
			// goes along so that file_lost() can tell which run the loss belongs to.
			const std::string watched = path;
			file_watch = std::make_unique<FileWatch>(path, [token, watched](FileLoss loss) {
				post_to_ui_thread([token, watched, loss]() {
					if (std::shared_ptr<VerticalRecording *> self = token.lock())
						(*self)->file_lost(watched, loss);
				});
			});
		} else
			nb_log(LOG_INFO, "Vertical replay buffer started (%s, %u s): %s", id.c_str(),
			       config.replay_seconds, config.folder.c_str());
		return true;
	}
	const char *last_error = obs_output_get_last_error(output);
	// Copied before the release, since the text is the output's. The next refused candidate
	// overwrites it, so the last refusal is the one reported.
	host_error = last_error && *last_error ? last_error : "";
	nb_log(LOG_WARNING, "Vertical %s did not start with encoder %s: %s", noun(), id.c_str(),
	       host_error.empty() ? "unknown" : host_error.c_str());
	release_encoders();
	return false;
}

// Fills in the settings for the kind, creates the output and connects its signals, all before the
// start. The encoders must be held by the run already.
bool VerticalRecording::create_output()
{
	OBSDataAutoRelease settings = obs_data_create();
	if (!settings)
		return false;
	const char *type = nullptr;
	std::string name;
	if (kind_ == RecordingKind::recording) {
		type = container_output_id(config.container);
		name = make_unique_name("nb_vertical_recording");
		obs_data_set_string(settings, "path", path.c_str());
		obs_data_set_string(settings, "muxer_settings", "");
	} else {
		type = replay_output_id;
		name = make_unique_name("nb_vertical_replay");
		const std::string pattern = config.pattern.empty() ? vertical_file_pattern("") : config.pattern;
		// Hybrid MP4 is an output type of its own, as hybrid_mp4_available() shows, while the
		// replay buffer's type is fixed and takes only a file extension.
		const RecordingContainer container =
			config.container == RecordingContainer::hybrid_mp4 ? RecordingContainer::mp4 : config.container;
		obs_data_set_string(settings, "directory", config.folder.c_str());
		obs_data_set_string(settings, "format", (std::string(replay_file_prefix) + pattern).c_str());
		obs_data_set_string(settings, "extension", container_extension(container));
		obs_data_set_bool(settings, "allow_spaces", true);
		// Both limits apply at once: with 30 s and 512 MB, a stream that fills 512 MB in 20 s
		// leaves about 20 s to save.
		obs_data_set_int(settings, "max_time_sec", config.replay_seconds);
		obs_data_set_int(settings, "max_size_mb", config.replay_max_mb);
		obs_data_set_string(settings, "muxer_settings", "");
	}
	OBSOutputAutoRelease created = obs_output_create(type, name.c_str(), settings, nullptr);
	if (!created) {
		nb_log(LOG_ERROR, "obs_output_create(%s) failed", type);
		return false;
	}
	run.take_output(std::move(created));
	run.connect("stop", on_output_stop, this);
	run.connect_end_signals();
	if (kind_ == RecordingKind::replay_buffer) {
		// The "saved" handler gets this small object instead of the controller, so it can run
		// without `mutex`. It must stay at its address until the signal is disconnected.
		saved_context = std::make_unique<SavedSignalContext>();
		saved_context->controller = alive_token;
		// A weak reference names the run without keeping its output alive. It is shared so that a
		// queued task can still use it after saved_context is gone.
		saved_context->output =
			std::make_shared<OBSWeakOutputAutoRelease>(obs_output_get_weak_output(run.output()));
		run.connect("saved", on_replay_saved, saved_context.get());
	}
	return true;
}

// Ends the run's parts in order: the watch, then the output with its signals, then the context
// those signals read. Also fine without a run, as before a first start. The last file and the
// count of saved replays stay.
void VerticalRecording::release_encoders()
{
	file_watch.reset();
	run.release();
	// Read by the host's "saved" until the run let go of it.
	saved_context.reset();
	run.with_status([this](RunStatus &) { status_path.clear(); });
	stopping = false;
}

void VerticalRecording::report_problem(RecordingProblem problem, StartRequest request)
{
	last_problem = problem;
	// Kept as finished text because start_problem() may be asked later, when host_error has been
	// cleared by another start.
	last_problem_text = recording_problem_text(problem, host_error);
	nb_log(LOG_ERROR, "Vertical %s did not start: %s", noun(), last_problem_text.c_str());
	run.set_status_error(last_problem_text);
	// Recording with the main recording and no folder of its own only means
	// it is not used.
	if (request == StartRequest::automatic && problem == RecordingProblem::no_folder)
		return;
	post_error_box(error_title(), last_problem_text);
}

void VerticalRecording::stop()
{
	std::lock_guard<std::mutex> lock(mutex);
	if (!run.request_stop())
		return;
	// Set only when the run took the request. status() then says stopping until the host marks the
	// output inactive.
	stopping = true;
	nb_log(LOG_INFO, "Vertical %s stop requested", noun());
}

bool VerticalRecording::active()
{
	std::lock_guard<std::mutex> lock(mutex);
	return run.active();
}

// Only asks the host to save. True means the request was delivered; the file's path comes later,
// through "saved" and replay_saved(). Refused for a recording and for a buffer that is stopping.
bool VerticalRecording::save_replay()
{
	std::lock_guard<std::mutex> lock(mutex);
	if (kind_ != RecordingKind::replay_buffer || !run.running())
		return false;
	proc_handler_t *procs = obs_output_get_proc_handler(run.output());
	calldata_t cd = {};
	const bool called = proc_handler_call(procs, "save", &cd);
	calldata_free(&cd);
	nb_log(called ? LOG_INFO : LOG_WARNING, "Vertical replay save %s",
	       called ? "requested" : "refused by the host");
	return called;
}

// Takes effect at the next start. With a config source set, `config` is replaced again at that
// start, while `encoding` stays as given here.
void VerticalRecording::update_config(const OutputConfig &encoding_, const RecordingConfig &config_)
{
	std::lock_guard<std::mutex> lock(mutex);
	encoding = encoding_;
	config = config_;
	last_problem = RecordingProblem::none;
	last_problem_text.clear();
	run.set_status_error(std::string());
}

std::string VerticalRecording::start_problem()
{
	std::lock_guard<std::mutex> lock(mutex);
	return last_problem_text;
}

OBSOutputAutoRelease VerticalRecording::host_output()
{
	std::lock_guard<std::mutex> lock(mutex);
	return run.host_output();
}

// Unlike the stream's version this does not ask whether "stop" was raised: a file has no outages
// that deactivate its output and let the run go on.
void VerticalRecording::release_if_ended(const EndedOutput &ended, int looks)
{
	std::lock_guard<std::mutex> lock(mutex);
	if (!output_has_ended(run.output(), alive_token, &VerticalRecording::release_if_ended, ended, looks))
		return;
	nb_log(LOG_INFO, "Vertical %s ended — releasing its encoders", noun());
	// Only a file that is there: one removed with its folder is gone.
	if (kind_ == RecordingKind::recording && !path.empty() && os_file_exists(path.c_str()))
		run.with_status([this](RunStatus &) { last_file = path; });
	release_encoders();
}

// Comes on a host thread and takes the status lock alone, for the same reason as the stream's
// handler: a holder of `mutex` may be waiting for this signal to finish.
void VerticalRecording::on_output_stop(void *data, calldata_t *cd)
{
	auto *self = static_cast<VerticalRecording *>(data);
	long long code = 0;
	calldata_get_int(cd, "code", &code);
	auto *stopped = static_cast<obs_output_t *>(calldata_ptr(cd, "output"));
	const char *last_error = stopped ? obs_output_get_last_error(stopped) : nullptr;
	if (code == OBS_OUTPUT_SUCCESS) {
		nb_log(LOG_INFO, "Vertical %s stopped", self->noun());
		return;
	}
	const std::string text = recording_stop_text(code, last_error);
	nb_log(LOG_WARNING, "Vertical %s stopped with code %lld: %s", self->noun(), code, text.c_str());
	// The check and the write share one hold of the lock, as in file_lost(), so the two cannot
	// both open a box. If the folder was removed first, loss_reported is set and the host's later
	// error code adds nothing.
	const bool said = self->run.with_status([self, &text](RunStatus &current) {
		if (self->loss_reported.load())
			return true; // said already, with the reason the host could not know
		current.error = text;
		return false;
	});
	if (!said)
		post_error_box(self->error_title(), text);
}

// Only copies the context and queues the rest, because replay_saved() needs `mutex`, which the
// thread raising this signal may hold.
void VerticalRecording::on_replay_saved(void *data, calldata_t *)
{
	// Nothing in the calldata: the host's "saved" has no arguments.
	const auto *context = static_cast<const SavedSignalContext *>(data);
	std::weak_ptr<VerticalRecording *> token = context->controller;
	std::shared_ptr<OBSWeakOutputAutoRelease> saver = context->output;
	post_to_ui_thread([token, saver]() {
		if (std::shared_ptr<VerticalRecording *> self = token.lock())
			(*self)->replay_saved(*saver);
	});
}

void VerticalRecording::file_lost(const std::string &watched, FileLoss loss)
{
	std::lock_guard<std::mutex> lock(mutex);
	// The task may run late. If the file of run A is lost and run B has started by then, `path` no
	// longer equals `watched` and B goes on undisturbed.
	if (!run.running() || path != watched)
		return;
	const std::string text = recording_loss_text(loss);
	// Unless the host has already said why this run ended.
	const bool said = run.with_status([this, &text](RunStatus &current) {
		if (!current.error.empty())
			return true;
		loss_reported = true;
		current.error = text;
		return false;
	});
	if (said)
		return;
	nb_log(LOG_WARNING, "Vertical recording stopped: %s (%s)", text.c_str(), watched.c_str());
	post_error_box(error_title(), text);
	// The request comes last: a "stop" raised in answer to it finds loss_reported set and keeps
	// the reason given here.
	stopping = true;
	run.request_stop();
}

void VerticalRecording::replay_saved(obs_weak_output_t *saver)
{
	std::lock_guard<std::mutex> lock(mutex);
	// The save may belong to a run that has since been replaced; asking the present output would
	// then give the wrong file.
	if (!run.output() || !obs_weak_output_references_output(saver, run.output()))
		return;
	proc_handler_t *procs = obs_output_get_proc_handler(run.output());
	calldata_t cd = {};
	std::string saved;
	if (proc_handler_call(procs, "get_last_replay", &cd)) {
		const char *text = calldata_string(&cd, "path");
		// The text lives inside the calldata, so it is copied before calldata_free().
		saved = text ? text : "";
	}
	calldata_free(&cd);
	nb_log(LOG_INFO, "Vertical replay saved: %s", saved.c_str());
	// Path and count change under one hold of the lock, so status() does not show the new count
	// with the old file.
	run.with_status([this, &saved](RunStatus &) {
		last_file = saved;
		saved_replays++;
	});
}

// Works without `mutex`, so it does not wait for a start or stop in progress. The error, last file
// and replay count are filled in first because they outlast the run; path, start time and bytes
// are given only while the output is active.
RecordingStatus VerticalRecording::status()
{
	return run.with_status([this](const RunStatus &current) {
		RecordingStatus s;
		s.error = current.error;
		s.last_file = last_file;
		s.saved_replays = saved_replays;
		if (!current.output || !obs_output_active(current.output)) {
			s.phase = s.error.empty() ? RecordingPhase::stopped : RecordingPhase::failed;
			return s;
		}
		s.phase = stopping.load() ? RecordingPhase::stopping : RecordingPhase::active;
		s.started_ns = current.started_ns;
		s.path = status_path;
		s.total_bytes = obs_output_get_total_bytes(current.output);
		return s;
	});
}

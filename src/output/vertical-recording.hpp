#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <obs.hpp>

#include "canvas/vertical-canvas.hpp"
#include "output/file-watch.hpp"
#include "output/output-config.hpp"
#include "output/output-run.hpp"
#include "output/recording-path.hpp"
#include "output/shared-encoders.hpp"
#include "output/vertical-output.hpp"

// What a vertical recording or replay buffer writes, and where.
struct RecordingConfig {
	// Where files go; empty: nowhere (a start says so).
	std::string folder;
	RecordingContainer container = default_recording_container;
	// The host's file name formatting ("%CCYY-%MM-%DD ..."), without the
	// extension; empty: vertical_file_pattern("").
	std::string pattern;
	uint32_t replay_seconds = default_replay_seconds;
	uint32_t replay_max_mb = default_replay_max_mb;
};

// A file of the canvas (the host's ffmpeg_muxer or hybrid MP4 output) or a
// replay buffer kept in memory and written on request (the host's
// replay_buffer output).
enum class RecordingKind { recording, replay_buffer };

enum class RecordingPhase { stopped, active, stopping, failed };
// "stopped", "recording" (or "buffering" for a replay buffer), "stopping", "failed".
const char *recording_phase_name(RecordingPhase phase, RecordingKind kind);

// Why a start did not happen.
enum class RecordingProblem { none, no_folder, no_container, no_video, no_encoder, refused };
// The user's text for the dock and the box; `host_error` is the host's own
// reason, used by `refused` (and by `no_encoder` when it has one).
std::string recording_problem_text(RecordingProblem problem, const std::string &host_error);
// The user's text for a host "stop" code; empty for a normal stop.
std::string recording_stop_text(long long code, const char *last_error);
// The user's text for a file that cannot be written any more.
std::string recording_loss_text(FileLoss loss);

// A copy of the state at one moment, taken without waiting for a start, a
// stop or the disk. Times on the host clock.
struct RecordingStatus {
	RecordingPhase phase = RecordingPhase::stopped;
	uint64_t started_ns = 0;  // when the running one started; 0 when none runs
	uint64_t total_bytes = 0; // written (recording) since the start
	std::string path;         // the file being written (recording)
	std::string last_file;    // the last file finished or saved
	uint32_t saved_replays = 0;
	std::string error; // failed: why, in the user's words
};

// Records the vertical canvas into files, or keeps a replay buffer of it,
// through the host's own outputs, on the encoders of the canvas's other
// outputs when they run (EncoderPool) and on encoders of its own otherwise.
// Lives on the UI thread like VerticalOutput: `mutex` serialises every
// operation and is the first lock taken; the run (output-run) keeps the
// output, its encoders' hold, its signals and the status's lock, a leaf.
class VerticalRecording {
public:
	VerticalRecording(VerticalCanvas *canvas, RecordingKind kind, const OutputConfig &encoding,
			  const RecordingConfig &config);
	~VerticalRecording();

	VerticalRecording(const VerticalRecording &) = delete;
	VerticalRecording &operator=(const VerticalRecording &) = delete;

	RecordingKind kind() const { return kind_; }
	bool init();
	bool start(StartRequest request = StartRequest::user);
	void stop();
	bool active();
	// Replay buffer: asks the host to write the buffer to a file; false when
	// none is buffering. The file's path comes with the host's "saved".
	bool save_replay();
	// The encoding (shared with the stream) and the files; used at the next start.
	void update_config(const OutputConfig &encoding, const RecordingConfig &config);
	// Why the last start did not happen; empty after a start or new settings.
	std::string start_problem();
	RecordingStatus status();
	bool started_with_main() const { return run.started_automatically(); }
	// The host's output of the current run (a reference of its own), or null.
	OBSOutputAutoRelease host_output();

	void set_encoder_pool(std::shared_ptr<EncoderPool> pool);
	void set_main_output_lookup(VerticalOutput::MainOutputLookup lookup);
	// Asked at each start for the files' settings (the main recording's
	// folder and pattern may have changed since); without one the last
	// update_config holds.
	using ConfigSource = std::function<RecordingConfig()>;
	void set_config_source(ConfigSource source);

	// Whether this host has the hybrid MP4 output.
	static bool hybrid_mp4_available();

private:
	RecordingProblem start_locked();
	bool start_output(const std::shared_ptr<SharedEncoders> &shared, const std::string &id);
	bool create_output();
	std::string next_file_path() const;
	void release_encoders();
	// UI thread, queued by the host's "stop" and "deactivate": the host raises
	// them just before it marks the output inactive, so a look that still
	// finds it active looks again from the queue, a bounded number of times.
	void release_if_ended(const std::shared_ptr<OBSWeakOutputAutoRelease> &ended, int looks);
	void report_problem(RecordingProblem problem, StartRequest request);
	// UI thread, queued by the host's "saved" of `saver`.
	void replay_saved(obs_weak_output_t *saver);
	// UI thread, queued by the file watch of the run that writes `watched`:
	// that run stops, saying why.
	void file_lost(const std::string &watched, FileLoss loss);
	const char *noun() const;
	const char *error_title() const;

	static void on_output_stop(void *data, calldata_t *cd);
	static void on_replay_saved(void *data, calldata_t *cd);

	VerticalCanvas *const canvas;
	const RecordingKind kind_;
	OutputConfig encoding;
	RecordingConfig config;
	ConfigSource config_source;
	// The host raises a replay buffer's "saved" with no arguments, from its
	// muxing thread: the signal is connected with this, which names the
	// controller and the output it was connected to. Made before the
	// connection and let go of only after it is undone, so the host's
	// signal lock orders every read of it after its writes.
	struct SavedSignalContext {
		std::weak_ptr<VerticalRecording *> controller;
		std::shared_ptr<OBSWeakOutputAutoRelease> output;
	};
	std::unique_ptr<SavedSignalContext> saved_context;
	// The output, its encoders and its signals ("stop", the run's end
	// signals, a replay buffer's "saved"); after the context, so that its
	// signals go first.
	OutputRun run;
	std::string path;
	// The file of the running recording: its folder, the file and the disk.
	std::unique_ptr<FileWatch> file_watch;
	std::string host_error;
	bool initialised = false;
	RecordingProblem last_problem = RecordingProblem::none;
	std::string last_problem_text;
	std::mutex mutex;
	std::atomic<bool> stopping{false};
	// This run stopped because its file could not be written any more (said
	// once; the host's own report of the same end adds no second box).
	std::atomic<bool> loss_reported{false};

	// What status() reads besides the run's own; under the run's status lock
	// (run.with_status).
	std::string status_path;
	std::string last_file;
	uint32_t saved_replays = 0;

	std::shared_ptr<VerticalRecording *> alive;
	const std::weak_ptr<VerticalRecording *> alive_token;
};

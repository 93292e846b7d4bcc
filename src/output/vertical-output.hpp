#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <obs.hpp>

#include "base/defaults.hpp"
#include "canvas/vertical-canvas.hpp"
#include "output/encoder-setup.hpp"
#include "output/output-config.hpp"
#include "output/output-run.hpp"
#include "output/shared-encoders.hpp"
#include "output/start-problem.hpp"
#include "output/stream-status.hpp"

// What the output says about the current run, from the host's counters and
// its reconnect signals.
struct OutputReading {
	bool active = false;
	bool reconnecting = false;
	// Connections lost during this run (each began a reconnect).
	uint32_t reconnects = 0;
	uint64_t total_bytes = 0;
	int dropped_frames = 0;
	int total_frames = 0;
	float congestion = 0.0f;
	// -1 until the first connection of the run is made.
	int connect_time_ms = -1;
	// The destination as the log may show it; empty without a server.
	std::string destination;
	// Why the last start did not happen, in the user's words; empty if it did.
	std::string problem;
};

// Who asked for a start: a start that cannot happen is reported in the log
// and the dock either way, and in an error box too, except when an automatic
// start (with the main stream) finds no server set at all, which only means
// that the vertical stream is not used.
enum class StartRequest { user, automatic };

// Starts and stops the vertical stream. Each start makes one output of the
// module's own type on the encoders another output (a vertical recording)
// already uses, or else on a fresh video encoder on the canvas's video mix
// and its AAC encoders, trying the next encoder candidate whenever the host
// refuses one. Lives on the UI thread; `mutex` serialises every operation and
// is the first lock taken (the runtime takes none). The run (output-run) keeps the
// output, its encoders' hold, its signals and the status's lock.
class VerticalOutput {
public:
	VerticalOutput(VerticalCanvas *canvas, const OutputConfig &config);
	~VerticalOutput();

	VerticalOutput(const VerticalOutput &) = delete;
	VerticalOutput &operator=(const VerticalOutput &) = delete;

	bool init();
	bool start(StartRequest request = StartRequest::user);
	void stop();
	bool active();
	// Active, and its stop asked for: the host has not ended it yet.
	bool stopping();
	void update_config(const OutputConfig &config);
	// Why the last start did not happen, in the user's words; empty after a
	// successful start and after new settings.
	std::string start_problem();
	// Any thread that may take `mutex` (never the host's packet or audio
	// threads); reads atomics and the host's counters only.
	OutputReading reading();
	// The stream's state now, from any thread, for the dock's timer: never
	// waits for a start, a stop or the network (it does not take `mutex`).
	StreamStatus status();
	// The running stream was started by the automatic start with the main
	// stream (not by hand): only such a stream stops with the main one.
	bool started_with_main() const { return run.started_automatically(); }

	// The host's main stream output (a reference of its own, or null), asked
	// at each start for audio encoders that the vertical stream can use
	// instead of encoding the same mix again. Without one every track has
	// an encoder of our own.
	using MainOutputLookup = OutputRun::MainOutputLookup;
	void set_main_output_lookup(MainOutputLookup lookup);
	// Where the encoders of the canvas's other outputs are found; by default
	// one of its own (nothing is shared). Takes effect at the next start.
	void set_encoder_pool(std::shared_ptr<EncoderPool> pool);
	// The host's output of the current run (a reference of its own), or null.
	OBSOutputAutoRelease host_output();

private:
	StartProblem start_with_fallback();
	bool start_output(const std::shared_ptr<SharedEncoders> &shared, const std::string &id);
	bool create_output();
	// The run's output and its hold on the encoders (the last reference
	// releases them and the use of the canvas's mix).
	void release_encoders();
	void release_all();
	// UI thread, queued by the host's end of the output: once it is no longer
	// active nothing of it is kept, so the canvas's mix can go idle. The host
	// raises "stop" and "deactivate" just before it marks the output
	// inactive: a look that still finds it active looks again from the
	// queue, a bounded number of times. Only a run the host has raised
	// "stop" for has ended (an outage deactivates the output without one).
	void release_if_ended(const std::shared_ptr<OBSWeakOutputAutoRelease> &ended, int looks);
	void report_start_problem(StartProblem problem, StartRequest request);

	// The output's "stop" signal; takes the run's status lock alone.
	static void on_output_stop(void *data, calldata_t *cd);
	// The output's "reconnect" and "reconnect_success" signals; atomics only.
	static void on_output_reconnect(void *data, calldata_t *cd);
	static void on_output_reconnect_success(void *data, calldata_t *cd);

	VerticalCanvas *const canvas;
	OutputConfig config;
	// The output, its encoders and its signals ("stop", "reconnect",
	// "reconnect_success", then the run's end signals).
	OutputRun run;
	std::string active_encoder;
	bool initialised = false;
	StartProblem last_problem = StartProblem::none;
	std::mutex mutex;
	// The counters of the last run, kept when its output was let go of.
	OutputReading ended_run;
	std::atomic<bool> reconnecting{false};
	std::atomic<uint32_t> reconnects{0};
	// Reconnecting: the number of the next attempt and when it may be made
	// (host clock), from the "reconnect" signal.
	std::atomic<uint32_t> reconnect_attempt{0};
	std::atomic<uint64_t> reconnect_retry_ns{0};

	// Reset first in the destructor; the host's signal threads read only the
	// weak token, which never changes.
	std::shared_ptr<VerticalOutput *> alive;
	const std::weak_ptr<VerticalOutput *> alive_token;
};

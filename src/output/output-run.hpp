#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <obs.hpp>

#include "canvas/vertical-canvas.hpp"
#include "output/output-config.hpp"
#include "output/output-end.hpp"
#include "output/shared-encoders.hpp"
#include "output/start-problem.hpp"

// What every controller's status() reads of its run, under the run's status
// lock.
struct RunStatus {
	obs_output_t *output = nullptr; // the run's output while it exists
	uint64_t started_ns = 0;        // when it was started; 0 when none runs
	std::string error;              // why the last start or run failed, in the user's words
};

// What a controller of the canvas's outputs (the stream, the recording, the
// replay buffer) keeps of its run: the host's output, the hold on the shared
// encoders it runs on (from the start until the host has ended the output),
// the host's signals connected to it and what every run's status has.
//
// The owner's mutex guards every call, except the status calls (the status
// lock, a leaf: held only to copy a few fields or to read the output's
// counters, never across a host call that waits) and the started flag (an
// atomic). The host raises the output's "stop" and "deactivate" on its own
// threads: the run's handlers of them set an atomic and queue the owner's
// end look, taking no lock of ours.
class OutputRun {
public:
	// The host's main stream output (a reference of its own, or null), asked
	// at each start for audio encoders the run can use.
	using MainOutputLookup = std::function<OBSOutputAutoRelease()>;
	// Queues the owner's look at `ended` on the UI thread (post_end_look with
	// the owner's token); called on the host's signal threads.
	using EndLook = std::function<void(const EndedOutput &ended)>;

	explicit OutputRun(EndLook end_look);
	~OutputRun();

	OutputRun(const OutputRun &) = delete;
	OutputRun &operator=(const OutputRun &) = delete;

	// Where the encoders of the canvas's other outputs are found; by default
	// one of its own (nothing is shared).
	void set_encoder_pool(std::shared_ptr<EncoderPool> pool);
	void set_main_output_lookup(MainOutputLookup lookup);
	// start_on_shared_encoders with the pool and the main output's audio
	// encoders, asked for now.
	StartProblem start_on_encoders(VerticalCanvas &canvas, const OutputConfig &config, const OutputStarter &start,
				       const CodecCheck &check = nullptr);

	// The encoders the output being made runs on, held until release().
	void hold(std::shared_ptr<SharedEncoders> encoders);
	SharedEncoders *encoders() const { return encoders_.get(); }
	// `created` becomes the run's output, on the held encoders (the audio
	// of the tracks the start asked for).
	void take_output(OBSOutputAutoRelease created);
	obs_output_t *output() const { return output_; }
	// Connects a handler of the output's `signal`, undone by release().
	void connect(const char *signal, signal_callback_t callback, void *data);
	// The output's "deactivate" and "stop": each queues the owner's end look.
	void connect_end_signals();

	bool active() const;
	// Active, and no stop asked for by request_stop().
	bool running() const;
	// The output (a reference of its own), or null.
	OBSOutputAutoRelease host_output() const;
	// Asks the host to stop the active output; false when it is not active.
	bool request_stop();
	// The host has raised "stop" for the current output (an outage
	// deactivates an output without one).
	bool host_stopped() const { return host_stopped_.load(); }
	// Stops the output if the host still counts it active, undoes the
	// signals, then lets go of the output and of the hold on its encoders
	// (the last reference releases them and the use of the canvas's mix).
	void release();

	// Calls read(status) under the status lock; returns what it returns.
	template<class Read> auto with_status(Read &&read)
	{
		std::lock_guard<std::mutex> lock(status_mutex);
		return read(status_);
	}
	// `current` (null: none) is the output status() reads from now; a new
	// one clears the error, none clears the started flag.
	void set_status_output(obs_output_t *current);
	void set_status_error(const std::string &text);

	// The running output was started by the automatic start with the main
	// output (not by hand).
	bool started_automatically() const { return started_automatically_.load(); }
	void set_started_automatically(bool automatic) { started_automatically_.store(automatic); }

private:
	static void on_output_deactivate(void *data, calldata_t *cd);
	static void on_output_stop(void *data, calldata_t *cd);

	const EndLook end_look;
	MainOutputLookup main_output_lookup;
	std::shared_ptr<EncoderPool> pool;
	std::shared_ptr<SharedEncoders> encoders_;
	// The tracks of the run being started (its config's).
	AudioTracks audio_tracks_ = default_audio_tracks;
	OBSOutputAutoRelease output_;
	// After the output, so that they go first.
	std::vector<OBSSignal> connections;
	// request_stop() asked the host to stop `output_`, which may still be active.
	bool stop_requested = false;
	std::atomic<bool> host_stopped_{false};
	std::atomic<bool> started_automatically_{false};

	std::mutex status_mutex;
	RunStatus status_;
};

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <obs.hpp>

#include "canvas/vertical-canvas.hpp"
#include "output/encoder-setup.hpp"
#include "output/output-config.hpp"
#include "output/start-problem.hpp"

// One encode of the vertical canvas for every output that records or
// streams it: the use of the canvas's mix, the video encoder bound to it and
// the audio encoders. Each output's controller holds a reference from its
// start until the host has ended its output; the last reference to go
// releases the encoders, then the use of the mix. The host feeds an
// encoder's packets to every output it is set on and keeps it running while
// any of them is active, so an output that stops leaves the others running
// and one that starts joins at the encoder's next keyframe.
struct SharedEncoders {
	explicit SharedEncoders(VerticalCanvas::VideoUse use) : video_use(std::move(use)) {}
	~SharedEncoders();
	SharedEncoders(const SharedEncoders &) = delete;
	SharedEncoders &operator=(const SharedEncoders &) = delete;

	// First: it outlives the encoders bound to the mix.
	VerticalCanvas::VideoUse video_use;
	EncoderSet set;
	// The host's id of the video encoder.
	std::string video_id;
};

// Where a controller that starts finds the encoders another output already
// uses: a weak reference to the set made last. One per canvas, shared by
// its controllers. Any thread; `mutex` is a leaf lock.
class EncoderPool {
public:
	// The set still held by an output, when its video encoder is bound to
	// the canvas's mix as it is now; null otherwise.
	std::shared_ptr<SharedEncoders> find(const VerticalCanvas &canvas);
	void keep(const std::shared_ptr<SharedEncoders> &encoders);

private:
	std::mutex mutex;
	std::weak_ptr<SharedEncoders> current;
};

// Creates and starts the controller's host output on `encoders` (encoder id
// `id`); true once the host started it. On false it has let go of the
// output and of its reference to `encoders`.
using OutputStarter = std::function<bool(const std::shared_ptr<SharedEncoders> &encoders, const std::string &id)>;

// What the output that starts can carry: the problem of a video codec (the
// host's name) it cannot, StartProblem::none for one it can.
using CodecCheck = std::function<StartProblem(const std::string &codec)>;

// Starts an output on the encoders the pool holds, or else on new ones,
// trying each encoder candidate in turn until `start` succeeds; a new set
// goes into the pool. `main_output` (may be null) lends audio encoders.
// `check` (may be empty) refuses the start, before anything is made, when
// the encoders in use or the next candidate give a codec it refuses.
StartProblem start_on_shared_encoders(EncoderPool &pool, VerticalCanvas &canvas, const OutputConfig &config,
				      obs_output_t *main_output, const OutputStarter &start,
				      const CodecCheck &check = nullptr);

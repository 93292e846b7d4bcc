#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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
	// The host's id of the video encoder, and the bitrate it encodes at.
	std::string video_id;
	uint32_t video_bitrate = 0;
	// What `set`'s audio carries: its tracks, whether a single track is the
	// active scene's mix, and the host audio it encodes.
	AudioTracks audio_tracks = default_audio_tracks;
	bool scene_audio = false;
	audio_t *audio = nullptr;

	// The audio encoders an output of `tracks` runs on: `set`'s when it
	// carries those tracks, else the ones made for them by prepare_audio;
	// null when there are none yet.
	const EncoderSet *audio_of(AudioTracks tracks) const;
	// Makes sure audio_of(tracks) has encoders: for each track one of those
	// already here for the same mix (each mix is encoded once), or a new
	// one. UI thread only (every start runs there). False when one could
	// not be made.
	bool prepare_audio(AudioTracks tracks);
	// An audio encoder of host mix `mixer` of this set, with a reference of
	// its own, or null.
	OBSEncoderAutoRelease audio_encoder_of(size_t mixer) const;

private:
	// The audio of another choice of tracks than `set`'s (no video encoder).
	std::vector<std::pair<AudioTracks, EncoderSet>> other_audio;
};

// Where a controller that starts finds the encoders another output already
// uses: weak references to the sets in use, one per video bitrate (a
// destination with a bitrate of its own gets a video encoder of its own on
// the same mix). One per canvas, shared by its controllers. Any thread;
// `mutex` is a leaf lock (a set's audio beside its own is the UI thread's,
// where every start runs).
class EncoderPool {
public:
	// The set still held by an output that encodes at `bitrate`, when its
	// video encoder is bound to the canvas's mix as it is now; null otherwise.
	std::shared_ptr<SharedEncoders> find(const VerticalCanvas &canvas, uint32_t bitrate);
	void keep(const std::shared_ptr<SharedEncoders> &encoders);
	// An audio encoder of host mix `mixer` that a set in use holds, with a
	// reference of its own; null when none does.
	OBSEncoderAutoRelease audio_encoder_of(size_t mixer);

private:
	std::mutex mutex;
	std::vector<std::weak_ptr<SharedEncoders>> sets;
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

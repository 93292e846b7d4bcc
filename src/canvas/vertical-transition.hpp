#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <obs.h>
#include <obs.hpp>

#include "base/defaults.hpp"

// The host's cut: the next scene at once, whatever the duration.
inline constexpr const char *cut_transition_kind = "cut_transition";

// A transition kind the host has registered: its id and the name it shows.
struct TransitionKind {
	std::string id;
	std::string name;
};

// How the canvas goes from one vertical scene to the next.
struct TransitionConfig {
	std::string kind = default_transition_kind;
	uint32_t duration_ms = default_transition_duration_ms;

	bool operator==(const TransitionConfig &other) const
	{
		return kind == other.kind && duration_ms == other.duration_ms;
	}
	bool operator!=(const TransitionConfig &other) const { return !(*this == other); }
};

// Whether a registered kind can be offered: not one the host marks
// deprecated or disabled, and not the stinger, which plays a media file that
// only its own properties name. Host free.
bool transition_kind_offered(const std::string &id, uint32_t output_flags);

// The kind used when `wanted` is asked for and the host has registered
// `registered`: wanted when registered, else the default kind, else Cut;
// empty when none of them is (channel 0 then shows each scene itself).
// Host free.
std::string resolve_transition_kind(const std::string &wanted, const std::vector<std::string> &registered);

// The kinds the host has registered that can be offered, in its order, each
// with its display name. UI thread.
std::vector<TransitionKind> transition_kinds();

// A host scene reports the main canvas's size unless it has one of its own,
// and a transition draws each scene it shows scaled from the size the scene
// reports into its own: a vertical scene gets the vertical canvas's size, so
// that it is drawn as it is. Only for a scene that has no items yet (the
// host's load of a scene starts by emptying it). False when the host kept
// another size.
bool give_scene_canvas_size(obs_scene_t *scene, uint32_t width, uint32_t height);

// Channel 0 of the canvas's view: one private host transition of ours,
// showing the active vertical scene and moving on to the next one asked for.
// It owns the transition; letting go takes it off the view first, then lets
// go of the scenes it shows. Without one (no usable kind registered, or the
// host made none) channel 0 shows each scene itself, at once.
//
// A switch while a transition runs is left to the host: it goes on from the
// scene it started from to the one asked last, and lets go of the one in
// between. Every call comes from the UI thread under the canvas lock.
class VerticalTransition {
public:
	VerticalTransition() = default;
	~VerticalTransition() { reset(); }

	VerticalTransition(const VerticalTransition &) = delete;
	VerticalTransition &operator=(const VerticalTransition &) = delete;

	// Fills channel 0 of `view` from now on, with a transition of the size
	// of the canvas. Shows nothing until show().
	void attach(obs_view_t *view, uint32_t width, uint32_t height);
	// Channel 0 of `canvas` shows what the view's channel 0 shows, from now
	// until remove_mirror() (or reset()): the host renders a canvas's channel
	// every frame, so a canvas is filled only while something uses its frames.
	void add_mirror(obs_canvas_t *canvas);
	void remove_mirror(obs_canvas_t *canvas);
	// Off the view; the scenes it showed are let go of. The configuration stays.
	void reset();

	// A new kind or duration, applied at once: a new kind is a new
	// transition showing the scene shown before, without animation.
	void configure(const TransitionConfig &config);
	const TransitionConfig &config() const { return config_; }
	// The kind of the transition in use; empty when there is none.
	const std::string &kind() const { return kind_; }

	// `scene` on channel 0: animated when `animate` and there is something
	// to move from (and the kind is not Cut), else at once. Null: nothing.
	void show(obs_source_t *scene, bool animate);
	// The host ends a transition only once both its picture and its sound
	// have reached the next scene, and it mixes no sound of a view that is
	// not the main one: the picture's end is reported (on the graphics
	// thread) to `listener`, set once before attach(), which has
	// end_if_done() called on the UI thread.
	void set_video_end_listener(std::function<void()> listener) { video_end_listener_ = std::move(listener); }
	// Ends the transition when its time is over.
	void end_if_done();
	// A transition running ends at once on the scene asked for last.
	void finish();
	// The transition lets go of every scene it shows and stays on channel 0
	// showing nothing; without one, channel 0 keeps what it shows.
	void clear();
	bool running() const;

	// The transition itself, for the tests; null when there is none.
	obs_source_t *source() const { return source_; }

private:
	// A transition of the configured kind (or the one used in its place)
	// showing `scene`, on channel 0; without one, `scene` itself.
	// `after_tick`: it goes on the view once the host has ticked it (sized
	// it), so that a picture on air shows no empty frame (waits up to two
	// frames for the graphics thread).
	void install(obs_source_t *scene, bool after_tick);
	// A new transition of `kind_`, or null.
	OBSSourceAutoRelease make_transition() const;
	// `source` on channel 0 of the view and of every mirror.
	void put_on_channel(obs_source_t *source);
	// What channel 0 shows or moves to; a reference of its own.
	OBSSourceAutoRelease shown_scene() const;

	obs_view_t *view_ = nullptr;
	// Not owned: whoever adds a mirror removes it before letting it go.
	std::vector<obs_canvas_t *> mirrors_;
	uint32_t width_ = 0;
	uint32_t height_ = 0;
	static void on_video_stop(void *data, calldata_t *cd);

	TransitionConfig config_;
	std::string kind_;
	std::function<void()> video_end_listener_;
	OBSSourceAutoRelease source_;
	// The transition's picture reached its end; disconnected before the
	// transition goes.
	OBSSignal video_stop_signal_;
};

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <obs.h>
#include <obs.hpp>

#include "canvas/canvas-config.hpp"
#include "canvas/framing.hpp"
#include "canvas/scene-items.hpp"
#include "canvas/vertical-transition.hpp"

// A strong reference to an OBS source that also counts it as shown once
// (obs_source_inc_showing) for as long as it is held.
class ShownSource {
public:
	ShownSource() = default;
	explicit ShownSource(OBSSourceAutoRelease source);
	~ShownSource() { reset(); }

	ShownSource(ShownSource &&other) noexcept : source_(std::move(other.source_)) {}
	ShownSource &operator=(ShownSource &&other) noexcept;
	ShownSource(const ShownSource &) = delete;
	ShownSource &operator=(const ShownSource &) = delete;

	// Counted as shown no more, then the reference goes.
	void reset();

	operator obs_source_t *() const { return source_; }
	obs_source_t *Get() const { return source_; }

private:
	OBSSourceAutoRelease source_;
};

// A host view without a mix of its own: the canvas's program as the preview
// draws it. Channel 0 holds the transition.
class HostView {
public:
	HostView() = default;
	~HostView() { reset(); }

	HostView(HostView &&other) noexcept : view_(other.view_) { other.view_ = nullptr; }
	HostView &operator=(HostView &&other) noexcept;
	HostView(const HostView &) = delete;
	HostView &operator=(const HostView &) = delete;

	// A new view; false when the host made none.
	bool create();
	void reset();

	operator obs_view_t *() const { return view_; }

private:
	obs_view_t *view_ = nullptr;
};

// How the canvas is made known to the host. By default a canvas of libobs
// alone; the module offers it through the OBS frontend instead, which lists
// it for Enhanced Broadcasting and obs-websocket and saves it with the scene
// collection.
struct CanvasHooks {
	// A new canvas with a mix of `ovi` (a reference of its own), or null.
	std::function<obs_canvas_t *(const char *name, obs_video_info *ovi, uint32_t flags)> add;
	// Takes the canvas off the host's list; the caller still holds it.
	std::function<void(obs_canvas_t *canvas)> remove;
	// The canvases on the host's list (references of their own).
	std::function<std::vector<OBSCanvasAutoRelease>()> list;
};
CanvasHooks libobs_canvas_hooks();

// Whether a canvas the host loaded under `name` is the vertical canvas as a
// scene collection saved it: its name, or its name with the number the host
// appends while another canvas still has the name. Host free.
bool is_saved_vertical_canvas_name(const char *name);

// One entry of a vertical scene's stack: what is kept of it, and the host's
// id of its item while the item is in the host's scene (0 while it is not:
// its source missing, or the bound source unbound).
struct KeptItem {
	SceneItemRecord record;
	int64_t id = 0;
};

// One vertical scene: a host scene of the canvas showing its bound OBS
// source, framed, and any other items (added through the host's scene API,
// as obs-websocket does, or restored from the saved list) above or below it.
struct VerticalScene {
	std::string name;
	// Name of the assigned OBS source; kept even while that source is missing.
	std::string source_name;
	// UUID of the assigned OBS source when it was last bound; preferred over
	// the name when the source is looked up again. Empty when never bound.
	std::string source_uuid;
	// The OBS scene whose switch to the main canvas's program makes this
	// vertical scene the active one: its name (kept while that scene is
	// missing, following its renames) and UUID (empty when never seen).
	// An empty name follows none.
	std::string follow_name;
	std::string follow_uuid;
	OBSSceneAutoRelease scene;
	// The private scene's filter that draws a covering OBS scene straight
	// into the frame (scene-draw); null when the host made none.
	OBSSourceAutoRelease draw;
	// The bound OBS source; null when none.
	ShownSource source;
	// How the source sits in the frame; kept while the source is missing.
	Framing framing;
	// Bottom to top: the bound source's place (always one entry) and the
	// other items, those whose source is missing included, as the host's
	// scene last showed them.
	std::vector<KeptItem> stack{KeptItem{bound_item_record(), 0}};
	// The host scene's item signals (added, removed, reordered, moved,
	// shown or hidden, locked), connected while the scene exists.
	std::vector<std::unique_ptr<OBSSignal>> item_signals;
};

// The second, vertical canvas: a host canvas (see CanvasHooks) with its own
// video mix, and an ordered list of vertical scenes (scenes of that canvas),
// one of which is on channel 0.
//
// Every operation runs on the UI thread under the canvas mutex. The graphics
// thread reads the active scene's source only through
// acquire_active_scene_source(), which never waits on the canvas mutex.
//
// The canvas follows the host on its own: an assigned OBS source that is
// renamed keeps its binding under the new name, one that is removed leaves
// its vertical scene empty (the name is kept, marked missing), and a source
// that appears later under a kept name or UUID is bound again. A reset of the
// host's video frees the view's mix; the canvas adds a new one with the same
// size and rate. The host reports these on arbitrary threads; the canvas
// only notes them there and does the work on the UI thread (the thread that
// constructed it).
class VerticalCanvas {
public:
	// Runs a task later on the UI thread (a queued call).
	using UiPoster = std::function<void(std::function<void()>)>;

	explicit VerticalCanvas(const CanvasConfig &config);
	~VerticalCanvas();

	VerticalCanvas(const VerticalCanvas &) = delete;
	VerticalCanvas &operator=(const VerticalCanvas &) = delete;

	bool init();
	void shutdown();

	bool create_scene(const std::string &name);
	bool remove_scene(const std::string &name);
	bool rename_scene(const std::string &old_name, const std::string &new_name);
	bool set_active_scene(const std::string &name);
	// Binds an OBS source to a vertical scene, covering the frame: the one
	// with source_uuid when given and present, else the one named
	// source_name. An empty source name clears the vertical scene.
	bool assign_scene_source(const std::string &scene_name, const std::string &source_name,
				 const std::string &source_uuid = std::string());

	// The vertical scene's framing, applied at once to its bound source
	// (values out of range are clamped). False when there is no such scene.
	bool set_scene_framing(const std::string &name, const Framing &framing);
	// Cover-and-centre for an unknown scene.
	Framing scene_framing(const std::string &name) const;

	// How a switch of the active vertical scene goes on the view: the host's
	// transition kind and its duration. Applied at once; a switch goes
	// through it only while the mix exists (nothing renders it otherwise),
	// else it cuts. Before the first call: the defaults of TransitionConfig.
	void set_transition(const TransitionConfig &config);
	TransitionConfig transition() const;

	std::vector<std::string> scene_names() const;
	std::string active_scene_name() const;
	std::string scene_source(const std::string &name) const;
	// UUID of the OBS source assigned to that vertical scene; empty when
	// unknown.
	std::string scene_source_uuid(const std::string &name) const;
	// The OBS scene the vertical scene follows (see VerticalScene): by UUID
	// when given, else the UUID of the scene of that name, when present. An
	// empty name follows none. False when there is no such vertical scene.
	bool set_scene_follow(const std::string &name, const std::string &obs_scene_name,
			      const std::string &obs_scene_uuid = std::string());
	// Name and UUID of the OBS scene it follows; empty when none.
	std::string scene_follow(const std::string &name) const;
	std::string scene_follow_uuid(const std::string &name) const;
	// True when the vertical scene names an OBS source that is not bound
	// (removed, not created yet, or a scene collection is loading).
	bool scene_source_missing(const std::string &name) const;

	// The vertical scene's stack, bottom to top, as the host's scene holds
	// it now (items added, moved or removed there are followed), with the
	// items whose source is missing at their places: one entry is the bound
	// source's place. Empty for an unknown scene.
	std::vector<SceneItemRecord> scene_stack(const std::string &name);
	// The other items of the vertical scene become `stack` (bottom to top;
	// a stack without the bound source's entry gets it at the bottom): each
	// item whose source is present is added with its transform, the others
	// are kept as missing and added when their source appears (or once the
	// scene collection has loaded). False when there is no such scene.
	bool set_scene_stack(const std::string &name, const std::vector<SceneItemRecord> &stack);
	// How many of the vertical scene's other items are not in the host's
	// scene (their source missing, or the scene collection loading).
	size_t scene_items_missing(const std::string &name) const;

	// Lets go of every reference into the host's scene collection (the
	// assigned sources, the items of the private scenes, the source handed to
	// the preview), keeping names and UUIDs. Until attach_sources() the
	// vertical scenes stay empty and nothing is bound again.
	void detach_sources();
	// Binds every vertical scene's OBS source again, by UUID, then by name.
	void attach_sources();
	bool sources_detached() const;

	// Set before init, from the UI thread. Without a poster, work noted on
	// another thread goes through the host's UI task queue.
	void set_ui_poster(UiPoster poster);
	// Called on the UI thread, without the canvas lock, after the canvas has
	// changed its bindings on its own (rename, removal, pick-up).
	void set_change_listener(std::function<void()> listener);
	// Called on the UI thread, without the canvas lock, after the host
	// reported a change of a vertical scene's items (from any thread: an
	// obs-websocket request, the host's tick applying a transform); many
	// in a row make one call. Only with a UI poster set.
	void set_stack_listener(std::function<void()> listener);

	// The active vertical scene's OBS source without a reference of its own:
	// valid only until the canvas next changes an assignment, removes that
	// scene or shuts down. Other threads use acquire_active_scene_source().
	obs_source_t *active_scene_source() const;
	// A new strong reference to the active vertical scene's OBS source (null
	// when none), safe from any thread.
	OBSSource acquire_active_scene_source() const;
	// A new strong reference to what the canvas shows (its channel 0: the
	// active vertical scene with its framing and fill, as the stream gets
	// it), null when nothing; safe from any thread that renders, e.g. for one
	// frame of a preview. Takes only the host's channel lock.
	OBSSourceAutoRelease acquire_program_source() const;

	// The host renders a canvas's channel every frame whether anything
	// reads its frames or not: the canvas's channel 0 is filled only while
	// something consumes them (the vertical stream's encoders, OBS's
	// Enhanced Broadcasting). A use is taken before encoders are bound to
	// video() and given back (destroyed) only once they are stopped and
	// released; the last one empties the channel. UI thread only.
private:
	struct Generation;

public:
	class VideoUse {
	public:
		VideoUse() = default;
		VideoUse(VideoUse &&other) noexcept;
		VideoUse &operator=(VideoUse &&other) noexcept;
		VideoUse(const VideoUse &) = delete;
		VideoUse &operator=(const VideoUse &) = delete;
		~VideoUse() { reset(); }
		// The mix's video; null without a canvas, or while the host's video
		// reset has freed the mix and no new one could be given yet. A use
		// keeps the host canvas it was taken on, also once the host has let
		// go of that canvas (a scene collection load while it is live).
		video_t *video() const;
		// Whether it holds a use (of a canvas that was initialised).
		bool held() const { return generation_ != nullptr; }
		void reset();

	private:
		friend class VerticalCanvas;
		VideoUse(VerticalCanvas *canvas, std::shared_ptr<Generation> generation)
			: canvas_(canvas), generation_(std::move(generation))
		{
		}
		VerticalCanvas *canvas_ = nullptr;
		std::shared_ptr<Generation> generation_;
	};
	// A use of the mix, adding it when it is the first. An empty use when the
	// canvas is not initialised.
	VideoUse use_video();
	// How many uses are held.
	size_t video_users() const;

	// Read without a lock: config never changes, the rest only in init,
	// shutdown, a host video reset and the first and last use of the mix.
	// video() is null while nothing uses the mix, and while the host's reset
	// has freed it and no new one could be added yet.
	const CanvasConfig &config() const { return config_; }
	video_t *video() const { return video_.load(); }

	// Set before init: how the host canvas is made, listed and let go of.
	// Without a call, libobs_canvas_hooks().
	void set_canvas_hooks(CanvasHooks hooks);
	// The host canvas's UUID (what OBS stores for Enhanced Broadcasting's
	// Additional Canvas); empty before init.
	std::string canvas_uuid() const;
	// A new reference to the host canvas, null before init.
	OBSCanvasAutoRelease host_canvas() const;
	// After the host has let go of the canvas (its scene collection load
	// takes every canvas off its list): the canvas is on the host's list
	// again, as the one the host loaded under its name (given a mix), or as
	// a new one; the vertical scenes move to it. A stale copy of it the host
	// loaded beside a canvas still on its list is taken off. True when the
	// host canvas changed. UI thread.
	bool offer_again();
	// Whether the canvas on the host's list has a mix of its own. The host
	// renders every mix every frame, used or not, so the listed canvas has
	// one only while OBS's Enhanced Broadcasting may send it (`wanted`):
	// given at once while no output is live (the host refuses it then),
	// else at a later call or as the last use ends. None for a canvas the
	// host has let go of. Without it the uses read a private canvas of
	// their own, made at the first use and let go of after the last. UI
	// thread.
	void set_listed_mix_wanted(bool wanted);
	bool listed_mix() const;
	audio_t *audio() const { return audio_.load(); }
	bool initialised() const { return initialised_.load(); }

private:
	// Lets the tests reach the view and the private scenes through the host.
	friend class VerticalCanvasProbe;

	int find_scene_locked(const std::string &name) const;
	bool create_scene_locked(const std::string &name);
	// `animate`: through the transition, while there is a mix to show it.
	void set_active_locked(int index, bool animate = false);
	void release_source_locked(VerticalScene &scene);
	// The source (a reference of its own) becomes the scene's binding.
	void bind_source_locked(VerticalScene &scene, OBSSourceAutoRelease source);
	// With mutex_ held: the followed OBS scene's name follows a rename of
	// the scene with its UUID (and the UUID is learnt of a scene known by
	// name alone). True when either changed.
	bool follow_renamed_locked(VerticalScene &record);
	// The bound source goes and the private scene is emptied; names stay.
	void unbind_source_locked(VerticalScene &scene);
	void apply_audio_switch_locked();
	// With mutex_ held: the scene's item signals connected to its host
	// scene (again, for a scene made anew). The handler takes no lock of
	// the canvas's but the hooks' lock.
	void connect_item_signals_locked(VerticalScene &scene);
	static void on_item_signal(void *data, calldata_t *cd);
	// Any thread: one queued call of the stack listener.
	void note_stack_change();
	// With mutex_ held: the source becomes the bound item, framed, at the
	// bound source's place among the other items (which stay).
	void place_source(VerticalScene &scene, obs_source_t *source);
	// With mutex_ held: the stack follows the host's scene (nothing while
	// the collection is let go of: the stack is what there is then).
	void capture_stack_locked(VerticalScene &scene);
	// With mutex_ held: the bound item and its fill leave the host's scene.
	void remove_bound_items_locked(VerticalScene &scene);
	// With mutex_ held: `source` added as the stack's entry at `index`, at
	// its place; false when the host added none.
	bool add_stack_entry_locked(VerticalScene &scene, size_t index, obs_source_t *source);
	// With mutex_ held: each other item not in the host's scene whose source
	// is present is added at its place. Returns how many were added.
	size_t add_found_items_locked(VerticalScene &scene);
	// With mutex_ held: the source's item takes the scene's framing, with a
	// fill behind it where the framing has one. The placement is logged at
	// `level` (a live adjustment logs at debug level).
	void apply_framing_locked(VerticalScene &scene, obs_source_t *source, int level = LOG_INFO);
	void publish_active_source_locked();
	// With mutex_ held: the scene at `index` made again under `name`, with
	// its source and framing, and swapped onto channel 0.
	void rebuild_scene_as_locked(int index, const std::string &name);
	OBSSceneAutoRelease make_host_scene_locked(const std::string &name);
	void teardown_locked();

	bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
	// Without mutex_: returns once the graphics thread has begun a new frame
	// and the audio thread a new mix.
	void wait_for_frames_in_flight();
	void post_to_ui(std::function<void()> task);
	bool init_locked(bool &started);
	void connect_host_signals();
	void disconnect_host_signals();
	// Any thread: the host added, removed or renamed a source.
	void request_sync();
	// UI thread: follow renames and removals, pick up missing sources.
	void sync_with_host();
	// Any thread: the host's video reset freed the view's mix.
	void note_video_reset();
	// UI thread: a new mix for the view, with the same size and rate.
	void restore_mix();
	// Any thread: the transition's picture has reached the next scene.
	void note_transition_end();
	// UI thread: the transition ends, unless a new one runs.
	void end_transition();
	// With mutex_ held: `generation` gets a host canvas (with a mix of
	// video_info_ while one is wanted): the one the host loaded from its
	// scene collection (saved under the canvas's name, without a mix), else
	// a new one. False when the host made none, or refuses the mix.
	bool give_canvas_locked(Generation &generation);
	// With mutex_ held: that copy, not the current canvas; null when none.
	OBSCanvasAutoRelease find_saved_copy_locked() const;
	// With mutex_ held: off the host's list and let go of, channel 0 first.
	void drop_generation_locked(const std::shared_ptr<Generation> &generation);
	// With mutex_ held, once the host has taken the canvas off its list: its
	// name goes to the copy the host loaded (or loads next); the canvas itself
	// is kept until the vertical scenes have moved off it (and while it is in
	// use).
	void follow_removal_locked();
	// The canvas's name goes (to "… (ending)"), so that the canvas offered
	// next can have it while the host still holds this one.
	static void free_canvas_name(Generation &generation);
	// With mutex_ held: video_ follows the current canvas's use.
	void publish_video_locked();
	// The canvas whose mix the uses of `generation` read: its private one
	// while it has that, else the listed one (null when neither has a mix).
	static obs_canvas_t *mix_canvas(const Generation &generation);
	// With mutex_ held: the current canvas's uses get a mix to read (and
	// channel 0 on it) when none has one yet.
	void give_mix_for_use_locked();
	// With mutex_ held: the listed canvas gets its mix while wanted; true
	// when it has one.
	bool give_listed_mix_locked();
	// The last reference goes on the host's destruction thread (see
	// drop_generation_locked()).
	static void release_later(OBSCanvasAutoRelease &canvas);
	void release_video_use(const std::shared_ptr<Generation> &generation);
	static void on_source_signal(void *data, calldata_t *cd);
	static void on_video_reset(void *data, calldata_t *cd);

	const CanvasConfig config_;

	mutable std::mutex mutex_;
	obs_video_info video_info_ = {};
	CanvasHooks hooks_;
	bool listed_mix_wanted_ = false;
	struct Generation {
		OBSCanvasAutoRelease canvas;
		// While canvas has no mix and something uses the frames: a private
		// canvas with a mix, whose channel 0 shows what canvas shows.
		OBSCanvasAutoRelease render;
		size_t users = 0;
		// The host took it off its list and its name went.
		bool removal_followed = false;
	};
	// The canvas on the host's list, whose scenes the vertical scenes are;
	// those the host let go of while a use still held them come after it.
	std::shared_ptr<Generation> current_;
	std::vector<std::shared_ptr<Generation>> retired_;
	HostView view_;
	// Channel 0 of view_ (and of a used canvas); after them, so that it goes first.
	VerticalTransition transition_;
	std::atomic<video_t *> video_{nullptr};
	std::atomic<audio_t *> audio_{nullptr};
	std::vector<VerticalScene> scenes_;
	int32_t active_index_ = -1;
	std::atomic<bool> initialised_{false};
	bool detached_ = false;

	const std::thread::id ui_thread_;
	// Queued tasks hold it weakly: a task that outlives the canvas does nothing.
	std::shared_ptr<VerticalCanvas *> alive_;
	std::mutex hooks_mutex_;
	UiPoster poster_;
	std::function<void()> change_listener_;
	std::function<void()> stack_listener_;
	std::atomic<bool> stack_change_pending_{false};
	std::atomic<bool> sync_pending_{false};
	std::atomic<bool> mix_lost_{false};
	OBSSignal source_create_signal_;
	OBSSignal source_remove_signal_;
	OBSSignal source_rename_signal_;
	OBSSignal video_reset_signal_;

	// Guards only the hand-over of the active source to other threads; held
	// for a pointer copy and a reference count, never across a host call
	// that renders or takes the graphics context.
	mutable std::mutex published_mutex_;
	obs_source_t *published_source_ = nullptr;
};

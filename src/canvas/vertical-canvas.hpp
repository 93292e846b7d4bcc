#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <obs.h>
#include <obs.hpp>

#include "canvas/canvas-config.hpp"

// Bit 5 of a source's audio-mixer set: host audio track 6, which carries the
// active vertical scene's OBS scene when the audio switch is on.
inline constexpr uint32_t ACTIVE_SCENE_AUDIO_MIXER = 0x20;

// One vertical scene: a private host scene showing at most one OBS source.
struct VerticalScene {
	std::string name;
	// Name of the assigned OBS source; kept even while that source is missing.
	std::string source_name;
	obs_scene_t *scene = nullptr;
	// Strong reference, counted as shown once by the canvas; null when none.
	obs_source_t *source = nullptr;
};

// The second, vertical canvas: a host view with its own video mix and an
// ordered list of private vertical scenes, one of which is on channel 0.
//
// Every operation runs on the UI thread under the canvas mutex. The graphics
// thread reads the active scene's source only through
// acquire_active_scene_source(), which never waits on the canvas mutex.
class VerticalCanvas {
public:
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
	// Binds an OBS source by name to a vertical scene, covering the frame;
	// an empty source name clears the vertical scene.
	bool assign_scene_source(const std::string &scene_name, const std::string &source_name);

	std::vector<std::string> scene_names() const;
	std::string active_scene_name() const;
	std::string scene_source(const std::string &name) const;

	// The active vertical scene's OBS source without a reference of its own:
	// valid only until the canvas next changes an assignment, removes that
	// scene or shuts down. Other threads use acquire_active_scene_source().
	obs_source_t *active_scene_source() const;
	// A new strong reference to the active vertical scene's OBS source (null
	// when none), safe from any thread, e.g. for one frame of a preview.
	OBSSource acquire_active_scene_source() const;

	// Read without a lock: config never changes, the rest only in init and
	// shutdown.
	const CanvasConfig &config() const { return config_; }
	video_t *video() const { return video_.load(); }
	audio_t *audio() const { return audio_.load(); }
	bool initialised() const { return initialised_.load(); }

private:
	// Lets the tests reach the view and the private scenes through the host.
	friend class VerticalCanvasProbe;

	int find_scene_locked(const std::string &name) const;
	bool create_scene_locked(const std::string &name);
	void set_active_locked(int index);
	void release_source_locked(VerticalScene &scene);
	void apply_audio_switch_locked();
	// With mutex_ held: the source becomes the only item, covering the frame.
	void place_source(VerticalScene &scene, obs_source_t *source);
	void publish_active_source_locked();
	void rebuild_scene_as_locked(int index, const std::string &name);
	void teardown_locked();

	const CanvasConfig config_;

	mutable std::mutex mutex_;
	obs_video_info video_info_ = {};
	obs_view_t *view_ = nullptr;
	std::atomic<video_t *> video_{nullptr};
	std::atomic<audio_t *> audio_{nullptr};
	std::vector<VerticalScene> scenes_;
	int32_t active_index_ = -1;
	std::atomic<bool> initialised_{false};

	// Guards only the hand-over of the active source to other threads; held
	// for a pointer copy and a reference count, never across a host call
	// that renders or takes the graphics context.
	mutable std::mutex published_mutex_;
	obs_source_t *published_source_ = nullptr;
};

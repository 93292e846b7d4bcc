#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <obs.hpp>
#include <util/config-file.h>

#include "control/control-hooks.hpp"
#include "control/control-logic.hpp"

class QObject;
class QTimer;

// Names of the module's hotkeys: what the host stores and what
// obs-websocket's TriggerHotkeyByName takes. Their texts in Settings → Hotkeys
// are the locale's Hotkey.*.
inline constexpr const char *start_stream_hotkey_name = "NimbrelVertical.StartStream";
inline constexpr const char *stop_stream_hotkey_name = "NimbrelVertical.StopStream";
inline constexpr const char *next_scene_hotkey_name = "NimbrelVertical.NextScene";
inline constexpr const char *previous_scene_hotkey_name = "NimbrelVertical.PreviousScene";
// Followed by the vertical scene's name.
inline constexpr const char *scene_hotkey_prefix = "NimbrelVertical.Scene.";
inline constexpr const char *start_recording_hotkey_name = "NimbrelVertical.StartRecording";
inline constexpr const char *stop_recording_hotkey_name = "NimbrelVertical.StopRecording";
inline constexpr const char *save_replay_hotkey_name = "NimbrelVertical.SaveReplay";
inline constexpr const char *start_replay_hotkey_name = "NimbrelVertical.StartReplayBuffer";
inline constexpr const char *stop_replay_hotkey_name = "NimbrelVertical.StopReplayBuffer";

// The vertical stream's remote control: hotkeys registered with the host,
// the obs-websocket vendor's requests and its events. Lives on the UI thread.
//
// Hotkey callbacks (the host's hotkey thread, or whichever thread routes
// them, with the host's hotkey lock held) only queue work for the UI thread.
// A timer on the UI thread reads the output and the scene list a few times a
// second: state changes become events, scene-list changes keep the scene
// hotkeys in step.
class ControlCenter {
public:
	explicit ControlCenter(ControlHooks hooks);
	// Unregisters every hotkey and the vendor's requests.
	~ControlCenter();

	ControlCenter(const ControlCenter &) = delete;
	ControlCenter &operator=(const ControlCenter &) = delete;

	// After every module has loaded: hotkeys with their saved bindings, the
	// vendor, the timer.
	void start();
	// The host is exiting while obs-websocket is still loaded: the bindings
	// are saved, the vendor's requests go, the timer stops.
	void stop_remote();

	// The vertical scene list has just been restored or changed: the
	// per-scene hotkeys follow it now rather than at the next tick.
	void sync_scenes_now();

	// The reply (JSON) to one vendor request; UI thread.
	std::string handle_request(const std::string &request, obs_data_t *data);
	// The vendor's requests, in the order they are registered: the names of
	// the table handle_request answers from.
	static std::vector<std::string> request_names();

private:
	// One vendor request: its name and the member that answers it (in
	// control-requests.cpp, one per request, as obs-websocket's own).
	using RequestMember = std::string (ControlCenter::*)(const std::string &request, obs_data_t *data);
	struct Request {
		const char *name;
		RequestMember answer;
	};
	static const std::vector<Request> &requests();
	std::string get_status(const std::string &request, obs_data_t *data);
	std::string stream_request(const std::string &request, obs_data_t *data);
	std::string get_scenes(const std::string &request, obs_data_t *data);
	std::string set_active_scene(const std::string &request, obs_data_t *data);
	std::string get_settings(const std::string &request, obs_data_t *data);
	std::string set_settings(const std::string &request, obs_data_t *data);
	std::string record_request(const std::string &request, obs_data_t *data);
	std::string save_replay_request(const std::string &request, obs_data_t *data);
	std::string replay_buffer_request(const std::string &request, obs_data_t *data);
	std::string get_destinations(const std::string &request, obs_data_t *data);
	std::string set_destination(const std::string &request, obs_data_t *data);
	std::string remove_destination_request(const std::string &request, obs_data_t *data);
	// StartStream and StopStream of one destination.
	std::string destination_stream_request(const std::string &request, const std::string &name);
	// The destinations' list as GetDestinations answers it.
	void add_destinations(obs_data_t *data);
	// The destinations' streams as GetStatus shows them.
	void add_destination_status(obs_data_t *data);

	struct SceneHotkey {
		std::string name;
		obs_hotkey_id id;
	};

	void post(std::function<void()> task);
	void tick();
	void check_stream();
	void check_active_scene();
	void sync_scene_hotkeys(const std::optional<std::vector<ControlScene>> &scenes);
	void register_scene_hotkey(const std::string &name, obs_data_array_t *bindings);
	void unregister_scene_hotkeys(bool keep_bindings);
	void load_bindings();
	void save_bindings();
	void queue_save();
	void unregister_hotkeys();

	void start_by_hand(const char *who);
	void stop_by_hand(const char *who);
	void step_scene(int step, const char *who);
	void switch_to_hotkey_scene(obs_hotkey_id id);

	// GetStatus's reply with `extra`'s fields; after a stop request a run
	// still active reads "stopping".
	std::string status_reply(obs_data_t *extra = nullptr, bool stopping = false);
	std::string refuse(const std::string &request, const std::string &text);

	static bool on_start_hotkey(void *data, obs_hotkey_pair_id id, obs_hotkey_t *hotkey, bool pressed);
	static bool on_stop_hotkey(void *data, obs_hotkey_pair_id id, obs_hotkey_t *hotkey, bool pressed);
	static void on_next_hotkey(void *data, obs_hotkey_id id, obs_hotkey_t *hotkey, bool pressed);
	static void on_previous_hotkey(void *data, obs_hotkey_id id, obs_hotkey_t *hotkey, bool pressed);
	static void on_scene_hotkey(void *data, obs_hotkey_id id, obs_hotkey_t *hotkey, bool pressed);
	static void on_bindings_changed(void *data, calldata_t *cd);

	// The recording's hotkeys and requests.
	void register_recording_hotkeys();
	void unregister_recording_hotkeys();
	void load_recording_bindings(config_t *global);
	void save_recording_bindings(config_t *global);
	// Starts or stops the vertical recording (replay: the replay buffer)
	// as `who` asked; what went wrong, or empty. UI thread.
	std::string switch_recording(bool replay, bool start, const char *who);
	void save_replay_by_hand(const char *who);
	// GetStatus's recording and replay fields.
	void add_recording_status(obs_data_t *data);
	static bool on_start_recording_hotkey(void *data, obs_hotkey_pair_id id, obs_hotkey_t *hotkey, bool pressed);
	static bool on_stop_recording_hotkey(void *data, obs_hotkey_pair_id id, obs_hotkey_t *hotkey, bool pressed);
	static void on_save_replay_hotkey(void *data, obs_hotkey_id id, obs_hotkey_t *hotkey, bool pressed);
	static bool on_start_replay_hotkey(void *data, obs_hotkey_pair_id id, obs_hotkey_t *hotkey, bool pressed);
	static bool on_stop_replay_hotkey(void *data, obs_hotkey_pair_id id, obs_hotkey_t *hotkey, bool pressed);

	const ControlHooks hooks;
	// Receiver of queued work; deleting it drops what is still queued.
	std::unique_ptr<QObject> context;
	QTimer *timer = nullptr;
	bool started = false;
	// The host is exiting: no more saves, events or requests.
	bool remote_stopped = false;

	// Read by hotkey callbacks on other threads: the stream was active at
	// the last look (a start or stop decided on it is checked again on the
	// UI thread).
	std::atomic<bool> stream_active{false};
	std::atomic<bool> save_queued{false};

	obs_hotkey_pair_id stream_pair = OBS_INVALID_HOTKEY_PAIR_ID;
	obs_hotkey_pair_id recording_pair = OBS_INVALID_HOTKEY_PAIR_ID;
	obs_hotkey_id save_replay_hotkey = OBS_INVALID_HOTKEY_ID;
	obs_hotkey_pair_id replay_pair = OBS_INVALID_HOTKEY_PAIR_ID;
	// The recording and the replay buffer were active at the last look
	// (hotkey threads read them).
	std::atomic<bool> recording_active{false};
	std::atomic<bool> replay_active{false};
	obs_hotkey_id next_hotkey = OBS_INVALID_HOTKEY_ID;
	obs_hotkey_id previous_hotkey = OBS_INVALID_HOTKEY_ID;
	std::vector<SceneHotkey> scene_hotkeys;
	// Bindings of scenes that have no hotkey right now (read from the file,
	// or kept while the runtime is rebuilt); at most max_kept_bindings.
	std::map<std::string, OBSDataArrayAutoRelease> kept_bindings;
	// The scene names the hotkeys follow; empty while the list is unknown.
	std::optional<std::vector<std::string>> known_scenes;
	OBSSignal bindings_changed_signal;

	RateWindow rate;
	// Each destination's rate, by name.
	std::map<std::string, RateWindow> destination_rates;
	// When the current run was first seen active (host clock).
	uint64_t run_started_ns = 0;
	StreamState last_state = StreamState::stopped;
	std::optional<std::string> last_active_scene;
};

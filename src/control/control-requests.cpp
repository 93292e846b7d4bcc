// The obs-websocket vendor's requests: one table of names and the members
// that answer them, the names registered with obs-websocket from it.

#include "control/control-center.hpp"

#include "base/module-log.hpp"

const std::vector<ControlCenter::Request> &ControlCenter::requests()
{
	static const std::vector<Request> table = {
		{"GetStatus", &ControlCenter::get_status},
		{"StartStream", &ControlCenter::stream_request},
		{"StopStream", &ControlCenter::stream_request},
		{"ToggleStream", &ControlCenter::stream_request},
		{"GetScenes", &ControlCenter::get_scenes},
		{"SetActiveScene", &ControlCenter::set_active_scene},
		{"GetSettings", &ControlCenter::get_settings},
		{"SetSettings", &ControlCenter::set_settings},
		{"StartRecord", &ControlCenter::record_request},
		{"StopRecord", &ControlCenter::record_request},
		{"SaveReplay", &ControlCenter::save_replay_request},
		{"StartReplayBuffer", &ControlCenter::replay_buffer_request},
		{"StopReplayBuffer", &ControlCenter::replay_buffer_request},
	};
	return table;
}

std::vector<std::string> ControlCenter::request_names()
{
	std::vector<std::string> names;
	for (const Request &entry : requests())
		names.emplace_back(entry.name);
	return names;
}

std::string ControlCenter::handle_request(const std::string &request, obs_data_t *data)
{
	for (const Request &entry : requests())
		if (request == entry.name)
			return (this->*entry.answer)(request, data);
	// obs-websocket answers names it does not know itself; this is a
	// request registered here without an entry.
	return refuse(request, "Request " + request + " is not handled");
}

std::string ControlCenter::get_status(const std::string &, obs_data_t *)
{
	check_stream();
	return status_reply();
}

std::string ControlCenter::stream_request(const std::string &request, obs_data_t *)
{
	const std::optional<OutputReading> reading = hooks.read_stream();
	if (!reading)
		return refuse(request, "The vertical canvas is not running — see the OBS log");
	const bool start = request == "StartStream" || (request == "ToggleStream" && !reading->active);
	if (start && !reading->active) {
		nb_log(LOG_INFO, "Vertical stream start requested by obs-websocket");
		if (!hooks.start_stream()) {
			const std::optional<OutputReading> after = hooks.read_stream();
			const std::string problem = after && !after->problem.empty()
							    ? after->problem
							    : "The vertical stream did not start — see the OBS log";
			check_stream();
			return refuse(request, problem);
		}
	} else if (!start && reading->active) {
		nb_log(LOG_INFO, "Vertical stream stop requested by obs-websocket");
		hooks.stop_stream();
	}
	check_stream();
	OBSDataAutoRelease extra = obs_data_create();
	obs_data_set_bool(extra, "started", start);
	return status_reply(extra, !start);
}

std::string ControlCenter::get_scenes(const std::string &request, obs_data_t *)
{
	const std::optional<std::vector<ControlScene>> scenes = hooks.scenes();
	if (!scenes)
		return refuse(request, "The vertical scenes are not loaded yet");
	OBSDataArrayAutoRelease list = obs_data_array_create();
	for (const ControlScene &scene : *scenes) {
		OBSDataAutoRelease item = obs_data_create();
		obs_data_set_string(item, "sceneName", scene.name.c_str());
		obs_data_set_string(item, "sourceName", scene.source.c_str());
		obs_data_set_bool(item, "sourceMissing", scene.source_missing);
		obs_data_array_push_back(list, item);
	}
	OBSDataAutoRelease reply = obs_data_create();
	obs_data_set_array(reply, "scenes", list);
	obs_data_set_string(reply, "activeScene", hooks.active_scene().c_str());
	return json_of(reply);
}

std::string ControlCenter::set_active_scene(const std::string &request, obs_data_t *data)
{
	std::string requested;
	if (obs_data_item_t *item = obs_data_item_byname(data, "sceneName")) {
		if (obs_data_item_gettype(item) == OBS_DATA_STRING)
			requested = obs_data_item_get_string(item);
		obs_data_item_release(&item);
	}
	const char *name = requested.c_str();
	if (!*name)
		return refuse(request, "SetActiveScene needs sceneName: the name of a vertical scene");
	const std::optional<std::vector<ControlScene>> scenes = hooks.scenes();
	if (!scenes)
		return refuse(request, "The vertical scenes are not loaded yet");
	bool found = false;
	// Whole strings: the name as the request gave it (a NUL inside one is
	// refused before this, see request_data_problem).
	for (const ControlScene &scene : *scenes)
		found = found || scene.name == requested;
	if (!found)
		return refuse(request, std::string("No vertical scene named '") + name + "'");
	if (!hooks.set_active_scene(name))
		return refuse(request, std::string("Vertical scene '") + name + "' could not be made active");
	nb_log(LOG_INFO, "Vertical scene switched to '%s' by obs-websocket", name);
	check_active_scene();
	OBSDataAutoRelease reply = obs_data_create();
	obs_data_set_string(reply, "activeScene", hooks.active_scene().c_str());
	return json_of(reply);
}

std::string ControlCenter::get_settings(const std::string &, obs_data_t *)
{
	OBSDataAutoRelease reply = obs_data_create();
	settings_to_data(hooks.read_settings(), reply);
	return json_of(reply);
}

std::string ControlCenter::set_settings(const std::string &request, obs_data_t *data)
{
	const SettingsUpdate update = update_settings_from(hooks.read_settings(), data);
	if (!update.error.empty())
		return refuse(request, update.error);
	hooks.apply_settings(update.settings);
	std::string fields;
	for (const std::string &field : update.changed)
		fields += (fields.empty() ? "" : ", ") + field;
	nb_log(LOG_INFO, "Settings changed by obs-websocket: %s", fields.c_str());
	OBSDataAutoRelease reply = obs_data_create();
	obs_data_set_string(reply, "changed", fields.c_str());
	obs_data_set_bool(reply, "appliesAtNextRebuild", update.needs_rebuild);
	OBSDataAutoRelease settings = obs_data_create();
	settings_to_data(hooks.read_settings(), settings);
	obs_data_set_obj(reply, "settings", settings);
	return json_of(reply);
}

std::string ControlCenter::record_request(const std::string &request, obs_data_t *)
{
	const std::optional<RecordingStatus> status = hooks.read_recording ? hooks.read_recording() : std::nullopt;
	if (!status)
		return refuse(request, "The vertical canvas is not running — see the OBS log");
	const bool active = status->phase == RecordingPhase::active;
	if (request == "StartRecord" && !active) {
		nb_log(LOG_INFO, "Vertical recording start requested by obs-websocket");
		if (!hooks.start_recording()) {
			const std::optional<RecordingStatus> after = hooks.read_recording();
			return refuse(request, after && !after->error.empty()
						       ? after->error
						       : "The vertical recording did not start — see the OBS log");
		}
	} else if (request == "StopRecord" && active) {
		nb_log(LOG_INFO, "Vertical recording stop requested by obs-websocket");
		hooks.stop_recording();
	}
	const std::optional<RecordingStatus> after = hooks.read_recording();
	recording_active = after && after->phase == RecordingPhase::active;
	OBSDataAutoRelease extra = obs_data_create();
	obs_data_set_bool(extra, "recordStarted", request == "StartRecord");
	return status_reply(extra);
}

std::string ControlCenter::save_replay_request(const std::string &request, obs_data_t *)
{
	const std::optional<RecordingStatus> replay = hooks.read_replay ? hooks.read_replay() : std::nullopt;
	if (!replay)
		return refuse(request, "The vertical canvas is not running — see the OBS log");
	if (replay->phase != RecordingPhase::active || !hooks.save_replay())
		return refuse(request, "The vertical replay buffer is not running — start it in the dock first");
	nb_log(LOG_INFO, "Vertical replay save requested by obs-websocket");
	OBSDataAutoRelease extra = obs_data_create();
	obs_data_set_bool(extra, "saveRequested", true);
	return status_reply(extra);
}

std::string ControlCenter::replay_buffer_request(const std::string &request, obs_data_t *)
{
	const std::optional<RecordingStatus> status = hooks.read_replay ? hooks.read_replay() : std::nullopt;
	if (!status || !hooks.start_replay || !hooks.stop_replay)
		return refuse(request, "The vertical canvas is not running — see the OBS log");
	const bool start = request == "StartReplayBuffer";
	const bool active = status->phase == RecordingPhase::active;
	if (start && !active) {
		nb_log(LOG_INFO, "Vertical replay buffer start requested by obs-websocket");
		if (!hooks.start_replay()) {
			const std::optional<RecordingStatus> after = hooks.read_replay();
			return refuse(request, after && !after->error.empty()
						       ? after->error
						       : "The vertical replay buffer did not start — see the OBS log");
		}
	} else if (!start && active) {
		nb_log(LOG_INFO, "Vertical replay buffer stop requested by obs-websocket");
		hooks.stop_replay();
	}
	const std::optional<RecordingStatus> after = hooks.read_replay();
	replay_active = after && after->phase == RecordingPhase::active;
	OBSDataAutoRelease extra = obs_data_create();
	obs_data_set_bool(extra, "replayBufferStarted", start);
	return status_reply(extra);
}

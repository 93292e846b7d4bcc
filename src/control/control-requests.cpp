// The obs-websocket vendor's requests: one table of names and the members
// that answer them, the names registered with obs-websocket from it.

#include "control/control-center.hpp"

#include "base/module-log.hpp"

// Built on the first call and shared from then on. Several names may lead to one member, which
// tells them apart by comparing the request's name. Such a name must be spelled the same here and
// in the member: stream_request, record_request and replay_buffer_request treat a name they do not
// recognise as a stop.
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
		{"GetDestinations", &ControlCenter::get_destinations},
		{"SetDestination", &ControlCenter::set_destination},
		{"RemoveDestination", &ControlCenter::remove_destination_request},
	};
	return table;
}

// Taken from the table, so a new entry there needs no second list of names.
std::vector<std::string> ControlCenter::request_names()
{
	std::vector<std::string> names;
	for (const Request &entry : requests())
		names.emplace_back(entry.name);
	return names;
}

std::string ControlCenter::handle_request(const std::string &request, obs_data_t *data)
{
	// Names are compared whole and with case. The member gets the name along with the data, since
	// one member may answer several requests.
	for (const Request &entry : requests())
		if (request == entry.name)
			return (this->*entry.answer)(request, data);
	// obs-websocket answers names it does not know itself; this is a
	// request registered here without an entry.
	return refuse(request, "Request " + request + " is not handled");
}

std::string ControlCenter::get_status(const std::string &, obs_data_t *)
{
	// Runs before the reply is built, as in the stream requests below.
	check_stream();
	return status_reply();
}

namespace {

// The settings as remote control sees them (the defaults without a hook).
ControlSettings current_settings(const ControlHooks &hooks)
{
	// Without the hook, names are checked against default settings instead of the call failing.
	return hooks.read_settings ? hooks.read_settings() : ControlSettings{};
}

// An enabled destination whose stream is not active.
bool some_enabled_idle(const std::vector<DestinationReading> &readings)
{
	// Disabled destinations do not count, so an idle one that is switched off never causes another
	// start.
	for (const DestinationReading &each : readings)
		if (each.enabled && !each.reading.active)
			return true;
	return false;
}

// Unlike some_enabled_idle this counts disabled destinations too, so a stream whose destination
// was disabled while it ran can still be stopped.
bool some_active(const std::vector<DestinationReading> &readings)
{
	for (const DestinationReading &each : readings)
		if (each.reading.active)
			return true;
	return false;
}

} // namespace

// Answers StartStream, StopStream and ToggleStream. The first two may name a destination and are
// then passed to destination_stream_request; otherwise all destinations are meant. read_stream,
// start_stream and stop_stream are called without a test, so they must be filled in before a
// request arrives.
std::string ControlCenter::stream_request(const std::string &request, obs_data_t *data)
{
	const std::optional<OutputReading> reading = hooks.read_stream();
	if (!reading)
		return refuse(request, "The vertical canvas is not running — see the OBS log");
	// ToggleStream does not look at "destination": it acts on the streams as a whole, whatever the
	// field says.
	if (request != "ToggleStream") {
		const DestinationChoice choice =
			destination_choice_from(data, "destination", false, current_settings(hooks));
		if (!choice.error.empty())
			return refuse(request, choice.error);
		if (!choice.name.empty())
			return destination_stream_request(request, choice.name);
	}
	const std::vector<DestinationReading> destinations =
		hooks.read_destinations ? hooks.read_destinations() : std::vector<DestinationReading>{};
	// A toggle goes by the reading of read_stream alone. If that one is inactive while another
	// destination still runs, the toggle starts and does not stop.
	const bool start = request == "StartStream" || (request == "ToggleStream" && !reading->active);
	// A start is also passed on when the stream is already active but an enabled destination is
	// idle. With two destinations enabled and one live, StartStream still calls start_stream to
	// bring up the other.
	if (start && (!reading->active || some_enabled_idle(destinations))) {
		nb_log(LOG_INFO, "Vertical stream start requested by obs-websocket");
		if (!hooks.start_stream()) {
			// Read again because `reading` dates from before the attempt and cannot hold the
			// reason it failed. When the new reading gives none, the user is sent to the log.
			const std::optional<OutputReading> after = hooks.read_stream();
			const std::string problem = after && !after->problem.empty()
							    ? after->problem
							    : "The vertical stream did not start — see the OBS log";
			// A failed start may have changed the readings as well, so this runs before the
			// refusal too.
			check_stream();
			return refuse(request, problem);
		}
	} else if (!start && (reading->active || some_active(destinations))) {
		nb_log(LOG_INFO, "Vertical stream stop requested by obs-websocket");
		hooks.stop_stream();
	}
	check_stream();
	OBSDataAutoRelease extra = obs_data_create();
	// Tells which way the request went, not whether a hook was called: a StartStream with
	// everything already running also answers true.
	obs_data_set_bool(extra, "started", start);
	return status_reply(extra, !start);
}

// Starts or stops one destination, whose name stream_request has already found in the settings.
// Asking for the state it is already in calls no hook and still gets a normal status reply.
std::string ControlCenter::destination_stream_request(const std::string &request, const std::string &name)
{
	if (!hooks.read_destinations || !hooks.start_destination || !hooks.stop_destination)
		return refuse(request, "The vertical canvas is not running — see the OBS log");
	// Asks the hook anew on each call, so it gives the state before the start and, after a
	// failure, the fresh problem text.
	const auto reading_of = [&]() -> std::optional<DestinationReading> {
		for (const DestinationReading &each : hooks.read_destinations())
			if (each.name == name)
				return each;
		return std::nullopt;
	};
	const std::optional<DestinationReading> before = reading_of();
	// The settings can name a destination that has no stream reading yet, so the name check made
	// earlier does not cover this.
	if (!before)
		return refuse(request, "The stream to '" + name + "' is not set up yet — see the OBS log");
	// A toggle never gets here, so anything but StartStream is a stop.
	const bool start = request == "StartStream";
	if (start && !before->reading.active) {
		nb_log(LOG_INFO, "Vertical stream to '%s' start requested by obs-websocket", name.c_str());
		if (!hooks.start_destination(name)) {
			const std::optional<DestinationReading> after = reading_of();
			check_stream();
			return refuse(request,
				      after && !after->problem.empty()
					      ? after->problem
					      : "The stream to '" + name + "' did not start — see the OBS log");
		}
	} else if (!start && before->reading.active) {
		nb_log(LOG_INFO, "Vertical stream to '%s' stop requested by obs-websocket", name.c_str());
		hooks.stop_destination(name);
	}
	check_stream();
	OBSDataAutoRelease extra = obs_data_create();
	obs_data_set_bool(extra, "started", start);
	// "destination" is the first destination's server in every status reply.
	obs_data_set_string(extra, "destinationName", name.c_str());
	return status_reply(extra);
}

// Lists the destinations of the settings in their order and joins each with its reading by name.
// The key is shown only as whether it is set.
void ControlCenter::add_destinations(obs_data_t *data)
{
	const ControlSettings settings = current_settings(hooks);
	const std::vector<DestinationReading> readings = hooks.read_destinations ? hooks.read_destinations()
										 : std::vector<DestinationReading>{};
	OBSDataArrayAutoRelease list = obs_data_array_create();
	for (const DestinationSettings &destination : settings.destinations) {
		OBSDataAutoRelease item = obs_data_create();
		obs_data_set_string(item, "name", destination.name.c_str());
		// Masked by read_settings, as GetStatus shows it.
		obs_data_set_string(item, "server", destination.server.c_str());
		obs_data_set_bool(item, "hasStreamKey", !destination.stream_key.empty());
		obs_data_set_bool(item, "enabled", destination.enabled);
		obs_data_set_string(item, "audio", audio_choice_name(destination.audio));
		obs_data_set_int(item, "videoBitrate", destination.video_bitrate);
		// Stays in place for a destination without a reading, so it is listed as stopped instead
		// of being left out.
		DestinationState state = DestinationState::stopped;
		for (const DestinationReading &each : readings)
			if (each.name == destination.name)
				state = derive_destination_state(each.reading.active, each.stopping,
								 each.reading.reconnecting,
								 each.reading.connect_time_ms, !each.problem.empty());
		obs_data_set_string(item, "state", destination_state_name(state));
		obs_data_array_push_back(list, item);
	}
	obs_data_set_array(data, "destinations", list);
}

// Goes by the readings, not the settings, so a destination without a reading is absent here
// although add_destinations would list it. Both write the same "destinations" field, so one reply
// can carry only one of the two lists.
void ControlCenter::add_destination_status(obs_data_t *data)
{
	const std::vector<DestinationReading> readings = hooks.read_destinations ? hooks.read_destinations()
										 : std::vector<DestinationReading>{};
	OBSDataArrayAutoRelease list = obs_data_array_create();
	for (const DestinationReading &each : readings) {
		const OutputReading &r = each.reading;
		const DestinationState state = derive_destination_state(r.active, each.stopping, r.reconnecting,
									r.connect_time_ms, !each.problem.empty());
		const auto rate_of = destination_rates.find(each.name);
		OBSDataAutoRelease item = obs_data_create();
		obs_data_set_string(item, "name", each.name.c_str());
		obs_data_set_string(item, "state", destination_state_name(state));
		// The rate is given only for a live stream with a rate window. A stream that is
		// reconnecting reports 0, even if its window still holds samples from before the break.
		obs_data_set_int(item, "kbps",
				 state == DestinationState::live && rate_of != destination_rates.end()
					 ? rate_of->second.kbps()
					 : 0);
		obs_data_set_int(item, "droppedFrames", r.dropped_frames);
		obs_data_set_int(item, "reconnects", r.reconnects);
		obs_data_set_int(item, "totalBytes", static_cast<long long>(r.total_bytes));
		obs_data_set_string(item, "problem", each.problem.c_str());
		obs_data_array_push_back(list, item);
	}
	obs_data_set_array(data, "destinations", list);
}

std::string ControlCenter::get_destinations(const std::string &, obs_data_t *)
{
	OBSDataAutoRelease reply = obs_data_create();
	add_destinations(reply);
	return json_of(reply);
}

// Tries the edit on a copy of the settings first, so a full list is refused before the hook is
// called. The hook then gets the edit, not the copy, because the servers in the copy are masked.
std::string ControlCenter::set_destination(const std::string &request, obs_data_t *data)
{
	const DestinationEditRead read = destination_edit_from(data);
	if (!read.error.empty())
		return refuse(request, read.error);
	ControlSettings check = current_settings(hooks);
	// Must be found out before the edit is applied: afterwards the new destination is in the copy
	// and the answer would be false every time.
	const bool created = !find_destination(check, read.edit.name);
	if (const std::string error = apply_destination_edit(check, read.edit); !error.empty())
		return refuse(request, error);
	if (!hooks.set_destination)
		return refuse(request, "The vertical canvas is not running — see the OBS log");
	// Storing can still fail after the trial run has passed, so the hook's own error is reported
	// as well.
	if (const std::string error = hooks.set_destination(read.edit); !error.empty())
		return refuse(request, error);
	nb_log(LOG_INFO, "Destination '%s' %s by obs-websocket", read.edit.name.c_str(), created ? "added" : "changed");
	OBSDataAutoRelease reply = obs_data_create();
	obs_data_set_string(reply, "name", read.edit.name.c_str());
	obs_data_set_bool(reply, "created", created);
	// Reads the settings again through the hook, so the list shows the state after the change.
	add_destinations(reply);
	return json_of(reply);
}

// Checks in two steps on a copy: the name must belong to a destination, and that destination must
// be removable. Only then is the hook asked to remove the real one.
std::string ControlCenter::remove_destination_request(const std::string &request, obs_data_t *data)
{
	ControlSettings check = current_settings(hooks);
	const DestinationChoice choice = destination_choice_from(data, "name", true, check);
	if (!choice.error.empty())
		return refuse(request, choice.error);
	// Calls the free function on the copy, which refuses the first destination. A member named
	// remove_destination would hide it here.
	if (const std::string error = remove_destination(check, choice.name); !error.empty())
		return refuse(request, error);
	if (!hooks.remove_destination)
		return refuse(request, "The vertical canvas is not running — see the OBS log");
	if (const std::string error = hooks.remove_destination(choice.name); !error.empty())
		return refuse(request, error);
	nb_log(LOG_INFO, "Destination '%s' removed by obs-websocket", choice.name.c_str());
	OBSDataAutoRelease reply = obs_data_create();
	obs_data_set_string(reply, "removed", choice.name.c_str());
	add_destinations(reply);
	return json_of(reply);
}

std::string ControlCenter::get_scenes(const std::string &request, obs_data_t *)
{
	const std::optional<std::vector<ControlScene>> scenes = hooks.scenes();
	// No list at all means the scenes are not restored yet. A restored list with no scenes is a
	// normal answer with an empty array.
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

// A sceneName that is missing, empty or not a text gets the same refusal. The name must then match
// a listed scene exactly before the hook is called.
std::string ControlCenter::set_active_scene(const std::string &request, obs_data_t *data)
{
	std::string requested;
	if (obs_data_item_t *item = obs_data_item_byname(data, "sceneName")) {
		if (obs_data_item_gettype(item) == OBS_DATA_STRING)
			requested = obs_data_item_get_string(item);
		// The lookup by name returned a reference that has to be given back, whatever type the
		// value had.
		obs_data_item_release(&item);
	}
	// Points into `requested`, which must therefore stay unchanged until the end of the method.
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
	// A listed scene can still fail to become active; the refusal then leaves out the log line and
	// check_active_scene.
	if (!hooks.set_active_scene(name))
		return refuse(request, std::string("Vertical scene '") + name + "' could not be made active");
	nb_log(LOG_INFO, "Vertical scene switched to '%s' by obs-websocket", name);
	check_active_scene();
	OBSDataAutoRelease reply = obs_data_create();
	// Read back from the hook instead of repeating the request, so the reply names the scene that
	// is active now.
	obs_data_set_string(reply, "activeScene", hooks.active_scene().c_str());
	return json_of(reply);
}

std::string ControlCenter::get_settings(const std::string &, obs_data_t *)
{
	OBSDataAutoRelease reply = obs_data_create();
	settings_to_data(hooks.read_settings(), reply);
	return json_of(reply);
}

// The whole request is checked by update_settings_from before apply_settings is called, so one bad
// field means nothing is applied.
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
	// True as soon as one changed field waits for the next build of the runtime; the other fields
	// in the same request do not alter it.
	obs_data_set_bool(reply, "appliesAtNextRebuild", update.needs_rebuild);
	OBSDataAutoRelease settings = obs_data_create();
	// Read again after applying, so the reply shows what is in force and not merely what was asked
	// for.
	settings_to_data(hooks.read_settings(), settings);
	obs_data_set_obj(reply, "settings", settings);
	return json_of(reply);
}

std::string ControlCenter::record_request(const std::string &request, obs_data_t *)
{
	const bool start = request == "StartRecord";
	// The first argument picks the output: false is the recording, true the replay buffer. An
	// empty text means it worked. The last argument names who asked.
	const std::string problem = switch_recording(false, start, "obs-websocket");
	if (!problem.empty())
		return refuse(request, problem);
	OBSDataAutoRelease extra = obs_data_create();
	obs_data_set_bool(extra, "recordStarted", start);
	return status_reply(extra);
}

std::string ControlCenter::save_replay_request(const std::string &request, obs_data_t *)
{
	const std::optional<RecordingStatus> replay = hooks.read_replay ? hooks.read_replay() : std::nullopt;
	if (!replay)
		return refuse(request, "The vertical canvas is not running — see the OBS log");
	// The phase is tested first, so save_replay is called only for an active buffer. A false from
	// the hook gives the same refusal, which covers a buffer that ended in between.
	if (replay->phase != RecordingPhase::active || !hooks.save_replay())
		return refuse(request, "The vertical replay buffer is not running — start it in the dock first");
	nb_log(LOG_INFO, "Vertical replay save requested by obs-websocket");
	OBSDataAutoRelease extra = obs_data_create();
	// Says that the save was asked for; nothing here checks that a file was written.
	obs_data_set_bool(extra, "saveRequested", true);
	return status_reply(extra);
}

std::string ControlCenter::replay_buffer_request(const std::string &request, obs_data_t *)
{
	const bool start = request == "StartReplayBuffer";
	// Same path as record_request, with true choosing the replay buffer. Any name but
	// StartReplayBuffer leads to a stop.
	const std::string problem = switch_recording(true, start, "obs-websocket");
	if (!problem.empty())
		return refuse(request, problem);
	OBSDataAutoRelease extra = obs_data_create();
	obs_data_set_bool(extra, "replayBufferStarted", start);
	return status_reply(extra);
}

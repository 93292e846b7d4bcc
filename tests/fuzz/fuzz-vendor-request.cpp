// A vendor request's data as obs-websocket could hand it: the check every
// request passes, then what the handlers read of an accepted one (the
// settings update, a scene name). Deep nesting, huge strings, wrong types.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <obs.hpp>

#include "control/control-logic.hpp"
#include "control/request-data.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The host hands text that ends at its first NUL.
	const std::string text(reinterpret_cast<const char *>(data), size);
	const std::string problem = request_data_problem(text.c_str());
	if (!problem.empty())
		return 0;
	if (json_nesting_depth(text.c_str(), max_request_depth) > max_request_depth)
		__builtin_trap();

	OBSDataAutoRelease request = obs_data_create_from_json(text.c_str());
	if (!request)
		return 0;
	const SettingsUpdate update = update_settings_from(ControlSettings{}, request);
	if (update.error.empty() && update.changed.empty())
		__builtin_trap(); // an accepted update changes something
	OBSDataAutoRelease reply = obs_data_create();
	settings_to_data(update.settings, reply);
	if (!obs_data_get_json(reply))
		__builtin_trap();
	const std::string name = obs_data_get_string(request, "sceneName");
	const std::string error = error_reply("No vertical scene named '" + name + "'");
	OBSDataAutoRelease parsed = obs_data_create_from_json(error.c_str());
	if (!parsed)
		__builtin_trap();
	return 0;
}

// A vendor request's data as obs-websocket could hand it: the check every
// request passes, then what the handlers read of an accepted one (the
// settings update, a destination's edit or name, a scene name). Deep nesting, huge strings, wrong types.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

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
	// The destinations' requests: an accepted edit applies, a refused one
	// changes nothing, and a choice names a destination or is refused.
	VerticalSettings settings;
	const DestinationEditRead edit = destination_edit_from(request);
	if (edit.error.empty()) {
		if (edit.edit.name.empty())
			__builtin_trap();
		if (apply_destination_edit(settings, edit.edit).empty() && !find_destination(settings, edit.edit.name))
			__builtin_trap();
	} else if (settings.destinations.size() != 1) {
		__builtin_trap();
	}
	for (const auto &[field, required] : {std::pair{"name", true}, std::pair{"destination", false}}) {
		const DestinationChoice choice = destination_choice_from(request, field, required, settings);
		if (choice.error.empty() && !choice.name.empty() && !find_destination(settings, choice.name))
			__builtin_trap();
		if (!choice.error.empty() && !choice.name.empty())
			__builtin_trap();
	}
	const std::string name = obs_data_get_string(request, "sceneName");
	const std::string error = error_reply("No vertical scene named '" + name + "'");
	OBSDataAutoRelease parsed = obs_data_create_from_json(error.c_str());
	if (!parsed)
		__builtin_trap();
	return 0;
}

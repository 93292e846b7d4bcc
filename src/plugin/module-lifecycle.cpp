#include "plugin/module-lifecycle.hpp"

#include <obs-frontend-api.h>
#include <obs-module.h>

#include "canvas/framing-fill.hpp"
#include "config/config-store.hpp"
#include "config/settings-file.hpp"
#include "mux/destination.hpp"
#include "mux/mux-output.hpp"
#include "output/stream-error-box.hpp"
#include "plugin/control-wiring.hpp"
#include "plugin/frontend-events.hpp"
#include "base/module-handle.hpp"
#include "base/module-log.hpp"
#include "base/module-text.hpp"
#include "base/defaults.hpp"
#include "base/version.hpp"
#include "plugin/runtime-assembly.hpp"
#include "plugin/runtime.hpp"
#include "ui/settings-dialog.hpp"

namespace {

constexpr const char *separator = "============================================================";

void log_settings_summary()
{
	const VerticalSettings settings = load_vertical_settings();
	nb_log(LOG_INFO, "Canvas : %ux%u @ %u/%u fps", settings.canvas_width, settings.canvas_height, settings.fps_num,
	       settings.fps_den);
	nb_log(LOG_INFO, "RTMP : %s", masked_url(settings.destinations[0].server).c_str());
	nb_log(LOG_INFO, "Bitrate: %u kbps", settings.video_bitrate);
	nb_log(LOG_INFO, "Auto-start with main: %s", settings.auto_start_with_main ? "yes" : "no");
}

// One box for the settings files that could not be read whole, each named
// with the copy kept of it.
void show_damaged_files_box(const std::vector<DamagedFileNotice> &files)
{
	std::string text;
	for (const DamagedFileNotice &file : files) {
		std::string one = module_text("SettingsDamaged.Text");
		for (const auto &[mark, value] :
		     {std::pair<std::string, std::string>{"%1", file.path},
		      {"%2", file.copy_path.empty() ? module_text("SettingsDamaged.NoCopy") : file.copy_path}})
			if (const size_t at = one.find(mark); at != std::string::npos)
				one.replace(at, mark.size(), value);
		text += (text.empty() ? "" : "\n\n") + one;
	}
	post_error_box(module_text("SettingsDamaged.Title"), text);
}

// No parent named: the dialog takes the host's main window. What it saves
// goes to the runtime and the profile file.
void open_settings_from_tools_menu(void *data)
{
	Runtime::assert_ui_thread();
	Runtime *runtime = static_cast<Runtime *>(data);
	open_settings_dialog(nullptr, [runtime] { save_settings(*runtime); });
}

} // namespace

bool module_load(Runtime &runtime)
{
	Runtime::assert_ui_thread();
	allow_message_boxes();
	blog(LOG_INFO, "%s", separator);
	nb_log(LOG_INFO, "Loading version %s", module_version);
	blog(LOG_INFO, "%s", separator);

	register_vertical_mux_output();
	nb_log(LOG_INFO, "Registered output type: %s", vertical_mux_output_id);
	char *blur_effect = obs_find_module_file(module_handle(), framing_blur_effect_file);
	if (!blur_effect)
		nb_log(LOG_WARNING, "Data file '%s' not found — blurred fills show their colour",
		       framing_blur_effect_file);
	register_framing_fill_source(blur_effect ? blur_effect : "");
	bfree(blur_effect);

	open_global_config();
	open_profile_config();

	// Without a canvas the module still loads: the settings stay reachable
	// from the Tools menu, and the next profile switch builds again.
	if (!create_runtime_from_current_profile(runtime))
		nb_log(LOG_ERROR, "Runtime init failed — the vertical canvas is off until the next profile switch");

	obs_frontend_add_event_callback(on_frontend_event, &runtime);
	runtime.event_callback_registered = true;
	obs_frontend_add_tools_menu_item(module_text("StreamingSettings"), open_settings_from_tools_menu, &runtime);

	nb_log(LOG_INFO, "Loaded successfully");
	log_settings_summary();
	blog(LOG_INFO, "%s", separator);
	return true;
}

void module_post_load(Runtime &runtime)
{
	start_remote_control(runtime);
	// The main window is up: the files read damaged so far are told in one
	// box, those read later (a profile switch) as they are read.
	set_damaged_file_listener(show_damaged_files_box);
}

void module_unload(Runtime &runtime)
{
	nb_log(LOG_INFO, "Unloading");
	// From here on no box opens, and nothing queued for the UI thread runs
	// after this module's code is gone.
	stop_message_boxes();
	set_damaged_file_listener(nullptr);
	end_remote_control(runtime);
	if (runtime.event_callback_registered) {
		if (!runtime.frontend_gone())
			obs_frontend_remove_event_callback(on_frontend_event, &runtime);
		runtime.event_callback_registered = false;
	}

	destroy_runtime(runtime);
	forget_dock(runtime);

	if (config_t *global = global_config(); global && !save_config_file(global))
		nb_log(LOG_WARNING, "Failed to save global config");
	if (config_t *profile = profile_config(); profile && !save_config_file(profile))
		nb_log(LOG_WARNING, "Failed to save profile config");
	close_config_files();

	nb_log(LOG_INFO, "Unloaded");
}

#include "plugin/runtime.hpp"

#include "config/config-store.hpp"
#include "plugin/module-log.hpp"

std::recursive_mutex &runtime_mutex()
{
	static std::recursive_mutex mutex;
	return mutex;
}

bool create_runtime_from_current_profile()
{
	return true;
}

void destroy_runtime() {}

void apply_settings_to_output() {}

void save_settings()
{
	std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
	apply_settings_to_output();
	config_t *profile = profile_config();
	if (profile && !save_config_file(profile))
		nb_log(LOG_WARNING, "Failed to save profile config");
}

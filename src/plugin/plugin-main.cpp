// The module's ten entry points, the only symbols it exports.

#include <obs-module.h>
#include <util/text-lookup.h>

#include "base/module-handle.hpp"
#include "base/module-text.hpp"
#include "plugin/module-lifecycle.hpp"

namespace {
lookup_t *locale_lookup = nullptr;
}

extern "C" {

MODULE_EXPORT void obs_module_set_pointer(obs_module_t *module)
{
	set_module_handle(module);
}

MODULE_EXPORT uint32_t obs_module_ver(void)
{
	return module_api_version;
}

MODULE_EXPORT const char *obs_module_name(void)
{
	return module_display_name;
}

MODULE_EXPORT const char *obs_module_description(void)
{
	return module_description_text;
}

MODULE_EXPORT void obs_module_set_locale(const char *locale)
{
	set_module_texts(nullptr);
	if (locale_lookup)
		text_lookup_destroy(locale_lookup);
	locale_lookup = obs_module_load_locale(module_handle(), "en-US", locale);
	set_module_texts(locale_lookup);
}

MODULE_EXPORT void obs_module_free_locale(void)
{
	set_module_texts(nullptr);
	text_lookup_destroy(locale_lookup);
	locale_lookup = nullptr;
}

MODULE_EXPORT bool obs_module_get_string(const char *lookup_string, const char **translated_string)
{
	return text_lookup_getstr(locale_lookup, lookup_string, translated_string);
}

MODULE_EXPORT bool obs_module_load(void)
{
	return module_load();
}

MODULE_EXPORT void obs_module_post_load(void)
{
	module_post_load();
}

MODULE_EXPORT void obs_module_unload(void)
{
	module_unload();
}

} // extern "C"

// The module's ten entry points, the only symbols it exports.

#include <memory>

#include <obs-module.h>
#include <util/text-lookup.h>

#include "base/module-handle.hpp"
#include "base/module-text.hpp"
#include "plugin/module-lifecycle.hpp"
#include "plugin/runtime.hpp"

namespace {

// The host's C entry points carry no private data: the one runtime of this
// load of the module, made at load and destroyed at unload (UI thread).
std::unique_ptr<Runtime> module_runtime;

} // namespace

extern "C" {

// libobs calls this before the other entry points; loading the texts below needs the handle.
MODULE_EXPORT void obs_module_set_pointer(obs_module_t *module)
{
	set_module_handle(module);
}

MODULE_EXPORT uint32_t obs_module_ver(void)
{
	// Major, minor and patch are packed into one number: 32, 0 and 4 give 0x20000004.
	return module_api_version;
}

MODULE_EXPORT const char *obs_module_name(void)
{
	return module_text("NimbrelVerticalCanvas");
}

MODULE_EXPORT const char *obs_module_description(void)
{
	return module_text("ModuleDescription");
}

MODULE_EXPORT void obs_module_set_locale(const char *locale)
{
	// English is loaded first and the chosen locale laid over it, so a text without a translation
	// stays English. libobs calls this again when the user changes the language.
	set_module_texts(obs_module_load_locale(module_handle(), "en-US", locale));
}

MODULE_EXPORT void obs_module_free_locale(void)
{
	set_module_texts(nullptr);
}

MODULE_EXPORT bool obs_module_get_string(const char *lookup_string, const char **translated_string)
{
	return module_text_lookup(lookup_string, translated_string);
}

MODULE_EXPORT bool obs_module_load(void)
{
	module_runtime = std::make_unique<Runtime>();
	return module_load(*module_runtime);
}

MODULE_EXPORT void obs_module_post_load(void)
{
	if (module_runtime)
		module_post_load(*module_runtime);
}

MODULE_EXPORT void obs_module_unload(void)
{
	if (!module_runtime)
		return;
	module_unload(*module_runtime);
	module_runtime.reset();
}

} // extern "C"

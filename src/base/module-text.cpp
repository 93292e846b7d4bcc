#include "base/module-text.hpp"

#include <mutex>

#include <util/text-lookup.h>

#include "base/module-handle.hpp"

namespace {

std::mutex lookup_mutex;
lookup_t *lookup = nullptr;

void replace_lookup(lookup_t *next)
{
	std::lock_guard<std::mutex> lock(lookup_mutex);
	if (lookup)
		text_lookup_destroy(lookup);
	lookup = next;
}

} // namespace

void load_module_locale(const char *locale)
{
	replace_lookup(obs_module_load_locale(module_handle(), "en-US", locale));
}

void free_module_locale()
{
	replace_lookup(nullptr);
}

void load_module_locale_file(const char *path)
{
	replace_lookup(text_lookup_create(path));
}

bool find_module_text(const char *key, const char **text)
{
	std::lock_guard<std::mutex> lock(lookup_mutex);
	return lookup && text_lookup_getstr(lookup, key, text);
}

extern "C" const char *obs_module_text(const char *key)
{
	const char *text = key;
	find_module_text(key, &text);
	return text;
}

#include "base/module-text.hpp"

#include <atomic>

#include <obs-module.h>

namespace {
std::atomic<lookup_t *> texts{nullptr};
}

void set_module_texts(lookup_t *lookup)
{
	texts.store(lookup);
}

// Declared by the host's module header; defined once here for all our code.
const char *obs_module_text(const char *lookup_string)
{
	const char *text = lookup_string;
	if (lookup_t *lookup = texts.load())
		text_lookup_getstr(lookup, lookup_string, &text);
	return text;
}

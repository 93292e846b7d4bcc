#pragma once

#include <util/text-lookup.h>

// The module's texts in the locale the host chose. The lookup is the module
// entry's (or a test's); it stays theirs. Without one, or for a key it lacks,
// obs_module_text() gives the key itself.
void set_module_texts(lookup_t *lookup);

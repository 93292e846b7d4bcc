#pragma once

#include <obs-module.h>

// The host's handle of this module, set through obs_module_set_pointer.
// Kept apart from the exported entry points so that the module's code can
// live in a library that the tests link too.
obs_module_t *module_handle();
void set_module_handle(obs_module_t *module);

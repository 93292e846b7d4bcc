#pragma once

#include <obs-module.h>

// The module's texts, from data/locale/<locale>.ini over en-US.ini. The host
// loads them through the module's locale entry points; obs_module_text gives
// a text, or its key when no file has it.
void load_module_locale(const char *locale);
void free_module_locale();
bool find_module_text(const char *key, const char **text);
// The texts of one ini file (tests, which run without the module's folder).
void load_module_locale_file(const char *path);

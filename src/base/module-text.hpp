#pragma once

#include <map>
#include <string>
#include <string_view>

typedef struct text_lookup lookup_t;

// The module's user-facing texts, by key, from data/locale/<lang>.ini: the
// host's language where it has the key, else the module's English (built
// into the module from data/locale/en-US.ini, so that a text never shows as
// its key), else the key itself. Safe from any thread; the host changes the
// language only while no window of ours is open.
const char *module_text(const char *key);

// The host's lookup for its current language (obs_module_load_locale);
// takes it over and destroys the one before. Null: English only.
void set_module_texts(lookup_t *lookup);
// A key the host's lookup has; for obs_module_get_string.
bool module_text_lookup(const char *key, const char **text);

// Key="Value" lines of a locale file (the host's format: \n in a value is a
// line break, \" a quote); other lines are skipped. Host free.
std::map<std::string, std::string> parse_locale_text(std::string_view ini);

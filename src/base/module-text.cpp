/*
 * Looks a key up in the host's lookup first, then in the built-in English parsed once on first
 * use, and finally hands back the key itself. One mutex guards the host lookup's pointer, and both
 * the queries and the swap take it. The parser turns locale text into a map and touches no shared
 * state.
 */
#include "base/module-text.hpp"

#include <atomic>
#include <mutex>

#include <util/text-lookup.h>

#include "base/builtin-locale.hpp"

namespace {

std::mutex lookup_mutex;
lookup_t *host_lookup = nullptr;

const std::map<std::string, std::string> &builtin_texts()
{
	static const std::map<std::string, std::string> texts = parse_locale_text(builtin_en_us_ini);
	return texts;
}

std::string_view trim(std::string_view s)
{
	// The carriage return counts as blank, so files with CRLF line ends parse the same.
	while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
		s.remove_prefix(1);
	while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
		s.remove_suffix(1);
	return s;
}

} // namespace

std::map<std::string, std::string> parse_locale_text(std::string_view ini)
{
	std::map<std::string, std::string> texts;
	while (!ini.empty()) {
		const size_t end = ini.find('\n');
		std::string_view line = trim(ini.substr(0, end));
		// A last line without a line break consumes the rest, which ends the loop.
		ini.remove_prefix(end == std::string_view::npos ? ini.size() : end + 1);
		const size_t eq = line.find('=');
		if (eq == std::string_view::npos || line.empty() || line.front() == '#' || line.front() == ';' ||
		    line.front() == '[')
			continue;
		const std::string_view key = trim(line.substr(0, eq));
		std::string_view value = trim(line.substr(eq + 1));
		// The size test keeps a lone quote from passing as both the opening and the closing one.
		if (key.empty() || value.size() < 2 || value.front() != '"' || value.back() != '"')
			continue;
		value = value.substr(1, value.size() - 2);
		std::string text;
		for (size_t i = 0; i < value.size(); i++) {
			// A backslash at the very end has nothing to escape and is kept as it is.
			if (value[i] == '\\' && i + 1 < value.size()) {
				const char next = value[++i];
				text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
			} else {
				text += value[i];
			}
		}
		// A key given twice keeps its later value.
		texts[std::string(key)] = std::move(text);
	}
	return texts;
}

const char *module_text(const char *key)
{
	if (!key)
		return "";
	{
		std::lock_guard<std::mutex> lock(lookup_mutex);
		const char *text = nullptr;
		// The text belongs to the lookup, so the pointer is good only until set_module_texts
		// replaces it.
		if (host_lookup && text_lookup_getstr(host_lookup, key, &text) && text)
			return text;
	}
	const auto &texts = builtin_texts();
	const auto it = texts.find(key);
	return it != texts.end() ? it->second.c_str() : key;
}

void set_module_texts(lookup_t *lookup)
{
	lookup_t *old = nullptr;
	{
		// Only the swap needs the lock: once it is done, no new query can reach the old lookup,
		// which is then destroyed outside it.
		std::lock_guard<std::mutex> lock(lookup_mutex);
		old = host_lookup;
		host_lookup = lookup;
	}
	if (old)
		text_lookup_destroy(old);
}

bool module_text_lookup(const char *key, const char **text)
{
	std::lock_guard<std::mutex> lock(lookup_mutex);
	return host_lookup && text_lookup_getstr(host_lookup, key, text);
}

/*
 * Vets request JSON by scanning its bytes, without building a parse tree. Size and the opening
 * brace are checked first, so the two full scans only see bounded text; both track whether they
 * are inside quotes. The first check that fails picks the message.
 */
#include "control/request-data.hpp"

#include <cstring>

size_t json_nesting_depth(const std::string &json, size_t limit)
{
	size_t depth = 0, deepest = 0;
	bool in_string = false, escaped = false;
	for (const char c : json) {
		if (in_string) {
			// The character after a backslash is consumed here, so an escaped quote does not end
			// the string.
			if (escaped)
				escaped = false;
			else if (c == '\\')
				escaped = true;
			else if (c == '"')
				in_string = false;
			continue;
		}
		if (c == '"') {
			in_string = true;
		} else if (c == '{' || c == '[') {
			// With a limit of 16, the 17th open bracket returns 17 at once.
			if (++depth > deepest) {
				deepest = depth;
				if (deepest > limit)
					return deepest;
			}
		} else if ((c == '}' || c == ']') && depth > 0) {
			// A stray closer at depth 0 is ignored, as the unsigned count would wrap.
			depth--;
		}
	}
	return deepest;
}

bool json_has_nul_escape(const std::string &json)
{
	bool in_string = false;
	for (size_t i = 0; i < json.size(); i++) {
		const char c = json[i];
		if (!in_string) {
			in_string = c == '"';
			continue;
		}
		if (c == '"') {
			in_string = false;
		} else if (c == '\\' && i + 1 < json.size()) {
			// An escape: \u0000 is a NUL; any other is skipped whole.
			if (json[i + 1] == 'u' && json.compare(i + 2, 4, "0000") == 0)
				return true;
			// Stepping over the escaped character makes a doubled backslash followed by u0000
			// plain text, not a NUL.
			i++;
		}
	}
	return false;
}

namespace {

bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

std::string request_data_problem(const char *json)
{
	if (!json)
		return "The request data could not be read (nested too deeply or too large)";
	// Reads at most one byte past the limit, enough to tell too long from just fitting.
	const size_t size = strnlen(json, max_request_bytes + 1);
	if (size > max_request_bytes)
		return "The request data is larger than " + std::to_string(max_request_bytes / 1024) + " KiB";
	const std::string text(json, size);
	size_t first = 0;
	while (first < text.size() && is_blank(text[first]))
		first++;
	if (first == text.size() || text[first] != '{')
		return "The request data must be a JSON object";
	if (json_nesting_depth(text, max_request_depth) > max_request_depth)
		return "The request data is nested more than " + std::to_string(max_request_depth) + " levels deep";
	// A name is compared whole: one with a NUL in it would otherwise be
	// read as the shorter name before it.
	if (json_has_nul_escape(text))
		return "A string in the request data holds a NUL character (\\u0000)";
	return "";
}

#pragma once

#include <cstddef>
#include <string>

// The one way a vendor request's data reaches a handler: the JSON text
// obs-websocket's data gives, checked before anything reads it. Host-free.

// The vendor's requests take a flat object of a few short values; anything
// past these bounds is refused whole.
inline constexpr size_t max_request_bytes = 64 * 1024;
inline constexpr size_t max_request_depth = 16;

// Empty when `json` may be handed to a handler; else the reason it is
// refused, as the error a client is answered with. `json` may be null (the
// host could not write the data as text, e.g. nested past its own limit).
// Refused: null, more than max_request_bytes, not one JSON object, or
// nested deeper than max_request_depth (objects and arrays), or a string
// (a value or a key) with a NUL character in it (the escape \u0000).
std::string request_data_problem(const char *json);

// Whether a string of `json` (value or key) holds the escape \u0000.
bool json_has_nul_escape(const std::string &json);

// How deep `json`'s objects and arrays nest at most (0 for a scalar),
// counting brackets outside strings; stops counting past `limit` + 1.
size_t json_nesting_depth(const std::string &json, size_t limit);

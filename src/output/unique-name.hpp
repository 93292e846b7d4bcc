#pragma once

#include <cstdint>
#include <string>

// Every encoder and output the module creates gets a name of its own:
// prefix, calendar time in seconds and a process-wide counter, so names made
// in the same second differ by the counter and names of a later load by the
// time.
std::string make_unique_name(const std::string &prefix);

// The text of such a name: "prefix_time_counter".
std::string format_unique_name(const std::string &prefix, int64_t seconds, uint64_t counter);

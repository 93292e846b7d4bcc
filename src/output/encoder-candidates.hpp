#pragma once

#include <string>
#include <vector>

// The host's H.264 encoder ids to try, in order: hardware first, x264 last.
// Never empty; "auto" (and any value not recognised) gives the full list.
std::vector<std::string> encoder_candidates(const std::string &preferred_encoder);

// Whether the id is one of the two x264 ids, which alone take the preset,
// profile, tune and x264 options.
bool is_x264_encoder(const std::string &id);

#pragma once

// The output type of the vertical stream, registered as vertical_mux_output_id.
#include "base/defaults.hpp"

struct obs_output_info;

// The registration record, for callers that drive the callbacks themselves.
const obs_output_info &vertical_mux_output_info();

// Registers the output type with the host; once, at module load.
void register_vertical_mux_output();

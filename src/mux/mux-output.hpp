#pragma once

// The output type of the vertical stream, "nb_vertical_mux_rtmp".
extern const char *const vertical_mux_output_id;

// Registers the output type with the host; once, at module load.
void register_vertical_mux_output();

#pragma once

#include <cstddef>
#include <cstdint>

// Byte-level rules of AV1 as encoders hand it over: a run of OBUs in the
// low-overhead form (each with its size field), the codec header either an
// av1C record (its first byte 0x81) or the sequence header OBU itself.

constexpr int av1_obu_sequence_header = 1;
constexpr int av1_obu_temporal_delimiter = 2;
constexpr int av1_obu_frame_header = 3;
constexpr int av1_obu_frame = 6;

// The temporal delimiter this output writes: an OBU of type 2, no payload.
extern const uint8_t av1_temporal_delimiter[2];

// What a packet's OBUs hold, as far as they parse.
struct Av1Units {
	bool parsed = false;          // at least one whole OBU
	bool delimiter = false;       // a temporal delimiter
	bool sequence_header = false; // a sequence header
	bool key_frame = false;       // a frame (header) that shows a new key frame
};

Av1Units scan_av1_units(const uint8_t *data, size_t size);

// The sequence header OBU of a codec header (av1C or OBUs). On success *out
// is a new av_malloc buffer (64 bytes of padding beyond *out_size) that the
// caller frees with av_free.
bool av1_sequence_header(const uint8_t *header, size_t size, uint8_t **out, size_t *out_size);
